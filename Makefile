# Thin wrapper over CMake. Native build in build/, sanitizer build in build/asan,
# ARM cross build in build/arm.
BUILD     ?= build
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr
DESTDIR   ?=
BUILDTYPE ?= RelWithDebInfo
STATIC    ?= 0
CMAKE_ARGS = -DCMAKE_BUILD_TYPE=$(BUILDTYPE) -DMB_STATIC=$(if $(filter 1,$(STATIC)),ON,OFF)

FUZZ_BUILD    ?= $(BUILD)/fuzz
FUZZ_SECONDS  ?= 60
FUZZ_PARALLEL ?= 4
FUZZ_CMAKE = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMB_FUZZ=ON \
	-DMB_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all arm deps check check-native check-asan check-arm check-fuzz fuzz fuzz-build soak \
	demo install install-debug install-arm deb bench clean

all: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/deps.sh build

check: deps
	@scripts/deps.sh check
	$(MAKE) check-native check-asan check-arm check-fuzz

check-native: all
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

check-asan:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DMB_SANITIZE=ON
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ctest -j $(JOBS) --output-on-failure

# The ARM cross build.
arm:
	scripts/arm-sysroot.sh $(BUILD)/arm/sysroot
	cmake -S . -B $(BUILD)/arm -DCMAKE_BUILD_TYPE=MinSizeRel \
		-DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
	cmake --build $(BUILD)/arm -j $(JOBS)

check-arm: arm
	scripts/binfmt-arm.sh
	cd $(BUILD)/arm && ctest -j $(JOBS) --output-on-failure

# The fuzz targets' seed corpora replayed as ordinary tests, where clang and its
# libFuzzer runtime are installed (scripts/deps.sh fuzz).
check-fuzz:
	@if printf 'extern "C" int LLVMFuzzerTestOneInput(const char *, long) { return 0; }\n' | \
		clang++ -fsanitize=fuzzer,address,undefined -x c++ - -o /dev/null 2>/dev/null; then \
		$(MAKE) fuzz-build && cd $(FUZZ_BUILD) && ctest -j $(JOBS) --output-on-failure; \
	else \
		echo "check-fuzz: skipped, clang with libFuzzer is not installed (scripts/deps.sh fuzz)"; \
	fi

fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) $(FUZZ_CMAKE)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS, FUZZ_PARALLEL at once: executions and findings.
fuzz:
	@scripts/deps.sh fuzz
	$(MAKE) fuzz-build
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

# The long load and fault runs of both servers and the memory checks; writes the
# table into docs/reliability.md. Not part of make check.
soak: all
	@scripts/deps.sh soak
	python3 tests/soak/soak.py $(BUILD)

demo: all
	scripts/demo.sh $(BUILD)

# Installed programs are stripped (by the cross toolchain's strip for the ARM
# build); install-debug keeps their debugging information.
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

install-debug: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

install-arm: arm
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)/arm --prefix $(PREFIX) --strip

# Debian packages for amd64 and armel in $(BUILD)/deb.
deb: all arm
	@scripts/deps.sh deb
	scripts/deb.sh $(BUILD) $(BUILD)/deb
	scripts/deb.sh $(BUILD)/arm $(BUILD)/deb

bench:
	scripts/bench.sh
	scripts/bench-cgi.sh
	scripts/bench-telnet.sh

clean:
	rm -rf $(BUILD)
