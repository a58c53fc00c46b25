# One entry point for building, testing, running and benchmarking Orbel.
#   make run    set up, build everything, start the editor (under Xvfb without a display)
#   make test   set up, build everything, run every test suite
#   make bench  build and run the benchmarks (native, WebAssembly in Node, the editor in headless Chromium)
SHELL := /bin/bash
.SHELLFLAGS := -eo pipefail -c
JOBS ?= 2
BUILD := build
NATIVE := $(BUILD)/native
ASAN := $(BUILD)/asan
WASM_TREE := $(BUILD)/wasm-build
export NODE_PATH := /usr/share/nodejs
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: all setup setup-if-needed build native wasm editor shell test test-native test-sanitize \
        test-editor test-e2e test-shell run bench clean

all: build

setup:
	scripts/setup

setup-if-needed:
	@scripts/setup --check || scripts/setup

build: setup-if-needed native wasm editor shell

native:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBEL_BUILD_BENCH=ON
	cmake --build $(NATIVE) -j$(JOBS)

wasm:
	emcmake cmake -S . -B $(WASM_TREE) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/node >/dev/null
	cmake --build $(WASM_TREE) -j$(JOBS)

# The editor bundle carries the WebAssembly modules beside its own assets.
editor: wasm
	mkdir -p editor/public/assets/wasm
	cp $(BUILD)/wasm/*.mjs $(BUILD)/wasm/*.wasm editor/public/assets/wasm/
	node scripts/build-viewport-assets.mjs
	cd editor && npm run --silent build

# The shell embeds the editor bundle, so it is built after it.
shell: native editor
	cmake --build $(NATIVE) -j$(JOBS) --target orbel-editor

test: build test-native test-sanitize test-editor test-e2e test-shell
	@echo "make test: every suite passed"

test-native:
	cd $(NATIVE) && ctest --output-on-failure -j$(JOBS)

# The core libraries and the tool again under AddressSanitizer and UBSan; their
# executables stay in the sanitizer tree so build/bin keeps the plain build.
test-sanitize:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DORBEL_SANITIZE=ON \
	  -DORBEL_BUILD_SHELL=OFF -DORBEL_BUILD_BENCH=OFF \
	  -DORBEL_OUTPUT_DIR=$(CURDIR)/$(ASAN)/out >/dev/null
	cmake --build $(ASAN) -j$(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j$(JOBS)

# Unit tests of the editor, including the WebAssembly module loaded in Node.
test-editor:
	cd editor && npx tsc --noEmit -p . && npx vitest run

test-e2e:
	cd editor && node tests/e2e/run.mjs

test-shell:
	editor-desktop/tests/shell_smoke.sh $(BUILD)/bin/orbel-editor

run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD)/bin/orbel-editor; \
	else \
	  echo "No display: starting the editor under Xvfb"; \
	  xvfb-run -a -s "-screen 0 1920x1080x24" $(BUILD)/bin/orbel-editor; \
	fi

bench: setup-if-needed native wasm editor
	@set -e; for b in $(BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.2; done
	@set -e; for s in bench/*.mjs; do [ -f "$$s" ] || continue; echo "== $$s"; \
	  ORBEL_WASM_DIR=$(BUILD)/wasm ORBEL_BENCH_DIR=$(BUILD)/bench node "$$s"; done

clean:
	rm -rf $(BUILD) editor/dist editor/public/assets/wasm
