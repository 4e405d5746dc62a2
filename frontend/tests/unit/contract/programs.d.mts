export const instancePath: string;
export const agentPath: string;
export const endedKeyPackagesPath: string;
// The agent's standard output for one command line; with `ended` (for
// generate_key_packages only) the key packages' lifetime has already ended.
export function runAgent(input: string, ended?: boolean): string;
export function startInstance(): Promise<{ base: string; stop(): void }>;
