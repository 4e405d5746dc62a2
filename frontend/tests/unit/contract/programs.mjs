// The real programs for the contract tests, run by Node: the sealwright
// agent (one run per command), the test's own maker of key packages whose
// lifetime has ended (the agent's code, 100 days back), and
// tessivane-instance on 127.0.0.1 with its data in a scratch folder.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const instancePath = process.env.TV_INSTANCE_PATH ?? "";
export const agentPath = process.env.TV_SEALWRIGHT_PATH ?? "";
export const endedKeyPackagesPath = process.env.TV_ENDED_KEY_PACKAGES_PATH ?? "";

export function runAgent(input, ended) {
  const program = ended ? endedKeyPackagesPath : agentPath;
  const out = spawnSync(program, [], { input, encoding: "utf8", timeout: 60_000 });
  if (out.status !== 0) throw new Error(program + " exited with " + out.status + ": " + out.stderr);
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
