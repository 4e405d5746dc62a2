'use strict';
// A second, independent reader and writer of encrypted media files, built on
// Node's own AES-256-GCM. The interop test runs it against our files in both
// directions, so a layout mistake shared by our encryptor and decryptor
// cannot hide.
//
//   node gcm_interop.js decrypt <in> <out> <key hex>
//   node gcm_interop.js encrypt <in> <out> <key hex> <chunk size> <prefix hex>
const crypto = require('crypto');
const fs = require('fs');

function nonce(prefix, counter, last) {
  const n = Buffer.alloc(12);
  prefix.copy(n, 0);
  n.writeUInt32BE(counter, 7);
  n[11] = last ? 1 : 0;
  return n;
}

function decrypt(input, output, key) {
  const file = fs.readFileSync(input);
  if (file.length < 16) throw new Error('short header');
  if (file.subarray(0, 4).toString('latin1') !== 'TVM1' || file[4] !== 1) throw new Error('bad header');
  const c = file.readUInt32BE(5);
  const prefix = file.subarray(9, 16);
  const parts = [];
  let pos = 16;
  let counter = 0;
  do {
    const end = Math.min(pos + c + 16, file.length);
    if (end - pos < 16) throw new Error('short chunk');
    const last = end === file.length;
    const d = crypto.createDecipheriv('aes-256-gcm', key, nonce(prefix, counter, last));
    d.setAuthTag(file.subarray(end - 16, end));
    parts.push(d.update(file.subarray(pos, end - 16)));
    d.final();  // throws when the tag does not verify
    pos = end;
    counter++;
  } while (pos < file.length);
  fs.writeFileSync(output, Buffer.concat(parts));
}

function encrypt(input, output, key, c, prefix) {
  const plain = fs.readFileSync(input);
  const parts = [Buffer.from('TVM1', 'latin1'), Buffer.from([1]), Buffer.alloc(4), prefix];
  parts[2].writeUInt32BE(c, 0);
  let pos = 0;
  let counter = 0;
  do {
    const end = Math.min(pos + c, plain.length);
    const last = end === plain.length;
    const e = crypto.createCipheriv('aes-256-gcm', key, nonce(prefix, counter, last));
    parts.push(e.update(plain.subarray(pos, end)), e.final(), e.getAuthTag());
    pos = end;
    counter++;
  } while (pos < plain.length);
  fs.writeFileSync(output, Buffer.concat(parts));
}

const [cmd, input, output, keyHex, chunk, prefixHex] = process.argv.slice(2);
const key = Buffer.from(keyHex, 'hex');
if (cmd === 'decrypt') decrypt(input, output, key);
else if (cmd === 'encrypt') encrypt(input, output, key, Number(chunk), Buffer.from(prefixHex, 'hex'));
else throw new Error('usage: decrypt|encrypt ...');
