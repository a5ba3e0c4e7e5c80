# The two entry points of the README. Both install what is missing, configure and build.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

DEB_PACKAGES := cmake ninja-build g++ pkg-config ccache \
    qt6-base-dev qt6-multimedia-dev qt6-svg-dev \
    libavformat-dev libavcodec-dev libavutil-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    ffmpeg sox libfftw3-dev libebur128-dev libsoxr-dev

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build test run clean

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing: $$missing"; \
	    $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	@start=$$(date +%s); cmake --build $(BUILD) -j $(JOBS); rc=$$?; \
	echo "Build time: $$(( $$(date +%s) - start )) s"; exit $$rc

test: build
	@start=$$(date +%s); \
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) -j $(JOBS) --timeout 600 --output-on-failure; rc=$$?; \
	echo "Test time: $$(( $$(date +%s) - start )) s"; exit $$rc

run: build
	@mkdir -p $(BUILD)/example
	@sox -n -r 48000 -c 2 -b 24 $(BUILD)/example/example.wav synth 5 sine 997 vol -6dB 2>/dev/null
	$(BUILD)/bench/wl-measure fft-selftest

clean:
	rm -rf $(BUILD)
