# SPDX-License-Identifier: MIT
# Top-level driver. `make run` shows the library working; `make test` installs
# what is missing, builds, and runs every test (plain and sanitizer builds).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
DEMO_BUILD ?= build-demo
CMAKE_FLAGS ?=
STAGE_JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 6 ] && echo 6 || echo $$n)

.PHONY: all deps deps-demo build build-demo build-asan test test-unit test-asan test-stages run clean

all: build

deps:
	@bash scripts/install-deps.sh

deps-demo:
	@bash scripts/install-deps.sh --demo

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

# The demo needs the library and orla only (no test frameworks), in a build
# directory of its own, built quietly: the log goes to $(DEMO_BUILD)/build.log
# and is shown only when the build fails.
build-demo:
	@echo "make run: building the library and orla (log in $(DEMO_BUILD)/build.log)"
	@mkdir -p $(DEMO_BUILD)
	@{ [ -f $(DEMO_BUILD)/CMakeCache.txt ] || cmake -S . -B $(DEMO_BUILD) \
	     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAC_TESTS=OFF -DORLAC_BENCH=OFF $(CMAKE_FLAGS); } \
	  >$(DEMO_BUILD)/build.log 2>&1 \
	  && cmake --build $(DEMO_BUILD) -j $(JOBS) --target orla >>$(DEMO_BUILD)/build.log 2>&1 \
	  || { tail -n 40 $(DEMO_BUILD)/build.log; echo "make run: the build failed" >&2; exit 1; }

run: deps-demo build-demo
	@bash scripts/run-demo.sh $(DEMO_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEMO_BUILD)
