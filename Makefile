# Front door: every target installs what it needs first, then builds.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo install clean asan tsan fuzz

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

# Only the tool and the plug-ins: the tests and benchmarks would triple the
# first run. The build folder is the same, so `make test` later reuses it.
demo: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target orv_demo_parts
	./scripts/demo $(BUILD_DIR)

install: build
	./scripts/install-plugins $(BUILD_DIR)

# The whole suite under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=address -DORV_BUILD_BENCH=OFF
	cmake --build build-asan --parallel $(JOBS)
	cd build-asan && ctest --output-on-failure --parallel $(JOBS)

# Every test under ThreadSanitizer.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=thread -DORV_BUILD_BENCH=OFF
	cmake --build build-tsan --parallel $(JOBS)
	cd build-tsan && ctest --output-on-failure --parallel $(JOBS)

# Every libFuzzer target for FUZZ_SECONDS each (clang with AddressSanitizer and
# UndefinedBehaviorSanitizer); crash inputs land in build-fuzz/fuzz/work/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = orv_wav_fuzz orv_state_text_fuzz orv_command_fuzz orv_edit_files_fuzz orv_summary_report_fuzz
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORV_SANITIZE=address -DORV_FUZZ=ON -DORV_FUZZ_SECONDS=$(FUZZ_SECONDS) -DORV_BUILD_BENCH=OFF
	cmake --build build-fuzz --parallel $(JOBS) --target $(FUZZ_TARGETS)
	for target in $(FUZZ_TARGETS); do cmake --build build-fuzz --target run_$$target || exit 1; done

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
