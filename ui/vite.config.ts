import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // Pages are served from zemly://localhost/ by the desktop shell: keep asset URLs relative.
  base: "./",
  build: { outDir: "dist", emptyOutDir: true },
  test: { include: ["src/**/*.test.{ts,tsx}"] },
});
