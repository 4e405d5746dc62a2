// The agent builder's line about models served by a local Ollama.
import { isDesktop, ollamaStatus } from "../host/desktop";
import type { OllamaStatus } from "../host/records";

export function localModelsLine(status: OllamaStatus | null): string | null {
  if (!status || !status.running) return null;
  const count = status.models?.length ?? 0;
  return `Local Ollama detected (${count} model${count === 1 ? "" : "s"})`;
}

export async function probeLocalModels(): Promise<string | null> {
  if (!isDesktop()) return null;
  return localModelsLine(await ollamaStatus());
}
