// Drives the reference RFC 6330 codec (npm "raptorq", WebAssembly) for the interop tests and the
// benchmark. Packets travel through files as back-to-back records of T + 4 bytes.
//
//   node ref.mjs MODULES encode T REPAIR_PER_BLOCK IN OUT
//   node ref.mjs MODULES decode F T IN OUT      exit 0 and OUT written once complete, else 3
//   node ref.mjs MODULES bench T IN REPAIR_PER_BLOCK DROP_PERCENT SEED
//                                               prints {"encode_ms":..,"decode_ms":..}
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

const [modules, cmd, ...args] = process.argv.slice(2);
const pkg = path.join(modules, 'raptorq');
const rq = await import(pathToFileURL(path.join(pkg, 'raptorq.js')).href);
rq.initSync(fs.readFileSync(path.join(pkg, 'raptorq_bg.wasm')));

function records(buf, size) {
  const out = [];
  for (let i = 0; i + size <= buf.length; i += size) out.push(buf.subarray(i, i + size));
  return out;
}

function decodeAll(f, t, packets) {
  const dec = rq.Decoder.with_defaults(BigInt(f), t + 4);
  for (const p of packets) {
    const r = dec.decode(p);
    if (r !== undefined) return r;
  }
  return undefined;
}

// Small deterministic generator so a benchmark run loses the same packets each time.
function lcg(seed) {
  let s = seed >>> 0;
  return () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296;
}

if (cmd === 'encode') {
  const [t, repair, inFile, outFile] = args;
  const data = fs.readFileSync(inFile);
  const packets = rq.Encoder.with_defaults(data, Number(t) + 4).encode(Number(repair));
  const fd = fs.openSync(outFile, 'w');
  for (const p of packets) fs.writeSync(fd, p);
  fs.closeSync(fd);
} else if (cmd === 'decode') {
  const [f, t, inFile, outFile] = args;
  const packets = records(fs.readFileSync(inFile), Number(t) + 4);
  const out = decodeAll(Number(f), Number(t), packets);
  if (out === undefined) process.exit(3);
  fs.writeFileSync(outFile, out);
} else if (cmd === 'bench') {
  const [t, inFile, repair, drop, seed] = args;
  const data = fs.readFileSync(inFile);
  const T = Number(t);
  let start = process.hrtime.bigint();
  const packets = rq.Encoder.with_defaults(data, T + 4).encode(Number(repair));
  const encodeMs = Number(process.hrtime.bigint() - start) / 1e6;
  // Lose DROP_PERCENT of the source packets; the repair packets stand in for them. Each block
  // has REPAIR repair packets, so its source count is what remains.
  const perBlock = new Map();
  for (const p of packets) perBlock.set(p[0], (perBlock.get(p[0]) ?? 0) + 1);
  const rand = lcg(Number(seed));
  const kept = packets.filter((p) => {
    const esi = (p[1] << 16) | (p[2] << 8) | p[3];
    return esi >= perBlock.get(p[0]) - Number(repair) || rand() * 100 >= Number(drop);
  });
  start = process.hrtime.bigint();
  const out = decodeAll(data.length, T, kept);
  const decodeMs = Number(process.hrtime.bigint() - start) / 1e6;
  const ok = out !== undefined && Buffer.compare(Buffer.from(out), data) === 0;
  console.log(JSON.stringify({encode_ms: encodeMs, decode_ms: decodeMs, ok}));
} else {
  console.error(`unknown command ${cmd}`);
  process.exit(2);
}
