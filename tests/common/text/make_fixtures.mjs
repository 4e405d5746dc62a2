// Writes fixtures/decoder_oracle.json: what an independent decoder, the
// TextDecoder of Debian's chromium, makes of byte sequences in every
// encoding. Run by hand when the cases change (node make_fixtures.mjs
// [path to encodings.json]); the tests only read the stored result.
//
// Three kinds of entries:
//   labels: every label of the standard, in odd case and with white space,
//           plus some non-labels, with the encoding chromium reports;
//   cases:  hand-picked byte sequences (valid, invalid, truncated) with the
//           decoded text as UTF-8 hex;
//   sweeps: long generated streams (every lead with every trail, and so on),
//           stored as length and FNV-1a hash of the decoded UTF-8; the test
//           builds the same streams by the same rules (see sweepBytes).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const encodingsJson = process.argv[2] ?? join(here, '../../../../shared/whatwg/encoding/encodings.json');
const groups = JSON.parse(readFileSync(encodingsJson, 'utf8'));

const labels = [];
for (const g of groups) for (const e of g.encodings) for (const l of e.labels) labels.push(l);
const labelProbes = [];
for (const l of labels) {
  labelProbes.push(l);
  labelProbes.push(' \t' + l.toUpperCase() + '\n\f\r');
}
labelProbes.push('utf-9', 'latin-1', 'x-user-defined2', 'shift-jis', '', 'utf8 ', 'u\u0130tf-8', 'iso-8859-1\u00a0');

const hex = (arr) => arr.map((b) => b.toString(16).padStart(2, '0')).join('');
const cases = [];
const add = (label, name, bytes) => cases.push({ label, name, bytes: hex(bytes) });
const ascii = (s) => [...s].map((c) => c.charCodeAt(0));
const all256 = [...Array(256).keys()];

// Every single-byte encoding (and x-user-defined) over all 256 bytes.
for (const g of groups) {
  if (g.heading !== 'Legacy single-byte encodings') continue;
  for (const e of g.encodings) add(e.name.toLowerCase(), 'all bytes', all256);
}
add('x-user-defined', 'all bytes', all256);

add('utf-8', 'valid, one to four bytes', [0x41, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0xef, 0xbb, 0xbf]);
add('utf-8', 'overlong forms', [0xc0, 0x80, 0xc1, 0xbf, 0xe0, 0x80, 0x80, 0xe0, 0x9f, 0xbf, 0xf0, 0x80, 0x80, 0x80, 0xf0, 0x8f, 0xbf, 0xbf]);
add('utf-8', 'surrogates and beyond U+10FFFF', [0xed, 0xa0, 0x80, 0xed, 0xbf, 0xbf, 0xf4, 0x90, 0x80, 0x80, 0xf5, 0x80, 0xff, 0xfe]);
add('utf-8', 'lone continuation bytes', [0x80, 0xbf, 0x41, 0x80, 0x80]);
add('utf-8', 'sequence broken by ASCII', [0xe2, 0x82, 0x41, 0xf0, 0x9f, 0x98, 0x42, 0xc3, 0x43]);
add('utf-8', 'truncated at the end, three of four', [0x41, 0xf0, 0x9f, 0x98]);
add('utf-8', 'truncated at the end, one of two', [0x41, 0xc3]);
add('utf-8', 'boundaries', [0xdf, 0xbf, 0xe0, 0xa0, 0x80, 0xed, 0x9f, 0xbf, 0xee, 0x80, 0x80, 0xf4, 0x8f, 0xbf, 0xbf]);

add('utf-16le', 'BMP and a pair', [0x41, 0x00, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde]);
add('utf-16le', 'lone leading surrogate then text', [0x3d, 0xd8, 0x41, 0x00]);
add('utf-16le', 'two leading surrogates then a trailing one', [0x3d, 0xd8, 0x3d, 0xd8, 0x00, 0xde]);
add('utf-16le', 'lone trailing surrogate', [0x00, 0xde, 0x41, 0x00]);
add('utf-16le', 'odd byte at the end', [0x41, 0x00, 0x42]);
add('utf-16le', 'leading surrogate at the end', [0x41, 0x00, 0x3d, 0xd8]);
add('utf-16le', 'leading surrogate and half a unit at the end', [0x3d, 0xd8, 0x00]);
add('utf-16be', 'BMP and a pair', [0x00, 0x41, 0x20, 0xac, 0xd8, 0x3d, 0xde, 0x00]);
add('utf-16be', 'lone surrogates and odd end', [0xd8, 0x3d, 0x00, 0x41, 0xde, 0x00, 0x00]);
add('utf-16be', 'byte order mark kept as text', [0xfe, 0xff, 0x00, 0x41]);

