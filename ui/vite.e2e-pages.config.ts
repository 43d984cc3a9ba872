// Test-only pages (e2e/pages) built apart from the UI, so the release bundle holds none of them.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

export default defineConfig({
  base: "./",
  root: fileURLToPath(new URL("e2e/pages", import.meta.url)),
  resolve: { alias: { "@webshell": fileURLToPath(new URL("../webshell/js", import.meta.url)) } },
  build: {
    outDir: fileURLToPath(new URL("e2e/dist", import.meta.url)),
    emptyOutDir: true,
    rollupOptions: { input: { media: fileURLToPath(new URL("e2e/pages/media.html", import.meta.url)) } },
  },
});
