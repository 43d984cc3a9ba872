# The project's commands. `make test` and `make run` install what is missing first (scripts/deps).
.PHONY: run test bench deps ui dev-folder commands clean

deps:
	@scripts/deps

ui: deps
	@npm --prefix ui run build --silent

# Builds only the three programs it starts; the fakes and benchmarks are built by `make bench`. The
# display is looked for first: without one, the build (up to half an hour) would be for nothing.
run:
	@scripts/run-app --check
	@$(MAKE) --no-print-directory ui
	cmake --preset release
	cmake --build --preset programs
	scripts/run-app build/release/bin/zemly-capture

test: ui dev-folder
	@scripts/test-all

bench: ui
	cmake --preset release
	cmake --build --preset release
	@scripts/bench build/release

# Clang makes the test build. A build folder that an older checkout configured for g++ would be
# configured again without the preset's settings (no sanitizers, no test seams): it starts afresh.
dev-folder:
	@grep -qs '^CMAKE_CXX_COMPILER:.*clang++$$' build/dev/CMakeCache.txt || rm -rf build/dev

# Regenerates the web UI's command names and argument types (ui/src/platform/commands.generated.ts)
# from the native command table.
commands: ui dev-folder
	cmake --preset dev
	cmake --build --preset dev --target commands_ts

clean:
	rm -rf build ui/dist
