# Convenience targets over the CMake presets.
#   make demo   build the tool and run it on the sample source
#   make test   build everything and run every test
.PHONY: all demo test sanitize bench clean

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

clean:
	rm -rf build
