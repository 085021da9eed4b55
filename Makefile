# Top-level driver. `make run` shows the library working; `make test` installs
# what is missing, builds, and runs every test (plain and sanitizer builds).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
STAGE_JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 6 ] && echo 6 || echo $$n)

.PHONY: all deps build build-asan test test-unit test-asan test-stages run clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORLAC_SANITIZE=ON -DORLAC_BENCH=OFF $(CMAKE_FLAGS)

build-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Later stages run when their scripts exist: end-to-end tests against real
# servers, bounded fuzzing, and the threaded tests under ThreadSanitizer.
# Our own builds treat warnings as errors.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAC_WERROR=ON $(CMAKE_FLAGS)
	$(MAKE) test-unit
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORLAC_SANITIZE=ON -DORLAC_BENCH=OFF \
	  -DORLAC_WERROR=ON $(CMAKE_FLAGS)
	$(MAKE) test-asan
	@if [ -f tests/e2e/run.sh ]; then bash tests/e2e/run.sh $(BUILD); fi
	@if [ -f fuzz/run.sh ]; then bash fuzz/run.sh --ci; fi
	@if [ -f scripts/test-tsan.sh ]; then bash scripts/test-tsan.sh; fi
	$(MAKE) test-stages

# Packaging and platform stages; each script also runs alone. They all run,
# and the target fails when any of them failed.
STAGES = scripts/ci-format.sh scripts/check-spdx.sh scripts/ci-docs.sh scripts/ci-matrix.sh \
         scripts/ci-install.sh scripts/ci-bundled.sh scripts/ci-cross.sh
test-stages:
	@failed=; for s in $(STAGES); do \
	  t0=$$(date +%s); echo "== $$s"; \
	  if JOBS=$(STAGE_JOBS) bash $$s; then r=ok; else r=FAILED; failed="$$failed $$s"; fi; \
	  echo "== $$s: $$r ($$(( $$(date +%s) - t0 )) s)"; \
	done; \
	if [ -n "$$failed" ]; then echo "stages failed:$$failed"; exit 1; fi

run: deps build
	@if [ -f scripts/run-demo.sh ]; then bash scripts/run-demo.sh $(BUILD); \
	 else $(BUILD)/tools/orla-demo; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
