# `make` builds with what is installed. The two commands a user needs are `make run` and
# `make test`; both install what is missing first, so they work on a fresh Debian 12 machine.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

SERVICE_ARGS ?=

.PHONY: all deps configure build run service test bench release install package sanitize \
        sanitize-thread fuzz screenshot clean

all: build

deps:
	@bash scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps
	@$(MAKE) --no-print-directory build
	@if [ -x $(BUILD_DIR)/src/app/lockwarden ]; then \
	  $(BUILD_DIR)/src/app/lockwarden; \
	else \
	  $(BUILD_DIR)/src/cli/lockwarden-cli --help; \
	fi

# The forums' and the chat's web service on 127.0.0.1:8080, the address the program uses by
# default; SERVICE_ARGS adds options (docs/service.md).
service: deps
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lockwarden-service
	@$(BUILD_DIR)/service/lockwarden-service $(SERVICE_ARGS)

test: deps
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="$(CMAKE_FLAGS) -DBUILD_TESTING=ON"
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench:
	@bash scripts/install-deps.sh --bench
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="$(CMAKE_FLAGS) -DLOCKWARDEN_BENCH=ON"
	@$(BUILD_DIR)/bench/lockwarden_bench
	@bash bench/compare.sh $(BUILD_DIR)
	@bash bench/startup.sh $(BUILD_DIR)
	@bash bench/service_vs_nginx.sh $(BUILD_DIR)
	@bash bench/slow_clients.sh $(BUILD_DIR)

# What a package ships: optimised, no tests, installed under PREFIX (DESTDIR is honoured).
release:
	@$(MAKE) --no-print-directory build BUILD_DIR=build-release BUILD_TYPE=Release \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DBUILD_TESTING=OFF"

install: release
	@cmake --install build-release --prefix $(PREFIX)

# A Debian package of the release build, written to build-release/.
package: release
	@cd build-release && cpack -G DEB

# Address and undefined-behaviour sanitizers over every test.
# SANITIZE_GUI=OFF leaves out the windows and their tests (CI runs those in `make test`).
SANITIZE_GUI ?= ON
sanitize:
	@$(MAKE) test BUILD_DIR=build-sanitize BUILD_TYPE=Sanitize \
	  CMAKE_FLAGS="-DLOCKWARDEN_SANITIZE=address,undefined -DLOCKWARDEN_BENCH=OFF -DLOCKWARDEN_GUI=$(SANITIZE_GUI)"

# Data races where threads run: the chat, the file transfer, the web service and its client,
# the digests, the folder batches, the pipelined file encryption and the wipe. Only the engine's, the command line's and the
# service's test programs are built: ThreadSanitizer cannot see the mutexes of Debian's Qt, which
# is not built for it, so the windows stay out as in `sanitize SANITIZE_GUI=OFF`.
TSAN_TESTS ?= ^(Chat|FileTransfer|Transfer|Digest|FolderBatch|FolderCommand|WipeFile|FileCipher|ChunkPipeline|PollingSocket|SealedFile|FileJob|CipherCommands|ProgressLine|SharedGenerator|ForumCli|ForumOutcomes|ServiceClient|ServiceBase|PercentEncoding|WebService|Backends/WebService)
sanitize-thread: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Sanitize -DBUILD_TESTING=ON \
	  -DLOCKWARDEN_SANITIZE=thread -DLOCKWARDEN_GUI=OFF -DLOCKWARDEN_STUB=OFF \
	  -DLOCKWARDEN_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) \
	  --target lockwarden_unit_tests lockwarden_cli_tests lockwarden_service_tests
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Every libFuzzer target for FUZZ_SECONDS each (default 60); see docs/testing.md.
fuzz: deps
	@bash scripts/fuzz.sh

screenshot: build
	@bash scripts/screenshot.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-release build-sanitize build-tsan build-fuzz
