# Convenience targets over the CMake presets.
#   make demo   build the tool and run it on the sample source
#   make test   build everything and run every test
#   make bench  whole-run throughput against the I/O floor (1 GiB source)
#   make micro  nanoseconds per field, number and record
.PHONY: all demo test sanitize bench micro clean

all:
	cmake --preset release
	cmake --build --preset release -j

demo: all
	mkdir -p build/demo
	build/release/tervalen samples/records.txt build/demo/records
	@echo "--- build/demo/recordsPos.txt"
	@cat build/demo/recordsPos.txt
	@echo "--- build/demo/recordsNeg.txt"
	@cat build/demo/recordsNeg.txt

test: all
	ctest --preset release

sanitize:
	cmake --preset sanitize
	cmake --build --preset sanitize -j
	ctest --preset sanitize

bench:
	bench/throughput.py

micro:
	cmake --preset bench
	cmake --build --preset bench -j
	build/bench/bench/tervalen_micro

clean:
	rm -rf build
