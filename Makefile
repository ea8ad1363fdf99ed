# The two commands of the README: `make run` and `make test`. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench clean

deps:
	bash scripts/install-deps

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The build's and the suite's durations are printed at the end, whether the suite passed or not.
test: deps
	@CMAKE_FLAGS="$(CMAKE_FLAGS)" bash scripts/timed-test $(BUILD) $(JOBS)

# Only what the window needs: the tests, tools and benches are left for `make test` and `make bench`.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target tbv_application
	bash scripts/run-app $(BUILD)

bench: deps build
	cmake --build $(BUILD) -j $(JOBS) --target tbv_benches
	bash scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
