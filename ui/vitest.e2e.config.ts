import { defineConfig } from "vitest/config";

export default defineConfig({
  // Each file starts a browser and builds its pages: generous limits for a loaded two-core machine.
  test: { include: ["e2e/**/*.e2e.ts"], testTimeout: 120_000, hookTimeout: 180_000 },
});