for (const label of ['gb18030', 'gbk']) {
  add(label, 'ASCII, euro, two bytes', [0x41, 0x80, 0xb0, 0xa1, 0xd6, 0xd0, 0xa3, 0xa0, 0xa8, 0xbf]);
  add(label, 'four bytes: BMP ranges, U+E7C7, U+10000, U+10FFFF', [0x81, 0x30, 0x81, 0x30, 0x81, 0x35, 0xf4, 0x37, 0x90, 0x30, 0x81, 0x30, 0xe3, 0x32, 0x9a, 0x35]);
  add(label, 'four bytes out of range', [0x84, 0x31, 0xa5, 0x30, 0x8f, 0x39, 0xfe, 0x39, 0xe3, 0x32, 0x9a, 0x36, 0xfe, 0x39, 0xfe, 0x39, 0x41]);
  add(label, 'broken four-byte sequences', [0x81, 0x30, 0x81, 0x41, 0x81, 0x30, 0x41, 0x81, 0x30, 0x81, 0x81, 0x30, 0x81, 0x30]);
  add(label, 'bad trail bytes', [0x81, 0x7f, 0x81, 0xff, 0x81, 0x41, 0xff, 0x42]);
  add(label, 'truncated: one, two, three of four', [0x41, 0x81]);
  add(label, 'truncated after two', [0x41, 0x81, 0x30]);
  add(label, 'truncated after three', [0x41, 0x81, 0x30, 0x81]);
}

add('big5', 'ASCII and two bytes', [0x41, 0xa4, 0x40, 0xa5, 0x40, 0xf9, 0xfe, 0xc6, 0xa1]);
add('big5', 'letters with a combining mark', [0x88, 0x62, 0x88, 0x64, 0x88, 0xa3, 0x88, 0xa5, 0x88, 0x66]);
add('big5', 'HKSCS beyond the BMP and below A1', [0x87, 0x40, 0x87, 0x41, 0x88, 0x40, 0xfe, 0xfe, 0x81, 0x40]);
add('big5', 'bad trails and leads', [0xa4, 0x3f, 0xa4, 0x7f, 0xa4, 0xa0, 0x80, 0xff, 0xa4, 0x20]);
add('big5', 'truncated', [0x41, 0xa4]);

add('euc-jp', 'ASCII, JIS X 0208, half-width katakana', [0x41, 0xa4, 0xa2, 0xb0, 0xa1, 0x8e, 0xb1, 0x8e, 0xdf]);
add('euc-jp', 'JIS X 0212', [0x8f, 0xb0, 0xa1, 0x8f, 0xa2, 0xaf, 0x8f, 0xfe, 0xfe]);
add('euc-jp', 'bad sequences', [0x8e, 0xe0, 0x8e, 0x41, 0x8f, 0xa1, 0x41, 0x8f, 0x41, 0xa4, 0x41, 0x80, 0xff, 0xa0]);
add('euc-jp', 'truncated two', [0x41, 0xa4]);
add('euc-jp', 'truncated three', [0x41, 0x8f, 0xb0]);

const ESC = 0x1b;
add('iso-2022-jp', 'every state', [
  ...ascii('A'), ESC, 0x28, 0x4a, 0x5c, 0x7e, 0x41, ESC, 0x28, 0x49, 0x21, 0x5f, ESC, 0x24, 0x42, 0x30, 0x21, 0x24, 0x22,
  ESC, 0x24, 0x40, 0x30, 0x21, ESC, 0x28, 0x42, ...ascii('B')]);
