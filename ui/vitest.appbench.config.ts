import { defineConfig } from "vitest/config";

// Figures measured in the real application (bench/meetings_ui/run starts it inside scripts/testenv).
// No results cache: scripts/test-all runs the benches' smoke runs beside the browser tests, and both
// would write the one file.
export default defineConfig({
  test: { include: ["bench/**/*.app.ts"], testTimeout: 1_800_000, hookTimeout: 1_800_000, fileParallelism: false, cache: false },
});
