// What a MOD's header promises against what its file holds: the arithmetic
// on small modules made here, and the same through a file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "module_file.h"

namespace {

// The fixture's module: its 1084-byte header ("M.K.", 4 channels), one
// 1024-byte pattern, one 64-byte sample.
const std::string whole = tiny_module();

// The same module with 8 channels: an "8CHN" signature and a pattern of
// twice the size.
std::string eight_channels()
{
    std::string m = whole.substr(0, 1080) + "8CHN" + std::string(2048, '\0') + whole.substr(1084 + 1024);
    return m;
}

// The order table names pattern 2 in a place beyond the song's length:
// the file still holds patterns 0 to 2.
std::string third_pattern_named()
{
    std::string m = whole;
    m[952 + 5] = 2;
    return m.substr(0, 1084) + std::string(3 * 1024, '\0') + whole.substr(1084 + 1024);
}

struct shortfall_case {
    const char *what;
    std::string bytes;
    unsigned long long missing;
    bool patterns_cut;
};

TEST(ModuleFile, ShortfallAgainstTheHeader)
{
    std::string not_mod = whole;
    not_mod.replace(1080, 4, "XM\x1a\x01");
    std::string other_tag = whole;
    other_tag.replace(1080, 4, "10CH");
    const shortfall_case cases[] = {
        {"whole", whole, 0, false},
        {"one byte short", whole.substr(0, whole.size() - 1), 1, false},
        {"cut at the start of the sample", whole.substr(0, 1084 + 1024), 64, false},
        {"cut in the pattern", whole.substr(0, 1084 + 1000), 88, true},
        {"header only", whole.substr(0, 1084), 1088, true},
        {"shorter than a header", whole.substr(0, 1083), 0, false},
        {"a pattern more than the order table names", whole.substr(0, 2108) + std::string(1024, '\x01') +
                                                           whole.substr(2108), 0, false},
        {"bytes after the end", whole + "trailing", 0, false},
        {"8 channels, whole", eight_channels(), 0, false},
        {"8 channels, one byte short", eight_channels().substr(0, eight_channels().size() - 1), 1, false},
        {"a pattern named after the song's end, whole", third_pattern_named(), 0, false},
        {"a pattern named after the song's end, cut", third_pattern_named().substr(0, 1084 + 2048), 1088, true},
        {"10 channels, 4 of them in the file", other_tag, 1084 + 2560 + 64 - whole.size(), true},
        {"no signature of a MOD", not_mod.substr(0, 1500), 0, false},
    };
    for (const shortfall_case &c : cases) {
        SCOPED_TRACE(c.what);
        const module_shortfall s = mod_shortfall(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                                 c.bytes.size(), c.bytes.size());
        EXPECT_EQ(s.missing, c.missing);
        EXPECT_EQ(s.patterns_cut, c.patterns_cut);
    }
}

// Through a file: only the header is read, the size comes from the file
// system, and what is not a regular file is not looked into.
TEST(ModuleFile, ShortfallOfAFile)
{
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/m.mod";
    ASSERT_TRUE(write_file(path, whole.substr(0, 2000)));
    EXPECT_EQ(module_file_shortfall(path.c_str()).missing, 172u);
    ASSERT_TRUE(write_file(path, whole));
    EXPECT_EQ(module_file_shortfall(path.c_str()).missing, 0u);
    remove(path.c_str());
    EXPECT_EQ(module_file_shortfall(path.c_str()).missing, 0u);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(module_file_shortfall(path.c_str()).missing, 0u);  // and does not block
    remove(path.c_str());
    rmdir(dir.c_str());
}

}
