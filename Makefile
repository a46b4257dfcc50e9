# Quellbrook: every target sets up what it needs on a Debian 12 machine,
# and no more: the packages of its purpose, from the lists in scripts/deps/.
# `make help` prints this block.
#
# Building and watching (the build list: compiler, libraries, font)
#   make build  install what is missing and build
#   make run    install what is missing, build, generate the assets, play the show
#               in step with its music (PACED_OPTIONS=--window, --loop, ...)
#   make run-unpaced  the show itself, as its frame clock counts
#   make install   install under PREFIX (/usr/local), honouring DESTDIR
#   make video  the whole show as build/quellbrook.mp4, at its own pace
#   make loudness  measure the generated module (EBU R128) and draw its sonogram
#   make gallery   the gallery's pictures and the README's animated preview
#   make clean  remove every build folder
#
# Testing (adds the test-build and test lists: GoogleTest, Xvfb, weston,
# PipeWire, PulseAudio, xscreensaver)
#   make check  the fast inner loop: the unit and program tests, without the
#               whole real-time runs and the desktop stacks
#   make test   install what is missing, build, run the tests headless, every
#               ctest case (the targets below run outside it)
#   make sanitize  every test again under AddressSanitizer and UBSan, then
#               the sound layer's under ThreadSanitizer (make tsan alone)
#   make test-portable  the effects' tests on a build with plain loops only
#   make test-arm64  cross-build for arm64 and run the tests under qemu-user
#   make package-test  the package checked, installed, played and purged
#               again with apt-get (as root; the machine's packages end as
#               they were)
#   make test-web   the page tested against the native show in each engine of
#               QB_ENGINES (chromium firefox webkit), headless (adds the
#               test-web list: the browsers, nginx)
#
# Packaging and the page
#   make package   the Debian package build/quellbrook_<version>_<arch>.deb
#               (adds the package list: dpkg-dev, lintian, ...)
#   make web    the show as a web page in build/web/ (ASSETS=DIR packs DIR's
#               files instead of the generated ones; adds the web list:
#               emscripten, zopfli, Node.js and npm)
#   make serve-web  serves build/web/ on 127.0.0.1, port PORT (8080)
#
# Measuring (with the test stacks)
#   make bench  time the frame composer on the generated assets
#   make measure-pace  play the paced player whole under Xvfb, with vsync and
#               without, and report what it showed when, its CPU time, a
#               key's delay and --loop (about 7 minutes)
#   make measure-desktop  play the paced player whole on weston with PipeWire
#               (44.1 and 48 kHz) and with PulseAudio: idle, with the picture
#               held back 100 ms, beside a four-job build of the project and
#               (PipeWire) beside a client holding 256-frame quanta;
#               screens shown, gaps in the music, picture-to-sound offset read
#               two ways, CPU (about 25 minutes)
#   make bench-web  the page's budgets; make bench-web-heard  its music as
#               heard through a sound server, whole, beside a plain tone
#               (about 25 minutes)
#   make bench-web-seek  seeks on the page timed, key to screen and to music

BUILD  ?= build
SHOW   := $(BUILD)/show
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

# Builds of their own, so that they never mix with the normal one.
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD     ?= build-tsan
PORTABLE_BUILD ?= build-portable
ARM64_BUILD    ?= build-arm64

PREFIX ?= /usr/local

.PHONY: all help check deps configure build build-tests assets generate run run-unpaced test bench measure-pace measure-desktop loudness video gallery \
        sanitize tsan test-portable test-arm64 clean install package package-test \
        web web-deps serve-web test-web bench-web bench-web-seek bench-web-heard FORCE

all: build

# The block of comments atop this file, which lists every target.
help:
	@sed -n '1,/^$$/{/^$$/d;s/^# \{0,1\}//;p}' $(firstword $(MAKEFILE_LIST))

# Each target installs what its purpose needs, from the lists in
# scripts/deps/: building and watching the show take the build list alone.
deps:
	@scripts/install-deps build

