# Thin wrapper over CMake. Native build in build/, sanitizer build in build/asan,
# ARM cross build in build/arm.
BUILD     ?= build
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr
DESTDIR   ?=
BUILDTYPE ?= RelWithDebInfo
STATIC    ?= 0
CMAKE_ARGS = -DCMAKE_BUILD_TYPE=$(BUILDTYPE) -DMB_STATIC=$(if $(filter 1,$(STATIC)),ON,OFF)

.PHONY: all arm deps check check-native check-asan check-arm demo install install-debug \
	install-arm deb bench clean

all: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/deps.sh build

check: deps
	@scripts/deps.sh check
	$(MAKE) check-native check-asan check-arm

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
