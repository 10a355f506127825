# Front door of the build. Everything goes through CMake and CTest; these targets only chain them.
BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_FUZZ  ?= build-fuzz
BUILD_ARM   ?= build-arm
BUILD_LIBCXX ?= build-libcxx
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
# The fuzz targets need clang 19 (libFuzzer, and a clang that compiles libstdc++'s <expected>).
FUZZ_CC      ?= clang-19
FUZZ_CXX     ?= clang++-19
FUZZ_SECONDS ?= 20
PREFIX      ?= /usr/local
# Every build uses ccache when it is installed (scripts/install-deps.sh installs it; the first
# `make` on a new machine runs before it is there). The port builds below build no desktop,
# benchmarks or fuzz, and optimise at -O1: on CI's two cores they spend more time compiling than
# running.
CCACHE_FLAGS := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Paths below the repository are hashed relative to it, so that another clone (CI's, a second
# worktree) reuses what this one compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
PORT_FLAGS  := -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DQM_BUILD_DESKTOP=OFF -DQM_BUILD_BENCH=OFF \
  -DQM_BROWSER_TESTS=OFF $(CCACHE_FLAGS)
# The slowest end-to-end cases, each a larger form of what other tests of the same stage already
# cover (gigabytes through the command line, a filmed turbo stream, printed pages laid askew, every
# frame of a film through both readers): `make test-long` runs them, `make test` leaves them out.
LONG_TESTS  := ^(FastCli\.ThreeGiBAndTwentyThousandSmallFilesMoveInBoundedMemory|ReadCli\.ReadsPrintedPagesLaidAskew|ReadCli\.RebuildsAFilmedTurboStreamWithinOnePassAndAThird|FilmedFrames\.PipelineReadsEveryCodeEitherLibraryReadsAlone)$$

.PHONY: all deps port-deps configure build run test test-fast test-long test-asan test-arm test-libcxx test-ports \
        fuzz fuzz-smoke \
        bench install uninstall clean

all: build

deps:
	@scripts/ensure-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CCACHE_FLAGS) \
	  $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds and runs the application.
run: build
	@scripts/run-app.sh $(BUILD)

# Every test: the normal build, then the core and state tests again under the sanitizers (the
# command line's end-to-end tests, which run the same core code, only in the normal build), then
# a short run of every fuzz target, then the short form of the 64-bit ARM and libc++ builds.
test: test-fast test-asan fuzz-smoke test-ports

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900 -E '$(LONG_TESTS)'

# The slow end-to-end cases that `make test` leaves out.
test-long: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 1800 -R '$(LONG_TESTS)'

test-asan: deps
	@cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON \
	  -DQM_BUILD_BENCH=OFF -DQM_BUILD_CLI=OFF -DQM_BROWSER_TESTS=OFF $(CCACHE_FLAGS) \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS)
	@cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QM_SANITIZED=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800 -LE no-asan -E '$(LONG_TESTS)'

ARM_CONFIGURE = cmake -S . -B $(BUILD_ARM) $(PORT_FLAGS) \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake $(CMAKE_FLAGS) >/dev/null
ARM_BUILD = $(ARM_CONFIGURE) && cmake --build $(BUILD_ARM) -j $(JOBS)
LIBCXX_CONFIGURE = cmake -S . -B $(BUILD_LIBCXX) $(PORT_FLAGS) \
  -DCMAKE_TOOLCHAIN_FILE=cmake/clang-libcxx.cmake $(CMAKE_FLAGS) >/dev/null
LIBCXX_BUILD = $(LIBCXX_CONFIGURE) && cmake --build $(BUILD_LIBCXX) -j $(JOBS)
# $(call timed,commands,what): runs the commands, then prints how long they took.
timed = start=$$(date +%s); $(1); rc=$$?; \
  echo "$(2): $$(( $$(date +%s) - start )) s"; exit $$rc

# The core, the CLI and their tests for 64-bit ARM Linux (Debian's cross compiler and arm64
# libraries), every test run under qemu-user.
test-arm: deps port-deps
	@$(ARM_BUILD)
	@cd $(BUILD_ARM) && ctest --output-on-failure -j $(JOBS) --timeout 1800

# The core, the CLI and their tests with clang 19 and libc++, as Apple's toolchain builds them.
test-libcxx: deps port-deps
	@$(LIBCXX_BUILD)
	@cd $(BUILD_LIBCXX) && ctest --output-on-failure -j $(JOBS) --timeout 900

# Both port builds, short: each builds only the programs of the tests labelled port-check (the
# RaptorQ interop and repair symbols, BLAKE3, CRC-32C, pack, seal, the Wi-Fi transfer over
# loopback) and runs them; the libc++ build also builds the command line, so that every source of
# the core and the CLI is compiled against libc++. Each prints how long it took, building
# included.
test-ports: deps port-deps
	@$(call timed,$(ARM_CONFIGURE) && cmake --build $(BUILD_ARM) -j $(JOBS) --target port-check-tests && cd $(BUILD_ARM) && \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800 -L port-check,test-ports: ARM build and port-check tests)
	@$(call timed,$(LIBCXX_CONFIGURE) && \
	  cmake --build $(BUILD_LIBCXX) -j $(JOBS) --target port-check-tests quillmere-cli && \
	  cd $(BUILD_LIBCXX) && ctest --output-on-failure -j $(JOBS) --timeout 900 -L port-check,test-ports: libc++ build and port-check tests)

# The cross compiler, qemu, libc++ and the arm64 libraries of the port builds above.
port-deps:
	@scripts/install-port-deps.sh

# The libFuzzer targets (fuzz/), built with clang under ASan and UBSan.
fuzz: deps
	@cmake -S fuzz -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) $(CCACHE_FLAGS) >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS)

# Replays the seeds and past findings of every target, then fuzzes each for FUZZ_SECONDS.
fuzz-smoke: fuzz
	@cd $(BUILD_FUZZ) && ctest --output-on-failure -L fuzz-replay
	@fuzz/run-smoke.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(JOBS)

# Installs the programs, the desktop entry, the icons and the man page under PREFIX; CMake keeps
# the list of installed files in $(BUILD)/install_manifest.txt, which `make uninstall` removes.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@if [ -f $(BUILD)/install_manifest.txt ]; then \
	  xargs -d '\n' rm -fv < $(BUILD)/install_manifest.txt && rm -f $(BUILD)/install_manifest.txt; \
	else echo "nothing installed from $(BUILD)"; fi

bench: build
	@scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_ARM) $(BUILD_LIBCXX)
