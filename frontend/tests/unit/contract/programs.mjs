// The real programs for the contract tests, run by Node: the sealwright
// agent (one run per command) and tessivane-instance on 127.0.0.1 with its
// data in a scratch folder.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Debian's libfaketime.
const FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

export const instancePath = process.env.TV_INSTANCE_PATH ?? "";
export const agentPath = process.env.TV_SEALWRIGHT_PATH ?? "";

export function runAgent(input, clockBack) {
  const env = { ...process.env };
  if (clockBack) {
    env.LD_PRELOAD = FAKETIME_LIBRARY;
    env.FAKETIME = clockBack;
    // The sanitizer runtime of a test build would otherwise insist on coming first.
    env.ASAN_OPTIONS = (env.ASAN_OPTIONS ? env.ASAN_OPTIONS + ":" : "") + "verify_asan_link_order=0";
  }
  const out = spawnSync(agentPath, [], { input, env, encoding: "utf8", timeout: 60_000 });
  if (out.status !== 0) throw new Error("sealwright exited with " + out.status + ": " + out.stderr);
  return out.stdout;
}

export function startInstance() {
  const data = mkdtempSync(join(tmpdir(), "tv-contract-"));
  const child = spawn(instancePath, ["--listen", "127.0.0.1:0", "--data", data, "--password-cost", "10"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const stop = () => {
    child.kill("SIGKILL");
    rmSync(data, { recursive: true, force: true });
  };
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk.toString();
      const m = /listening on (\S+)/.exec(text);
      if (m) resolve({ base: m[1].replace(/\/+$/, ""), stop });
    });
    child.on("exit", (code) => {
      rmSync(data, { recursive: true, force: true });
      reject(new Error("tessivane-instance stopped: " + code));
    });
  });
}