add('iso-2022-jp', 'escape right after escape', [ESC, 0x24, 0x42, ESC, 0x28, 0x42, 0x41]);
add('iso-2022-jp', 'escape at the start, then nothing', [ESC, 0x28, 0x42]);
add('iso-2022-jp', 'unknown escapes', [0x41, ESC, 0x28, 0x44, 0x42, ESC, 0x41, ESC, 0x24, 0x41, 0x43]);
add('iso-2022-jp', 'shift out/in and high bytes', [0x41, 0x0e, 0x0f, 0x80, 0xff, 0x42]);
add('iso-2022-jp', 'escape inside a two-byte character', [ESC, 0x24, 0x42, 0x30, ESC, 0x28, 0x42, 0x41]);
add('iso-2022-jp', 'bad trail and lead bytes', [ESC, 0x24, 0x42, 0x30, 0x0a, 0x0a, 0x30, 0x7f, 0x22, 0x21]);
add('iso-2022-jp', 'katakana out of range', [ESC, 0x28, 0x49, 0x20, 0x60, 0x21]);
add('iso-2022-jp', 'ESC at the end', [0x41, ESC]);
add('iso-2022-jp', 'ESC ( at the end', [0x41, ESC, 0x28]);
add('iso-2022-jp', 'ESC $ at the end', [0x41, ESC, 0x24]);
add('iso-2022-jp', 'lead byte at the end', [ESC, 0x24, 0x42, 0x30]);

add('shift_jis', 'ASCII, 0x80, katakana, two bytes', [0x41, 0x5c, 0x7e, 0x80, 0xa1, 0xdf, 0x82, 0xa0, 0x88, 0x9f, 0xea, 0xa4]);
add('shift_jis', 'end-user-defined area', [0xf0, 0x40, 0xf9, 0xfc, 0xef, 0xfc]);
add('shift_jis', 'ASCII trail given back', [0x81, 0x20, 0x81, 0x3f, 0x82, 0x7f, 0x82, 0xfd]);
add('shift_jis', 'bytes that lead nothing', [0xa0, 0xfd, 0xfe, 0xff, 0x41]);
add('shift_jis', 'IBM and NEC extensions', [0x87, 0x40, 0xed, 0x40, 0xfa, 0x40, 0xfc, 0x4b]);
add('shift_jis', 'truncated', [0x41, 0x82]);

add('euc-kr', 'ASCII, KS X 1001, UHC', [0x41, 0xb0, 0xa1, 0xc7, 0xd1, 0x81, 0x41, 0xc6, 0x52, 0xfe, 0xfe]);
add('euc-kr', 'bad trails and leads', [0xb0, 0x40, 0xb0, 0x20, 0xb0, 0xff, 0x80, 0xff, 0x41]);
add('euc-kr', 'truncated', [0x41, 0xb0]);

// The generated streams: { label, kind, row } -> bytes. The C++ test has
// the same rules.
function sweepBytes(kind, row, skip = []) {
  const out = [];
  switch (kind) {
    case 'pairs': // row = lead; every trail but those in skip
      for (let t = 0; t < 256; t++) if (!skip.includes(t)) out.push(row, t);
      break;
    case 'pairs-no-digits': // gb18030: digits would start four-byte sequences
      for (let t = 0; t < 256; t++) if (t < 0x30 || t > 0x39) out.push(row, t);
      break;
    case 'gb-four': // row = first byte
      for (let b2 = 0x30; b2 <= 0x39; b2++)
        for (const b3 of [0x81, 0x82, 0x99, 0xa0, 0xfe])
          for (let b4 = 0x30; b4 <= 0x39; b4++) out.push(row, b2, b3, b4);
      break;
    case 'eucjp-0212': // row = second byte after 0x8F; every third
      for (let t = 0; t < 256; t++) out.push(0x8f, row, t);
      break;
    case 'iso2022jp-0208': // row = lead; every trail 0x21..0x7E inside ESC $ B ... ESC ( B
      out.push(0x1b, 0x24, 0x42);
      for (let t = 0x21; t <= 0x7e; t++) out.push(row, t);
      out.push(0x1b, 0x28, 0x42);
      break;
    case 'utf8': // row = lead; every second byte, then two continuation bytes
      for (let t = 0; t < 256; t++) out.push(row, t, 0xbf, 0x80);
      break;
    case 'utf16': // row = high byte; every code unit with it, in the label's order
      for (let lo = 0; lo < 256; lo++) out.push(row, lo);
      break;
  }
  return out;
}
const range = (a, b) => [...Array(b - a + 1).keys()].map((i) => i + a);
const sweeps = [];
const sweep = (label, kind, rows, skipFor = {}) =>
  rows.forEach((row) => sweeps.push(skipFor[row] ? { label, kind, row, skip: skipFor[row] } : { label, kind, row }));
