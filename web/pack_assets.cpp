// quellbrook-pack DIR OUT: the show's 23 images as the show's own loader
// gives them (format, pitch, raw bytes, palette, the pictures' alpha), and
// its module, in one file for the page, which never decodes a PNG. What the
// show would refuse, or the page could not show, is refused with the
// show's words, and nothing is written.
//
//     quellbrook-pack build/show build/web/show.pack

#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "blend.h"
#include "globals.h"
#include "module_file.h"
#include "surface_record.h"

struct packed_image {
    const char *name;
    SDL_Surface **slot;
};

// The show's files in its load order.
static const packed_image images[] = {
    {"heightmap.png", &heightmap}, {"texture.png", &texture[0]}, {"texture2.png", &texture[1]},
    {"texture3.png", &texture[2]}, {"texture4.png", &texture[3]}, {"texture5.png", &texture[4]},
    {"tunnel_u.png", &tunnel_u},   {"text.png", &text[0]},       {"text2.png", &text[1]},
    {"text3.png", &text[2]},       {"text4.png", &text[3]},      {"text5.png", &text[4]},
    {"text6.png", &text[5]},       {"text7.png", &text[6]},      {"text8.png", &text[7]},
    {"text9.png", &text[8]},       {"pic1.png", &pic[0]},        {"pic2.png", &pic[1]},
    {"pic3.png", &pic[2]},         {"pic4.png", &pic[3]},        {"pic5.png", &pic[4]},
    {"pic6.png", &pic[5]},         {"logo.png", &logo},
};

static const char module_name[] = "badboy.mod";

static surface_record record_of(const SDL_Surface *s)
{
    surface_record r;
    const SDL_PixelFormat *f = s->format;
    r.w = (uint32_t)s->w, r.h = (uint32_t)s->h, r.pitch = s->pitch;
    r.bits = f->BitsPerPixel, r.bytes = f->BytesPerPixel;
    r.mask[0] = f->Rmask, r.mask[1] = f->Gmask, r.mask[2] = f->Bmask, r.mask[3] = f->Amask;
    r.flags = s->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY);
    r.colorkey = f->colorkey;
    r.alpha = f->alpha;
    if (f->palette)
        for (int i = 0; i < f->palette->ncolors; i++) {
            const SDL_Color &c = f->palette->colors[i];
            r.palette.insert(r.palette.end(), {c.r, c.g, c.b, c.unused});
        }
    const uint8_t *p = (const uint8_t *)s->pixels;
    r.pixels.assign(p, p + (size_t)s->pitch * s->h);
    return r;
}

// What the page's blits cannot do as SDL does, said before anything is
// written.
static bool packable(const char *name, const SDL_Surface *s, bool blitted)
{
    if (s->flags & SDL_SRCCOLORKEY) {
        fprintf(stderr, "quellbrook-pack: %s: has a colour key (a transparent palette entry), which the page does not blit\n", name);
        return false;
    }
    const SDL_PixelFormat *f = s->format;
    if (f->BytesPerPixel < 1 || f->BytesPerPixel > 4 || !s->pixels) {
        fprintf(stderr, "quellbrook-pack: %s: its pixels cannot be read directly\n", name);
        return false;
    }
    if (!blitted)
        return true;
    std::vector<uint8_t> palette;
    if (f->palette)
        for (int i = 0; i < f->palette->ncolors; i++)
            palette.insert(palette.end(), {f->palette->colors[i].r, f->palette->colors[i].g, f->palette->colors[i].b, 255});
    surface_view v = {};
    v.layout = layout_of(f->BytesPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Amask, palette.empty() ? nullptr : palette.data(),
                         (int)palette.size() / 4);
    v.blends = (s->flags & SDL_SRCALPHA) != 0;
    v.alpha = f->alpha;
    if (!blit_known(v, layout_of(4, rmask, gmask, bmask, amask, nullptr, 0))) {
        fprintf(stderr, "quellbrook-pack: %s: %d bytes a pixel%s%s: the page cannot blit this layout exactly as SDL does; "
                        "save it as RGB, RGBA or with a palette\n",
                name, f->BytesPerPixel, f->palette ? " with a palette" : "", f->Amask ? " with alpha" : "");
        return false;
    }
    return true;
}

// The module as the show takes it: a regular file within the size limit
// that libopenmpt opens (a pipe or a device is never read), and whole,
// since the page's libopenmpt may refuse a cut one that the show's plays.
// The bytes checked are the bytes packed. False after saying why.
static bool read_module(std::vector<unsigned char> &out)
{
    openmpt_module *mod = read_module_file(module_name, out) ? open_module_data(out) : nullptr;
    if (!mod) {
        explain_module_file(module_name);
        fprintf(stderr, "quellbrook-pack: the page needs the show's module; nothing was written\n");
        return false;
    }
    openmpt_module_destroy(mod);
    return !tell_if_module_short(module_name, "the page takes only a whole module; nothing was written");
}

static int pack(const char *dir, const char *out_name)
{
    std::string out_path = out_name;
    if (out_path.empty() || out_path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return 1;
        out_path = std::string(cwd) + "/" + out_path;
    }
    if (chdir(dir) != 0) {
        fprintf(stderr, "quellbrook-pack: %s: cannot enter (%s)\n", dir, strerror(errno));
        return 1;
    }
    set_working_masks();
    name_start_up("quellbrook-pack", dir);
    std::vector<unsigned char> module;
    if (!read_module(module))
        return 1;
    if (load_images() > 0) {
        fprintf(stderr, "quellbrook-pack: the page needs every image above; nothing was written\n");
        return 1;
    }
    std::vector<uint8_t> packed;
    append_pack_header(packed, sizeof images / sizeof images[0] + 1);
    for (const packed_image &img : images) {
        const bool blitted = img.slot == &logo || (img.slot >= &pic[0] && img.slot <= &pic[5]);
        if (!packable(img.name, *img.slot, blitted))
            return 1;
        std::vector<uint8_t> bytes;
        append_record(bytes, record_of(*img.slot));
        append_pack_file(packed, img.name, bytes);
    }
    append_pack_file(packed, module_name, module);

    const std::string temporary = out_path + ".part";
    FILE *f = fopen(temporary.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "quellbrook-pack: %s: cannot write (%s)\n", out_path.c_str(), strerror(errno));
        return 1;
    }
    const bool ok = fwrite(packed.data(), 1, packed.size(), f) == packed.size();
    if (fclose(f) != 0 || !ok || rename(temporary.c_str(), out_path.c_str()) != 0) {
        fprintf(stderr, "quellbrook-pack: %s: cannot write (%s)\n", out_path.c_str(), strerror(errno));
        remove(temporary.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    try {
        if (argc != 3) {
            fprintf(stderr, "usage: quellbrook-pack ASSET_DIR OUTPUT\n");
            return 2;
        }
        return pack(argv[1], argv[2]);
    } catch (...) {
        fprintf(stderr, "quellbrook-pack: out of memory\n");
        return 1;
    }
}
