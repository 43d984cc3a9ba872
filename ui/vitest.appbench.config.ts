import { defineConfig } from "vitest/config";

// Figures measured in the real application (bench/meetings_ui/run starts it inside scripts/testenv).
export default defineConfig({
  test: { include: ["bench/**/*.app.ts"], testTimeout: 1_800_000, hookTimeout: 1_800_000, fileParallelism: false },
});
