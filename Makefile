# Convenience targets over the CMake presets.
#   make demo      build the tool alone and run it on the sample source
#   make test      build everything and run every test
#   make sanitize  every test under AddressSanitizer and UBSan, built with
#                  clang++, warnings as errors
#   make tsan      every test that starts a thread under ThreadSanitizer
#                  (those labelled "one_thread" left out)
#   make clang     every test built with clang++, warnings as errors, optimised
#                  (these three leave out the test labelled "hosts", whose
#                  servers and shell take its time, not the tool: `make
#                  test` runs it)
#   make long      the long checks (exhaustive number text, 4 GiB stream)
#   make fuzz      each libFuzzer target for FUZZ_SECONDS (default 60)
#   make bench     whole-run throughput against the I/O floors (a block copy
#                  and a pipelined one), then bench-counts
#   make bench-counts  instructions and mispredicted branches a record per
#                  profile and kernel: x86-64 under callgrind, aarch64 under
#                  qemu (with the cross tools)
#   make micro     nanoseconds per field, number and record
#   make windows       cross-build the Windows program and its tests
#   make arm64         cross-build the 64-bit ARM Linux program and its tests
#   make test-windows  the Windows tests under Wine, and its bytes against ours
#   make test-arm64    the ARM tests under qemu, and its bytes against ours,
#                      under each ARM record kernel (ARM_KERNELS): every
#                      test under the first, those labelled "kernel" under
#                      the others; tests with a label matching
#                      ARM_TESTS_LEFT_OUT left out (CI: system|hosts)
#   make package   the release packages in build/package, with SHA256SUMS
# PRESET picks the configure preset of `all`, `demo`, `test` and `long`
# (default: release; CI uses `ci`, the same build with warnings as errors).
# CI also sets CROSS_WARNINGS_AS_ERRORS=ON for the Windows and ARM builds.
PRESET ?= release
CROSS_WARNINGS_AS_ERRORS ?= OFF
FUZZ_SECONDS ?= 60
# Jobs of the builds and of the tests: CTest runs tests side by side.
JOBS ?= $(shell nproc)
# The record kernels test-arm64 runs the ARM tests and comparison under:
# those of the kernel list, the default one first.
ARM_KERNELS ?= $(shell tools/kernel-list.sh runnable aarch64)
ARM_TESTS_LEFT_OUT ?=
# The packages' times: the last commit's, the same for every build of it.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct)

.PHONY: all demo test sanitize tsan clang long fuzz bench bench-counts micro clean windows arm64 \
	test-windows test-arm64 package

# $(call configure_and_build,PRESET[,TARGETS[,CONFIGURE OPTIONS]]): every
# target of the preset's tree when TARGETS is empty.
define configure_and_build
	cmake --preset $(1) $(3)
	cmake --build --preset $(1) -j $(JOBS) $(if $(2),--target $(2))
endef

all:
	$(call configure_and_build,$(PRESET))

# The tool alone, not the tests: a newcomer's first command stays short.
demo:
	$(call configure_and_build,$(PRESET),tervalen)
	mkdir -p build/demo
	build/$(PRESET)/tervalen samples/records.txt build/demo/records
	@echo "--- build/demo/recordsPos.txt"
	@cat build/demo/recordsPos.txt
	@echo "--- build/demo/recordsNeg.txt"
	@cat build/demo/recordsNeg.txt

test: all
	ctest --preset $(PRESET) -j $(JOBS)

sanitize clang:
	$(call configure_and_build,$@)
	ctest --preset $@ -j $(JOBS) -LE hosts

tsan:
	$(call configure_and_build,$@)
	ctest --preset $@ -j $(JOBS) -LE 'hosts|one_thread'

# The long checks are registered for the configuration "Long" only; they
# run in the tree of PRESET, which `all` has built.
long: all
	ctest --preset $(PRESET) -C Long -L long -j $(JOBS)

fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

bench:
	bench/throughput.py
	bench/instruction_counts.py

bench-counts:
	bench/instruction_counts.py

micro:
	$(call configure_and_build,bench,tervalen_micro)
	build/bench/bench/tervalen_micro

windows arm64:
	$(call configure_and_build,$@,,-DCMAKE_COMPILE_WARNING_AS_ERROR=$(CROSS_WARNINGS_AS_ERRORS))

# Both compare against the program built for this machine (by `all`), on
# the same sources and command lines.
cross_compare = tests/cross_platform.sh build/$(PRESET)/tervalen build/$(PRESET)/generators/make_source --

test-windows: all windows
	ctest --preset windows -j $(JOBS)
	$(cross_compare) tools/wine-run build/windows/tervalen.exe

test-arm64: all arm64
	@test -n "$(strip $(ARM_KERNELS))" || { echo "test-arm64: no ARM kernel to run" >&2; exit 1; }
	set -e; tests=""; for kernel in $(ARM_KERNELS); do \
	    echo "=== ARM kernel $$kernel: tests$${tests:+ labelled kernel} under qemu, bytes against this machine's"; \
	    TERVALEN_KERNEL=$$kernel ctest --preset arm64 -j $(JOBS) $$tests $(if $(ARM_TESTS_LEFT_OUT),-LE '$(ARM_TESTS_LEFT_OUT)'); \
	    $(cross_compare) env TERVALEN_KERNEL=$$kernel \
	        qemu-aarch64 -L /usr/aarch64-linux-gnu build/arm64/tervalen; \
	    tests="-L kernel"; \
	done

# Each system's packages come from its own tree (presets package-*); CPack
# writes them, this collects them and lists their checksums.
package_systems = linux-x86_64 linux-aarch64 windows-x86_64
package_trees = $(addprefix package-,$(package_systems))
# The kinds of package each tree must write; one missing fails the build.
package_kinds_linux-x86_64 = deb tar.gz
package_kinds_linux-aarch64 = deb tar.gz
package_kinds_windows-x86_64 = zip
.PHONY: $(package_trees)

# The packages compile afresh, never from a compiler cache (the presets
# set no compiler launcher, and ccache is told to stand aside): what is
# shipped, and the second build that must give its bytes, come from the
# compiler itself.
$(package_trees): package-%:
	@test -n "$(SOURCE_DATE_EPOCH)" || { echo "SOURCE_DATE_EPOCH: no commit to take it from" >&2; exit 1; }
	CCACHE_DISABLE=1 cmake --preset package-$*
	@! grep -E '^CMAKE_(C|CXX)_COMPILER_LAUNCHER:[A-Z]*=.+' build/package-$*/CMakeCache.txt || \
	    { echo "make package: package-$* would compile through a launcher" >&2; exit 1; }
	CCACHE_DISABLE=1 cmake --build --preset package-$* -j $(JOBS)
	rm -rf build/package-$*/packages
	# The packages' member modes follow the umask and the zip's times are
	# kept in local time: both fixed, so no packager's setting shows.
	cd build/package-$* && umask 022 && TZ=UTC SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) cpack
	@for kind in $(package_kinds_$*); do \
	    set -- build/package-$*/packages/*.$$kind; \
	    test -f "$$1" || { echo "make package: package-$* wrote no .$$kind package" >&2; exit 1; }; \
	done

package: $(package_trees)
	rm -rf build/package
	mkdir -p build/package
	cp $(foreach t,$(package_trees),build/$(t)/packages/*.*) build/package/
	cd build/package && sha256sum -- * >SHA256SUMS
	@cat build/package/SHA256SUMS

clean:
	rm -rf build
