import { defineConfig } from "vitest/config";

export default defineConfig({
  // Each file starts a browser and builds its pages: generous limits for a loaded two-core machine,
  // and polls that wait up to 10 s.
  // The global setup checks for ui/dist and the dev build's zemly-fakes and zemly-index first.
  test: { include: ["e2e/**/*.e2e.ts"], globalSetup: ["e2e/setup.chromium.ts"], testTimeout: 120_000, hookTimeout: 180_000, expect: { poll: { timeout: 10_000 } } },
});
