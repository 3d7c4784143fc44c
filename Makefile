# Convenience targets over the CMake presets.
#   make demo      build the tool and run it on the sample source
#   make test      build everything and run every test
#   make sanitize  every test under AddressSanitizer and UBSan
#   make tsan      every test under ThreadSanitizer
#   make clang     every test built with clang++, warnings as errors
#   make long      the long checks (exhaustive number text, 4 GiB stream)
#   make bench     whole-run throughput against the I/O floor
#   make micro     nanoseconds per field, number and record
#   make windows       cross-build the Windows program, its tests and a zip
#   make arm64         cross-build the 64-bit ARM Linux program and its tests
#   make test-windows  the Windows tests under Wine, and its bytes against ours
#   make test-arm64    the ARM tests under qemu, and its bytes against ours
# PRESET picks the configure preset of `all` and `test` (default: release;
# CI uses `ci`, the same build with warnings as errors).  CI also sets
# CROSS_WARNINGS_AS_ERRORS=ON for the Windows and ARM builds.
PRESET ?= release
CROSS_WARNINGS_AS_ERRORS ?= OFF

.PHONY: all demo test sanitize tsan clang long bench micro clean windows arm64 test-windows \
	test-arm64

all:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j

demo: all
	mkdir -p build/demo
	build/$(PRESET)/tervalen samples/records.txt build/demo/records
	@echo "--- build/demo/recordsPos.txt"
	@cat build/demo/recordsPos.txt
	@echo "--- build/demo/recordsNeg.txt"
	@cat build/demo/recordsNeg.txt

test: all
	ctest --preset $(PRESET)

sanitize tsan clang:
	cmake --preset $@
	cmake --build --preset $@ -j
	ctest --preset $@

long:
	$(MAKE) all PRESET=release
	ctest --preset long

bench:
	bench/throughput.py

micro:
	cmake --preset bench
	cmake --build --preset bench -j
	build/bench/bench/tervalen_micro

# The zip holds a folder with the program and a README whose lines end in
# CR LF, for Notepad.
windows_zip = build/windows/tervalen-windows-x86_64.zip
windows:
	cmake --preset windows -DCMAKE_COMPILE_WARNING_AS_ERROR=$(CROSS_WARNINGS_AS_ERRORS)
	cmake --build --preset windows -j
	rm -rf build/windows/package
	mkdir -p build/windows/package/tervalen
	cp build/windows/tervalen.exe build/windows/package/tervalen/
	sed 's/$$/\r/' packaging/windows/README.txt >build/windows/package/tervalen/README.txt
	cd build/windows/package && cmake -E tar cf ../$(notdir $(windows_zip)) --format=zip tervalen
	@echo "built build/windows/tervalen.exe and $(windows_zip)"

arm64:
	cmake --preset arm64 -DCMAKE_COMPILE_WARNING_AS_ERROR=$(CROSS_WARNINGS_AS_ERRORS)
	cmake --build --preset arm64 -j

# Both compare against the program built for this machine (by `all`), on
# the same sources and command lines.
cross_compare = tests/cross_platform.sh build/$(PRESET)/tervalen \
	build/$(PRESET)/bench/make_source --

test-windows: all windows
	ctest --preset windows
	$(cross_compare) tools/wine-run build/windows/tervalen.exe

test-arm64: all arm64
	ctest --preset arm64 -j2
	$(cross_compare) qemu-aarch64 -L /usr/aarch64-linux-gnu build/arm64/tervalen

clean:
	rm -rf build