# A build folder that make build starts leaves the tests out, since their
# framework is not installed for building and watching; the targets that
# run tests build them into it, and it keeps them from then on.
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	    $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The build with the tests, for the targets that run them.
build-tests:
	@scripts/install-deps build test-build
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Everything the show reads from its folder: the one list the build and
# the generator take too.
SHOW_FILES := $(shell cat generator/show_files.txt)

# The build makes the assets in $(SHOW) (cmake/install.cmake); generate
# then finds them complete.
assets: build
	@$(MAKE) --no-print-directory generate

# The assets are made anew when any is missing or the generator is newer
# than the last run; on their own, without a build first.
generate:
	@missing=; for f in $(SHOW_FILES); do [ -f "$(SHOW)/$$f" ] || missing=1; done; \
	if [ -n "$$missing" ] || [ ! -f $(SHOW)/.complete ] || [ $(BUILD)/quellbrook-assets -nt $(SHOW)/.complete ]; then \
	    echo "generating the show's assets in $(SHOW)"; \
	    mkdir -p $(SHOW) && $(BUILD)/quellbrook-assets $(SHOW) && touch $(SHOW)/.complete; \
	fi

# The paced player keeps the show's screens in step with its music; the
# show itself counts frames as time and has no frame limiter, so it runs
# ahead of its music on any display. Both are asked to wait for the
# display's vertical blank (no tearing), unless the caller has said otherwise.
PACED_OPTIONS ?=
run: assets
	cd $(SHOW) && SDL12COMPAT_SYNC_TO_VBLANK=$${SDL12COMPAT_SYNC_TO_VBLANK-1} ../quellbrook-paced $(PACED_OPTIONS)

run-unpaced: assets
	cd $(SHOW) && SDL12COMPAT_SYNC_TO_VBLANK=$${SDL12COMPAT_SYNC_TO_VBLANK-1} ../quellbrook

