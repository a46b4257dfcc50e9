# Quellbrook: every target sets up what it needs on a Debian 12 machine.
#   make run    install what is missing, build, generate the assets, play the show
#   make test   install what is missing, build, run every test headless
#   make build  install what is missing and build
#   make bench  time the frame composer on the generated assets

BUILD  ?= build
SHOW   := $(BUILD)/show
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build assets run test bench gallery clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The assets are made anew when any is missing or the generator is newer.
assets: build
	@if [ ! -f $(SHOW)/.complete ] || [ $(BUILD)/quellbrook-assets -nt $(SHOW)/.complete ]; then \
	    echo "generating the show's assets in $(SHOW)"; \
	    mkdir -p $(SHOW) && $(BUILD)/quellbrook-assets $(SHOW) && touch $(SHOW)/.complete; \
	fi

run: assets
	cd $(SHOW) && ../quellbrook

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: assets
	$(BUILD)/quellbrook-bench $(SHOW)

# The README's pictures, composed by the frame tool from the generated assets.
GALLERY_TIMES := 1500 4000 8000 16000 12000 33000 36500 66000 105000
gallery: assets
	$(BUILD)/quellbrook-frame $(SHOW) $(firstword $(GALLERY_TIMES)) docs/gallery/frame.png $(wordlist 2,99,$(GALLERY_TIMES))

clean:
	rm -rf $(BUILD)
