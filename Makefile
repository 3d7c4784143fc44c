# Convenience targets over the CMake presets.
#   make demo      build the tool and run it on the sample source
#   make test      build everything and run every test
#   make sanitize  every test under AddressSanitizer and UBSan
#   make tsan      every test under ThreadSanitizer
#   make clang     every test built with clang++, warnings as errors
#   make long      the long checks (exhaustive number text, 4 GiB stream)
#   make bench     whole-run throughput against the I/O floor
#   make micro     nanoseconds per field, number and record
# PRESET picks the configure preset of `all` and `test` (default: release;
# CI uses `ci`, the same build with warnings as errors).
PRESET ?= release

.PHONY: all demo test sanitize tsan clang long bench micro clean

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

clean:
	rm -rf build