test:
	@scripts/install-deps build test-build test
	@$(MAKE) --no-print-directory build-tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit and program tests: every case but the whole runs (their case
# names start with Whole) and the desktop stacks (Desktop.*), which make
# test runs.
CHECK_SKIP := \.Whole|^Desktop\.
check:
	@scripts/install-deps build test-build test
	@$(MAKE) --no-print-directory build-tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -E '$(CHECK_SKIP)'

# With debug information, so that reports name lines. Float casts out of
# range are undefined too, but not part of GCC's "undefined" set.
sanitize:
	@scripts/install-deps build test-build test sanitize
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
	    -DQB_SANITIZE=address,undefined,float-cast-overflow >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory tsan

# The audio thread and the caller's meet only in the sound layer.
tsan:
	@scripts/install-deps build test-build test sanitize
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DQB_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target sound_test
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -R '^Sound'

# The effects as any target without 128-bit vectors builds them, held to the
# plain reading and to their own tests, so that those loops never rot.
PORTABLE_TESTS := equivalence_test tunnel_test overlay_test loop_test
test-portable:
	@scripts/install-deps build test-build
	@cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQB_PORTABLE=ON >/dev/null
	@cmake --build $(PORTABLE_BUILD) -j $(JOBS) --target $(PORTABLE_TESTS)
	cd $(PORTABLE_BUILD) && ctest --output-on-failure -j $(JOBS) -R '^(Equivalence|Quarter/ShowFrames|Tunnel|Overlay|Loop)\.'

# Cross-built for arm64 and run under qemu-user, headless. The capture tool
# is left out: its libraries are not needed to test the show. ARM64_TESTS,
# a ctest pattern, picks some of the tests (CI does); all run without it but
# the sound layer's death test, which starts its own arm64 binary afresh
# through exec: only a kernel that hands arm64 programs to the emulator
# (binfmt_misc, which a container may lack) can start that.
ARM64_TESTS ?=
ARM64_SKIP  := ^SoundExitDeathTest\.
test-arm64:
	@scripts/install-deps build test-build test
	@scripts/install-arm64-deps
	@cmake -S . -B $(ARM64_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQB_CAPTURE=OFF \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake >/dev/null
	@cmake --build $(ARM64_BUILD) -j $(JOBS)
	cd $(ARM64_BUILD) && ctest --output-on-failure -j $(JOBS) -E '$(ARM64_SKIP)' $(if $(ARM64_TESTS),-R '$(ARM64_TESTS)')

bench: assets
	$(BUILD)/quellbrook-bench $(SHOW)

measure-pace: assets
	@scripts/install-deps build test-build test -- xdotool time
	@$(MAKE) --no-print-directory build-tests
	measure/measure_pace.sh $(BUILD)

# MEASURE_OPTIONS: the paced player's (--window unless given).
MEASURE_OPTIONS ?= --window
measure-desktop: assets
	@scripts/install-deps build test-build test -- time
	@$(MAKE) --no-print-directory build-tests
	measure/measure_desktop.sh $(BUILD) all $(MEASURE_OPTIONS)

# The module as the show plays it: loudness, range and peaks, whole and per
# 10-s section, and its sonogram as $(BUILD)/music.png.
loudness: assets
	$(BUILD)/quellbrook-loudness $(SHOW)/badboy.mod $(BUILD)/music.png

# The show as a video file, every frame held for its 33 ms against the music
# (1280x960 H.264 and AAC); any player plays it.
video: assets
	$(BUILD)/quellbrook-capture $(SHOW) $(BUILD)/quellbrook.mp4

# The gallery's pictures (docs/gallery.md), composed by the frame tool from
# the generated assets, and the README's animated preview, made by the
# capture tool: 4 s from 36 s on, the logo revealed over the autumn tunnel.
GALLERY_TIMES := 1500 4000 8000 16000 12000 33000 36500 66000 105000
PREVIEW_FROM  := 1091
PREVIEW_FRAMES := 121
gallery: assets
	$(BUILD)/quellbrook-frame $(SHOW) $(firstword $(GALLERY_TIMES)) docs/gallery/frame.png $(wordlist 2,99,$(GALLERY_TIMES))
	$(BUILD)/quellbrook-capture --from $(PREVIEW_FROM) --frames $(PREVIEW_FRAMES) $(SHOW) docs/gallery/preview.webp

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	@scripts/install-deps build package
	@cmake --build $(BUILD) --target package >/dev/null
	@ls -l $(BUILD)/quellbrook_*.deb

package-test: package
	@$(MAKE) --no-print-directory build-tests
	tests/package_test.sh "$$(ls -t $(BUILD)/quellbrook_*.deb | head -n 1)" $(BUILD)/tests/libpresent_spy.so

# The web edition: the show's effects and frame step (src/) compiled to
# WebAssembly over web/'s small SDL layer, with emscripten's own SDL left
# out; the images packed as the native loader gives them, so that the page
# never decodes a PNG; the page, its scripts and its AudioWorklet.
WEB       := $(BUILD)/web
ASSETS    ?=
PORT      ?= 8080
# Debian's emscripten needs these to run its tools under the machine's Node.js.
WEB_ENV   := NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch
WEB_CODE  := src/vis.cpp src/effects.cpp screens/screens.cpp web/sdl_web.cpp web/blend.cpp web/surface_record.cpp web/show_web.cpp \
	paced/sharp_fill.cpp
# Compiled on its own with -fno-builtin: see its comment.
WEB_SINE  := web/sine_web.cpp
WEB_HEADERS := $(wildcard src/*.h screens/*.h web/*.h web/sdl/*.h) sound/sound.h sound/module_file.h paced/sharp_fill.h
WEB_EXPORTS := _malloc,_free,_qb_add_file,_qb_prepare,_qb_frame,_qb_ticks,_qb_screen_rgba,_qb_distance_table,_qb_column_sine,_qb_wobble,_qb_screen_ms,_qb_screen_count,_qb_screen_pixels,_qb_screen_bytes,_qb_set_ticks,_qb_frame_alone,_qb_fill_plan,_qb_fill_again,_qb_fill_screen,_qb_shown_rgba
# The same exact arithmetic as the native build: no contraction, no fast math.
# vis.cpp names libopenmpt's module type through sound/module_file.h: the
# page's build sees Debian's libopenmpt header, and that folder alone, from
# $(WEB_INCLUDE); it links nothing of libopenmpt (the music's worker has its own).
WEB_INCLUDE := $(BUILD)/web-include
WEB_FLAGS := -std=c++17 -O2 -msimd128 -mbulk-memory -ffp-contract=off -fno-fast-math -Wall -Wextra -DQUELLBROOK_NO_MAIN \
	-Iweb/sdl -Iweb -Isrc -Iscreens -Isound -Ipaced -I$(WEB_INCLUDE)
WEB_LINK  := -sMODULARIZE=1 -sEXPORT_NAME=QuellbrookShow -sENVIRONMENT=web,node \
	-sINITIAL_MEMORY=67108864 -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS=$(WEB_EXPORTS)

web-deps:
	@scripts/install-web-deps

# The page is made in $(WEB_STAGE) under its files' own names, each by a
# rule of its own, so that only what changed is made again; then
# web/version.mjs writes $(WEB): every file but index.html and the service
# worker named with its content's hash, the names in the others rewritten,
# with .gz and .br beside those worth compressing.
WEB_STAGE := $(BUILD)/web-stage
WEB_SCRIPTS := page.js loading.js updates.js install.js status.js screen.js play.js music.js music_worker.js service_worker.js \
	offline_worker.js controls.js seek.js
WEB_STAGED := $(addprefix $(WEB_STAGE)/,index.html page.css manifest.webmanifest $(WEB_SCRIPTS) \
	libopenmpt.worklet.js libopenmpt.worklet.LICENSE.txt icon-192.png icon-512.png \
	icon-maskable-192.png icon-maskable-512.png show.pack.gz show.js)
PACK_FROM := $(if $(ASSETS),$(ASSETS),$(SHOW))

web: build web-deps
	@[ -n "$(ASSETS)" ] || $(MAKE) --no-print-directory generate
	@$(MAKE) --no-print-directory $(WEB)/.versioned

# A file that the page no longer has is taken out of the stage first, so
# that an older build's never goes online.
WEB_PUBLISHED := $(notdir $(WEB_STAGED)) show.wasm
$(WEB)/.versioned: $(WEB_STAGED) web/version.mjs
	@for f in $(WEB_STAGE)/*; do case " $(WEB_PUBLISHED) " in *" $${f##*/} "*) ;; *) rm -f "$$f" ;; esac; done
	node web/version.mjs $(WEB_STAGE) $(WEB)
	@touch $@

$(WEB_STAGE)/%: web/%
	@mkdir -p $(@D)
	cp $< $@

$(WEB_STAGE)/libopenmpt.worklet.js: web/node_modules/chiptune3/libopenmpt.worklet.js
	@mkdir -p $(@D)
	cp $< $@

$(WEB_STAGE)/libopenmpt.worklet.LICENSE.txt: web/node_modules/chiptune3/LICENSE /usr/share/doc/libopenmpt0/copyright
	@mkdir -p $(@D)
	{ cat web/node_modules/chiptune3/LICENSE; printf '\n\nlibopenmpt, as Debian states its licence:\n\n'; \
	  cat /usr/share/doc/libopenmpt0/copyright; } > $@

# The home screen's icons: the show's own, drawn from its logo.
$(WEB_STAGE)/icon-%.png: $(BUILD)/quellbrook-icon $(SHOW)/logo.png
	@mkdir -p $(@D)
	$(BUILD)/quellbrook-icon $(SHOW)/logo.png $* $@

# The same letter on black within a home screen's safe circle.
$(WEB_STAGE)/icon-maskable-%.png: $(BUILD)/quellbrook-icon $(SHOW)/logo.png
	@mkdir -p $(@D)
	$(BUILD)/quellbrook-icon --maskable $(SHOW)/logo.png $* $@

# Which folder was packed: a change of ASSETS packs again, as does a
# change of any file in it. The pack is gzip as zopfli writes it, 8 %
# smaller than gzip -9 (1.87 MB, not 2.02) for about 35 s once.
$(BUILD)/web-pack-from: FORCE
	@mkdir -p $(@D)
	@echo "$(abspath $(PACK_FROM))" | cmp -s - $@ || echo "$(abspath $(PACK_FROM))" > $@

$(WEB_STAGE)/show.pack.gz: $(BUILD)/web-pack-from $(BUILD)/quellbrook-pack $(wildcard $(PACK_FROM)/*)
	$(BUILD)/quellbrook-pack "$(PACK_FROM)" $(WEB_STAGE)/show.pack
	zopfli --i1 $(WEB_STAGE)/show.pack
	@rm $(WEB_STAGE)/show.pack

$(WEB_STAGE)/show.js: $(WEB_CODE) $(WEB_SINE) $(WEB_HEADERS)
	@mkdir -p $(@D) $(WEB_INCLUDE)
	@ln -sfn "$$(pkg-config --variable=includedir libopenmpt)/libopenmpt" $(WEB_INCLUDE)/libopenmpt
	$(WEB_ENV) em++ $(WEB_FLAGS) -fno-builtin -c $(WEB_SINE) -o $(WEB_STAGE)/sine_web.o
	$(WEB_ENV) em++ $(WEB_FLAGS) $(WEB_CODE) $(WEB_STAGE)/sine_web.o -o $@ $(WEB_LINK)
	@rm -f $(WEB_STAGE)/sine_web.o

FORCE:

# The port is tried first, so that one in use is said at once; then only
# what changed is made again.
serve-web:
	@node web/serve.mjs --try-port $(PORT)
	@$(MAKE) --no-print-directory web
	node web/serve.mjs $(WEB) $(PORT)

# The native screens and tables that the page's are held to, made again
# when the assets or the program that writes them change.
$(BUILD)/web-native.hashes: $(SHOW)/.complete $(BUILD)/web-native-reference
	$(BUILD)/web-native-reference $(SHOW) > $@.part && mv $@.part $@

# Every test file runs once per engine; a failing engine does not hide
# the others' results. One engine alone: make test-web QB_ENGINES=webkit.
# A WebKit browser lost under a test (MiniBrowser ended, its driver ended,
# a command unanswered for 2 minutes) fails that test at once with how it
# ended and its last words, and the next test gets a new driver.
QB_ENGINES ?= chromium firefox webkit
test-web:
	@scripts/install-web-deps test-web
	@$(MAKE) --no-print-directory web
	@$(MAKE) --no-print-directory build-tests
	@$(MAKE) --no-print-directory $(BUILD)/web-native.hashes
	@failed=""; for engine in $(QB_ENGINES); do \
	    echo "test-web: the page in $$engine"; \
	    QB_ENGINE=$$engine QB_BUILD=$(BUILD) node --test --test-concurrency=1 tests/web/ || failed="$$failed $$engine"; \
	done; \
	if [ -n "$$failed" ]; then echo "test-web: failed in$$failed"; exit 1; fi

# The page's budgets: transfer, click to first frame, composing per frame,
# screens skipped in a whole paced run, on the desktop and on a phone
# (Chromium's emulation, processor 4x slower); the draw of a screen step by
# step at 1920x1080, 1366x768 and on the phone; the page as it opens in each
# engine, build/web-page-ENGINE.png. QB_BENCH=draw (or pages, run, phone)
# measures only those parts.
bench-web: web
	@scripts/install-web-deps test-web
	QB_BUILD=$(BUILD) node tests/web/bench.mjs

# The page's music as heard through PipeWire's null sink, whole: in each
# engine of QB_ENGINES, the page and a plain tone, idle and beside two busy
# loops: gaps, the music's span, the page's end, screens skipped, the
# native music within 1 LSB, each screen's draw against its music heard
# (QB_DELAY=MS: the page's screens held back MS ms, read back) (about 25
# minutes).
# Seeks timed: key to the sought screen and to its music, in each engine.
bench-web-seek: web
	QB_BUILD=$(BUILD) node tests/web/bench_seek.mjs

bench-web-heard: web
	@scripts/install-web-deps test-web
	@$(MAKE) --no-print-directory build-tests
	QB_BUILD=$(BUILD) node tests/web/bench_heard.mjs

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(PORTABLE_BUILD) $(ARM64_BUILD)
