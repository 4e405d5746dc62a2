import { defineConfig } from "vitest/config";
import { readFileSync } from "node:fs";

// Build settings, fixed when the page is built; the environment of the build
// overrides the defaults (e.g. VITE_DEFAULT_INSTANCE=https://example.org).
const settings = {
  // The instance the page talks to unless the user chose another one: the
  // local instance that ships with the desktop program.
  VITE_DEFAULT_INSTANCE: "http://127.0.0.1:52780",
  // The maker's self-hosting site, whose claim links open the claim screen.
  VITE_SELF_HOSTING_HOST: "host.tessivane.cloud",
};
const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

export default defineConfig(() => {
  const define: Record<string, string> = { __PAGE_VERSION__: JSON.stringify(pkg.version) };
  for (const [name, fallback] of Object.entries(settings)) {
    define[`import.meta.env.${name}`] = JSON.stringify(process.env[name] || fallback);
  }
  return {
    // The page is served from the host's own scheme at its root, so asset
    // paths stay absolute; the build output is compiled into the host program.
    base: "/",
    define,
    esbuild: { jsx: "automatic", jsxImportSource: "preact" },
    build: { outDir: "dist", emptyOutDir: true, assetsDir: "assets", target: "es2020" },
    test: {
      environment: "happy-dom",
      // The chat simulation runs on its own (TV_SIM=1), as it takes a while.
      include: process.env.TV_SIM ? ["tests/sim/**/*.sim.test.ts"] : ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
      restoreMocks: true,
      // A stuck test fails after this long; the suite shares two cores with
      // the rest of the test run, so the default of 5 s is too short for
      // the tests that render whole screens.
      testTimeout: 30_000,
    },
  };
});
