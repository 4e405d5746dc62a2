// The browser test rig: the built page served from a real HTTP server on
// 127.0.0.1 (any unknown path answers with the page, as the host does), a
// recorder standing in for the instance's log endpoint, and Debian's
// chromium driven by playwright-core from the page's own dependencies.
import { createServer } from "node:http";
import { readFile, mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const frontendDir = process.env.TV_FRONTEND_DIR ?? path.resolve(here, "../../../frontend");
const distDir = path.join(frontendDir, "dist");
const require = createRequire(path.join(frontendDir, "package.json"));
const { chromium } = require("playwright-core");

export const CHROMIUM = process.env.TV_CHROMIUM ?? "/usr/bin/chromium";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

function close(server) {
  return new Promise((resolve) => server.close(() => resolve()));
}

// Serves frontend/dist; paths without a file get index.html.
export async function servePage() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://x");
    const file = path.join(distDir, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ""));
    let body;
    let type = TYPES[path.extname(file)] ?? "application/octet-stream";
    try {
      body = await readFile(file);
    } catch {
      body = await readFile(path.join(distDir, "index.html"));
      type = TYPES[".html"];
    }
    res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(body);
  });
  const origin = await listen(server);
  return { origin, close: () => close(server) };
}

// A stand-in for the instance: records every POST to /api/logs and answers
// with `status()`; answers CORS preflights as an instance does.
export async function serveInstance({ status = () => 200 } = {}) {
  const uploads = [];
  const server = createServer((req, res) => {
    const cors = {
      "Access-Control-Allow-Origin": req.headers.origin ?? "*",
      "Access-Control-Allow-Headers": "Authorization, Content-Type",
      "Access-Control-Allow-Methods": "POST, GET, OPTIONS",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method === "POST" && req.url === "/api/logs") {
        const code = status();
        uploads.push({ authorization: req.headers.authorization, contentType: req.headers["content-type"], body: JSON.parse(body), status: code });
        res.writeHead(code, { ...cors, "Content-Type": "application/json" });
        res.end("{}");
        return;
      }
      res.writeHead(404, cors);
      res.end();
    });
  });
  const origin = await listen(server);
  return { origin, uploads, close: () => close(server) };
}

export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), "tv-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 900, height: 600 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    timeout: 60_000,
  });
  context.setDefaultTimeout(20_000);
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Polls `check` until it gives a truthy value; fails after `ms`.
export async function eventually(check, ms = 15_000, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page's sources through Vite (as middleware behind our own server on an
// OS-chosen port), so a test can import any page module in the browser as
// the page itself does. "/" is an empty document to run the imports in.
export async function serveSources() {
  const vite = pathToFileURL(path.join(frontendDir, "node_modules/vite/dist/node/index.js")).href;
  const { createServer: createVite } = await import(vite);
  const sources = await createVite({
    root: frontendDir,
    configFile: path.join(frontendDir, "vite.config.ts"),
    logLevel: "silent",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  const server = createServer((req, res) => {
    if (req.url === "/") {
      res.writeHead(200, { "Content-Type": TYPES[".html"] });
      res.end("<!doctype html><meta charset=utf-8><title>page modules</title><body></body>");
      return;
    }
    sources.middlewares(req, res, () => {
      res.writeHead(404);
      res.end();
    });
  });
  const origin = await listen(server);
  return {
    origin,
    async close() {
      await close(server);
      await sources.close();
    },
  };
}
