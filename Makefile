# The two entry points of the README. Both install what is missing, configure and build.
# The real-window tests run on a desktop of their own (tests/desktop/real-desktop.sh): Xvfb,
# the openbox window manager and a PulseAudio server with a null sink, recorded with
# parecord (pulseaudio-utils); wmctrl and xdotool steer the window as a user would.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

# `make run` installs what the console program and its example need: the build tools, Qt's
# base libraries, FFmpeg's and libpng's headers, and sox for the example's tone. `make test`
# adds the rest: the desktop program's Qt modules, the test and benchmark libraries, ffmpeg
# and the test desktop. Packages that are only recommended are left out (systemd among
# them); the few of those the tests use are named: xauth and fonts-dejavu-core for the
# test desktop, libsox-fmt-base for sox's FLAC and Ogg files. locales brings the definitions
# from which the file-name tests build a Latin-1 locale.
RUN_PACKAGES := cmake ninja-build g++ pkg-config ccache \
    qt6-base-dev libavformat-dev libavcodec-dev libavutil-dev libpng-dev sox
TEST_PACKAGES := qt6-multimedia-dev qt6-svg-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    ffmpeg libsox-fmt-base libfftw3-dev libebur128-dev libsoxr-dev \
    xvfb xauth fonts-dejavu-core openssl \
    openbox wmctrl xdotool x11-utils pulseaudio pulseaudio-utils locales

# The tests of the layers below the engine and the console program's (its MCP server fed
# hostile input) also run under AddressSanitizer and UBSan, in a build of only the layers
# they need and their test programs, the tests spread over every core.
SAN_BUILD ?= build-asan
SAN_LAYERS ?= wl_core;wl_model;wl_media;wl_fx;wl_engine;wl_services;wl_headless;wl_cli
SAN_TESTS ?= wl_core_tests wl_model_tests wl_media_tests wl_fx_tests wl_cli_tests
empty :=
space := $(empty) $(empty)
SAN_LABELS := ^($(subst $(space),|,$(strip $(SAN_TESTS))))$$

# The real-time engine's tests also run under ThreadSanitizer, in a build that instruments
# only the engine layers (those below come from the compiler cache). The platform device's
# tests are left out, the one on the test desktop's sound server too: they hand work to the
# device's thread through Qt's event queue and libpulse, neither instrumented, so every hand-over
# would read as a race. So is the loudness test that measures its fixtures with ffmpeg: Qt
# starts a program in a way ThreadSanitizer cannot follow, and afterwards it sees no order in
# any hand-over under a mutex.
TSAN_BUILD ?= build-tsan
TSAN_LAYERS ?= wl_core;wl_model;wl_media;wl_fx;wl_engine;wl_engine_live
TSAN_TESTS ?= wl_engine_live_tests
TSAN_OPTIONS_RUN := history_size=4 suppressions=$(CURDIR)/tests/engine_live/tsan-suppressions.txt

MCP_TESTS := tests/mcp

.PHONY: all deps run-deps configure run-configure build cli test sanitize tsan run clean

all: build

# Installs the named Debian packages that are not installed yet, and the MCP client test's
# npm packages: one line a step on the terminal, apt's, dpkg's and npm's own output in
# $(BUILD)/install.log (tools/install-packages.sh).
INSTALL := tools/install-packages.sh

run-deps:
	@$(INSTALL) apt $(BUILD) $(RUN_PACKAGES)

deps:
	@$(INSTALL) apt $(BUILD) $(RUN_PACKAGES) $(TEST_PACKAGES)
	@# The MCP client test runs on Node; a machine that has node and npm from elsewhere keeps them.
	@if ! command -v node >/dev/null || ! command -v npm >/dev/null; then \
	    $(INSTALL) apt $(BUILD) nodejs npm; \
	fi
	@$(INSTALL) npm $(BUILD) $(MCP_TESTS)

CONFIGURE := cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

run-configure: run-deps
	@[ -f $(BUILD)/build.ninja ] || $(CONFIGURE)

# A tree first configured by `make run` holds the console program alone: configured again
# now that every package is installed, it gains the rest and keeps what it has built.
configure: deps
	@[ -f $(BUILD)/build.ninja ] && ! grep -qx 'WL_CONSOLE_ONLY:INTERNAL=ON' $(BUILD)/CMakeCache.txt || $(CONFIGURE)

build: configure
	@start=$$(date +%s); cmake --build $(BUILD) -j $(JOBS); rc=$$?; \
	echo "Build time: $$(( $$(date +%s) - start )) s"; exit $$rc

# Only the console program, for `make run`: the tests, the benchmarks and the desktop
# program are built by `make test`.
cli: run-configure
	@start=$$(date +%s); cmake --build $(BUILD) -j $(JOBS) --target wavelark-cli; rc=$$?; \
	echo "Build time: $$(( $$(date +%s) - start )) s"; exit $$rc

sanitize: deps
	@[ -f $(SAN_BUILD)/build.ninja ] && grep -qxF 'WL_LAYERS:STRING=$(SAN_LAYERS)' $(SAN_BUILD)/CMakeCache.txt || \
	    cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DWL_SANITIZE=ON -DWL_BUILD_BENCH=OFF "-DWL_LAYERS=$(SAN_LAYERS)"
	@start=$$(date +%s); cmake --build $(SAN_BUILD) -j $(JOBS) --target $(SAN_TESTS) || exit 1; \
	QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt \
	    ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure -L '$(SAN_LABELS)'; rc=$$?; \
	echo "Sanitizer time: $$(( $$(date +%s) - start )) s"; exit $$rc

tsan: deps
	@[ -f $(TSAN_BUILD)/build.ninja ] && grep -qxF 'WL_LAYERS:STRING=$(TSAN_LAYERS)' $(TSAN_BUILD)/CMakeCache.txt || \
	    cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DWL_SANITIZE_THREAD=ON -DWL_BUILD_BENCH=OFF "-DWL_LAYERS=$(TSAN_LAYERS)"
	@start=$$(date +%s); cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS) || exit 1; \
	QT_QPA_PLATFORM=offscreen TSAN_OPTIONS='$(TSAN_OPTIONS_RUN)' GTEST_FILTER='-QtAudioDevice.*:LiveAnalysis.TheSilenceAfterAStopMovesOnlyTheMomentaryAndShortTermLoudness' \
	    ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -E '_xvfb$$' \
	    -L '^($(subst $(space),|,$(strip $(TSAN_TESTS))))$$'; rc=$$?; \
	echo "Thread sanitizer time: $$(( $$(date +%s) - start )) s"; exit $$rc

test: build sanitize tsan
	@start=$$(date +%s); \
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure; rc=$$?; \
	echo "Test time: $$(( $$(date +%s) - start )) s"; exit $$rc

run: cli
	@mkdir -p $(BUILD)/example
	@sox -n -r 48000 -c 2 -b 24 $(BUILD)/example/example.wav synth 5 sine 997 vol -6dB 2>/dev/null
	$(BUILD)/cli/wavelark-cli info $(BUILD)/example/example.wav
	$(BUILD)/cli/wavelark-cli stats $(BUILD)/example/example.wav
	$(BUILD)/cli/wavelark-cli loudness $(BUILD)/example/example.wav

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)
