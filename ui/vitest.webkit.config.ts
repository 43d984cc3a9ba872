import { defineConfig } from "vitest/config";

// The real application in WebKitGTK, driven by WebKitWebDriver (run inside scripts/testenv). The
// global setup checks for ui/dist and the dev build's zemly-capture, zemly-fakes and zemly-index first.
// One run's files take turns, as they share its services; scripts/test-all runs each file in services of
// its own, side by side, and those runs keep no results cache (they would all write the one file).
export default defineConfig({
  test: { include: ["e2e/**/*.webkit.ts"], globalSetup: ["e2e/setup.application.ts"], testTimeout: 120_000, hookTimeout: 120_000, fileParallelism: false, cache: false },
});
