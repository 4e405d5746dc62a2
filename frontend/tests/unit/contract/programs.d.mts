export const instancePath: string;
export const agentPath: string;
// The agent's standard output for one command line; `clockBack` (a FAKETIME
// offset such as "-100d") runs it with its clock set back.
export function runAgent(input: string, clockBack?: string): string;
export function startInstance(): Promise<{ base: string; stop(): void }>;
