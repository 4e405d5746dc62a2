// The baseline: the same measurement as text_bench decode (CPU time), with the
// TextDecoder of Node (V8 and ICU, as in Chromium), hashing the output the
// same way so both can be checked to agree.
import { readFileSync } from 'node:fs';

const [label, file] = process.argv.slice(2);
const bytes = readFileSync(file);
const decoder = new TextDecoder(label);
const utf8 = new TextEncoder();
const fnv = (u8) => { let h = 0x811c9dc5; for (const b of u8) { h ^= b; h = Math.imul(h, 0x01000193) >>> 0; } return h; };
let best = Infinity;

for (let round = 0; round < 5; round++) {
  let iterations = 0;
  const cpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
  const start = cpu();
  let now = start;
  do {
    decoder.decode(bytes);
    iterations++;
    now = cpu();
  } while (now - start < 0.3);
  best = Math.min(best, (now - start) / iterations);
}
const hash = fnv(utf8.encode(decoder.decode(bytes)));
console.log(`${(bytes.length / best / 1e6).toFixed(1)} MB/s fnv ${hash.toString(16).padStart(8, '0')}`);
