# The two commands a user needs are `make run` and `make test`; both install what is missing
# first, so they work on a fresh Debian 12 machine.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench sanitize sanitize-thread fuzz screenshot clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/src/app/lockwarden ]; then \
	  $(BUILD_DIR)/src/app/lockwarden; \
	else \
	  $(BUILD_DIR)/src/cli/lockwarden-cli --help; \
	fi

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/install-deps.sh --bench
	@$(BUILD_DIR)/bench/lockwarden_bench
	@bash bench/compare.sh $(BUILD_DIR)

# Address and undefined-behaviour sanitizers over every test; `sanitize-thread` for data races.
sanitize:
	@$(MAKE) test BUILD_DIR=build-sanitize BUILD_TYPE=Debug \
	  CMAKE_FLAGS="-DLOCKWARDEN_SANITIZE=address,undefined -DLOCKWARDEN_BENCH=OFF"

sanitize-thread:
	@$(MAKE) test BUILD_DIR=build-tsan BUILD_TYPE=Debug \
	  CMAKE_FLAGS="-DLOCKWARDEN_SANITIZE=thread -DLOCKWARDEN_BENCH=OFF"

# Every libFuzzer target for FUZZ_SECONDS each (default 60); see docs/testing.md.
fuzz: deps
	@bash scripts/fuzz.sh

screenshot: build
	@bash scripts/screenshot.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-tsan build-fuzz
