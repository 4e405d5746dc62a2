import { defineConfig } from "vite";

// The page is served from the host's own scheme at its root, so asset paths
// stay absolute; the build output is compiled into the host program.
export default defineConfig({
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, assetsDir: "assets" },
});
