# The project's commands. `make test` and `make run` install what is missing first (scripts/deps).
.PHONY: run test bench deps ui commands clean

deps:
	@scripts/deps

ui: deps
	@npm --prefix ui run build --silent

run: ui
	cmake --preset release
	cmake --build --preset release
	scripts/run-app build/release/bin/zemly-capture

test: ui
	@scripts/test-all

bench: ui
	cmake --preset release
	cmake --build --preset release
	@scripts/bench build/release

# Regenerates the web UI's command names and argument types (ui/src/platform/commands.generated.ts)
# from the native command table.
commands: ui
	cmake --preset dev
	cmake --build --preset dev --target commands_ts

clean:
	rm -rf build ui/dist