// Big5 0x88 0x62/0x64/0xA3/0xA5 are the standard's letter-and-mark pairs,
// which neither chromium nor Node decodes as the standard says; the test
// checks them against the standard itself (a case above).
sweep('big5', 'pairs', range(0x81, 0xfe), { 0x88: [0x62, 0x64, 0xa3, 0xa5] });
sweep('euc-kr', 'pairs', range(0x81, 0xfe));
sweep('shift_jis', 'pairs', [...range(0x81, 0x9f), ...range(0xe0, 0xfc)]);
sweep('euc-jp', 'pairs', [0x8e, ...range(0xa1, 0xfe)]);
sweep('euc-jp', 'eucjp-0212', range(0xa1, 0xfe));
sweep('gb18030', 'pairs-no-digits', range(0x81, 0xfe));
sweep('gb18030', 'gb-four', range(0x81, 0xfe));
sweep('iso-2022-jp', 'iso2022jp-0208', range(0x21, 0x7e));
sweep('utf-8', 'utf8', range(0x80, 0xff));
sweep('utf-16le', 'utf16', range(0x00, 0xff));
sweep('utf-16be', 'utf16', range(0x00, 0xff));

const page = `<!doctype html><meta charset=utf-8><pre id=out></pre><script>
const labelProbes = ${JSON.stringify(labelProbes)};
const cases = ${JSON.stringify(cases)};
const sweeps = ${JSON.stringify(sweeps)};
${sweepBytes.toString()}
const toHex = (u8) => Array.from(u8, (b) => b.toString(16).padStart(2, '0')).join('');
const fromHex = (h) => new Uint8Array((h.match(/../g) ?? []).map((x) => parseInt(x, 16)));
const fnv = (u8) => { let h = 0x811c9dc5; for (const b of u8) { h ^= b; h = Math.imul(h, 0x01000193) >>> 0; } return h; };
const utf8 = new TextEncoder();
const decode = (label, bytes) => utf8.encode(new TextDecoder(label, { ignoreBOM: true }).decode(bytes));
const result = {
  oracle: navigator.userAgent.match(/Chrome\\/[0-9.]+/)[0] + ' TextDecoder (ignoreBOM: true)',
  labels: labelProbes.map((label) => { try { return { label, encoding: new TextDecoder(label).encoding }; } catch (e) { return { label, encoding: null }; } }),
  cases: cases.map((c) => ({ ...c, expected: toHex(decode(c.label, fromHex(c.bytes))) })),
  sweeps: sweeps.map((s) => { const out = decode(s.label, new Uint8Array(sweepBytes(s.kind, s.row, s.skip))); return { ...s, length: out.length, fnv: fnv(out) }; }),
};
document.getElementById('out').textContent = JSON.stringify(result);
</script>`;

const dir = mkdtempSync(join(tmpdir(), 'tv-oracle-'));
try {
  writeFileSync(join(dir, 'oracle.html'), page);
  const dom = execFileSync('chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--user-data-dir=' + join(dir, 'profile'),
    '--dump-dom', 'file://' + join(dir, 'oracle.html')], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  const json = dom.match(/<pre id="out">([\s\S]*?)<\/pre>/)[1]
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
  const result = JSON.parse(json);
  const lines = [
    '{',
    `"oracle": ${JSON.stringify(result.oracle)},`,
    '"labels": [', result.labels.map((x) => JSON.stringify(x)).join(',\n'), '],',
    '"cases": [', result.cases.map((x) => JSON.stringify(x)).join(',\n'), '],',
    '"sweeps": [', result.sweeps.map((x) => JSON.stringify(x)).join(',\n'), ']',
    '}',
  ];
  writeFileSync(join(here, 'fixtures/decoder_oracle.json'), lines.join('\n') + '\n');
  console.log(`${result.oracle}: ${result.labels.length} labels, ${result.cases.length} cases, ${result.sweeps.length} sweeps`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
