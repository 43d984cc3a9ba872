import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { LAMEJS_PACKAGE, lamejsInPlace } from "./vite.lamejs";

export default defineConfig({
  plugins: [react(), tailwindcss(), lamejsInPlace()],
  // The recorder's worker is bundled apart: it takes the encoder's edits too.
  worker: { plugins: () => [lamejsInPlace()] },
  // Pages are served from zemly://localhost/ by the desktop shell: keep asset URLs relative.
  base: "./",
  // The shell's script side (invoke, events, channels, extensions) lives with the shell.
  resolve: { alias: { "@webshell": fileURLToPath(new URL("../webshell/js", import.meta.url)) } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One page per window: the main window, the side panel and the meeting-detected card.
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL("index.html", import.meta.url)),
        panel: fileURLToPath(new URL("panel.html", import.meta.url)),
        detect: fileURLToPath(new URL("detect.html", import.meta.url)),
        // The workers ship with the application even before a page imports them, so the real
        // application can load them from its own scheme.
        "recorder-worker": fileURLToPath(new URL("src/audio/recorder-worker.ts", import.meta.url)),
        "relay-worker": fileURLToPath(new URL("src/audio/relay-worker.ts", import.meta.url)),
      },
    },
  },
  // Rendering tests take seconds on a loaded machine; the default five would fail them there.
  test: { include: ["src/**/*.test.{ts,tsx}"], testTimeout: 30_000, server: { deps: { inline: [LAMEJS_PACKAGE] } } },
});
