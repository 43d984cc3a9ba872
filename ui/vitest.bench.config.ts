import { defineConfig } from "vitest/config";
import { LAMEJS_PACKAGE, lamejsInPlace } from "./vite.lamejs";

// The encoder is measured as the application bundles it, with its edits.
export default defineConfig({
  plugins: [lamejsInPlace()],
  test: { include: [], benchmark: { include: ["bench/**/*.bench.ts"] }, server: { deps: { inline: [LAMEJS_PACKAGE] } } },
});
