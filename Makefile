# Front door: `make run` and `make test` set up what is missing, configure,
# build and then run the program or the whole test suite.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench package clean fuzz test-sanitize \
	windows-deps windows-cli windows-test windows windows-window

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/app/vantorix

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	@bash bench/run.sh $(BUILD)

package: deps
	@bash scripts/package.sh

# Fuzzing: a clang tree with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer; each target runs FUZZ_SECONDS at the lowest priority.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= fuzz_workbook fuzz_workbook_parts fuzz_url fuzz_detect_type fuzz_picture

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTORIX_FUZZ=ON \
	  -DVANTORIX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS) fuzz_seeds
	@for t in $(FUZZ_TARGETS); do \
	  bash fuzz/run.sh $(FUZZ_BUILD) $$t $(FUZZ_SECONDS) || exit 1; \
	done

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B build-asan -G Ninja -DVANTORIX_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS)

# Windows (64-bit, MinGW-w64, run under Wine): the libraries go into a cache
# outside the work tree (VANTORIX_WINDOWS_CACHE, by default
# /var/cache/vantorix-windows); vantorix-cli and the Qt-free test suites are
# built in build-windows. See docs/PORTING.md.
WINDOWS_BUILD ?= build-windows

windows-deps:
	@bash scripts/windows/deps.sh

windows-cli:
	@bash scripts/windows/build.sh $(WINDOWS_BUILD)

windows-test:
	@bash scripts/windows/build.sh $(WINDOWS_BUILD) test

# dist/vantorix-4.0-win64.zip and dist/vantorix-4.0-win64-setup.exe (only
# vantorix-cli, named so, while the cache has no Qt 5).
windows:
	@bash scripts/windows/package.sh

# The installer and the window under Wine on a virtual display (after `make
# windows`): install, agreement, a job from the window, uninstall.
# WINDOWS_SHOTS=docs also saves the window's pictures for the README.
VERSION := $(shell sed -n '/^project/s/.*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
windows-window:
	@xvfb-run -a -s "-screen 0 1366x768x24 -dpi 96" /usr/bin/python3 \
	  scripts/windows/window_check.py \
	  dist/vantorix-$(VERSION)-win64-setup.exe \
	  $(WINDOWS_SHOTS)

clean:
	rm -rf $(BUILD)
