# Developer entry points. Both main targets install what they need first.
BUILD_RELEASE := build/release
BUILD_TEST    := build/asan
BUILD_TSAN    := build/tsan
BUILD_BENCH   := build/bench
BUILD_DEB     := build/deb
BUILD_FUZZ    := build/fuzz
FUZZ_SECONDS  ?= 60
PREFIX        ?= /usr/local
JOBS          ?= $(shell nproc)
GEN           := -G Ninja

.PHONY: run test bench bootstrap bootstrap-test release test-build tsan-build install deb deb-check clean fuzz

# What building and running take; the tests need more (bootstrap-test).
bootstrap:
	@bash scripts/bootstrap.sh run

bootstrap-test:
	@bash scripts/bootstrap.sh test

release: bootstrap
	cmake -S . -B $(BUILD_RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD_RELEASE) -j $(JOBS) --target trelvik

run: release
	./$(BUILD_RELEASE)/trelvik $(ARGS)

test-build: bootstrap-test
	cmake -S . -B $(BUILD_TEST) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTRELVIK_SANITIZE=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)

# The concurrency tests run once more under ThreadSanitizer (core libraries only, no GUI).
tsan-build: bootstrap-test
	cmake -S . -B $(BUILD_TSAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTRELVIK_TSAN=ON -DTRELVIK_BUILD_GUI=OFF
	cmake --build $(BUILD_TSAN) -j $(JOBS)

# Everything under ASan/UBSan, then the tests labelled "tsan" once more under ThreadSanitizer.
test: test-build tsan-build
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L tsan

bench: bootstrap-test
	cmake -S . -B $(BUILD_BENCH) $(GEN) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	bash bench/run.sh $(BUILD_BENCH)

# Every fuzz target for FUZZ_SECONDS (default 60) each, built with clang and libFuzzer under
# ASan/UBSan (core libraries only). `make test` runs the same targets once over their corpora.
fuzz: bootstrap-test
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(BUILD_FUZZ) $(GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DTRELVIK_FUZZ=ON -DTRELVIK_BUILD_GUI=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target trelvik_fuzzers
	bash tests/fuzz/run_fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# The program, its desktop entry and icons under $(PREFIX) (default /usr/local); DESTDIR is
# put in front of every installed path, for staging.
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_RELEASE) --prefix "$(PREFIX)" --strip

# A Debian package, build/deb/trelvik_<version>_<arch>.deb, whose Depends lists the runtime
# packages of the shared libraries the program links.
deb: bootstrap
	cmake -S . -B $(BUILD_DEB) $(GEN) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD_DEB) -j $(JOBS) --target trelvik
	cd $(BUILD_DEB) && cpack -G DEB

# The package checked as Debian's archive checks it: no error and no warning.
deb-check: deb bootstrap-test
	lintian --fail-on error,warning --tag-display-limit 0 $(BUILD_DEB)/trelvik_*.deb

clean:
	rm -rf build
