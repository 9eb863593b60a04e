// The library's two reference renders in JavaScript, so that the WebAssembly
// core can be held to the module library's hashes in Node and in a browser:
//  - the golden render (reference/golden_scenarios.h): its scenarios, signals,
//    block lengths and its FNV-1a hash over block lengths and output bits;
//  - the comparison matrix (tests/tools/render_matrix.cpp): its cases, input
//    signals, block splits and the FNV-1a hashes its manifest records.
// Each float operation of the C++ is one Math.fround of the double result,
// which is the same correctly rounded float. The inputs are checked against
// the C++'s own record where one exists (the matrix manifest's input hashes);
// the golden render's single hash checks them together with the output.
//
// Plain ECMAScript, no Node API: the browser test injects this file into the
// page as it is.

const f = Math.fround;
const TWO32 = 4294967296;

// ---------------------------------------------------------------- FNV-1a 64

// FNV-1a over bytes with a 64-bit state kept as two 32-bit halves
// (prime 2^40 + 0x1B3).
export class Fnv64 {
  constructor() {
    this.hi = 0xcbf29ce4;
    this.lo = 0x84222325;
  }
  byte(b) {
    const lo = (this.lo ^ b) >>> 0;
    const t = lo * 0x1b3; // below 2^41: exact
    const carry = Math.floor(t / TWO32);
    this.hi = (this.hi * 0x1b3 + carry + (lo % 0x1000000) * 256) % TWO32;
    this.lo = t % TWO32;
  }
  word(u) {
    this.byte(u & 0xff);
    this.byte((u >>> 8) & 0xff);
    this.byte((u >>> 16) & 0xff);
    this.byte(u >>> 24);
  }
  // Every 32-bit word of a Uint32Array, in order (the bytes of floats as stored).
  words(array) {
    for (let i = 0; i < array.length; ++i) this.word(array[i]);
  }
  hex() {
    return this.hi.toString(16).padStart(8, '0') + this.lo.toString(16).padStart(8, '0');
  }
}

// A float's bits as a Uint32Array word, NaN payloads kept.
const nanBits = new Uint32Array([0x7fc00000]);
const QUIET_NAN = new Float32Array(nanBits.buffer)[0];

// ---------------------------------------------------------------- golden render

class Xorshift32 {
  constructor(seed) {
    this.state = seed ? seed >>> 0 : 1;
  }
  next() {
    let s = this.state;
    s = (s ^ (s << 13)) >>> 0;
    s = (s ^ (s >>> 17)) >>> 0;
    s = (s ^ (s << 5)) >>> 0;
    this.state = s;
    return s;
  }
}

const C = 'constant', RAMP = 'ramp', NOISE = 'noise', SQUARE = 'square';
const seg = (shape, a, b = 0, period = 0) => ({ shape, a, b, period });
const toGrid = (x) => Math.trunc(f(f(x) * 1048576));

// The scenarios of golden::Scenarios(), in order. `nan` marks a quiet NaN
// constant (std::numeric_limits<float>::quiet_NaN()).
export function goldenScenarios() {
  const nan = 'nan';
  const list = [
    {
      rate: 44100, length: 60000,
      in: [seg(C, 0.5), seg(SQUARE, 0.0, 0.5, 700), seg(NOISE, -0.3, 0.3)],
      k: [seg(C, 0.5), seg(RAMP, 0.3, 0.9), seg(NOISE, 0.2, 0.8)],
      disp: [seg(C, 1.0), seg(RAMP, 0.9, 1.1), seg(NOISE, 0.95, 1.0)],
      blocks: [64, 1, 13, 100, 7, 1024, 5],
    },
    {
      rate: 44100, length: 60000,
      in: [seg(SQUARE, 0.5, -0.5, 4000), seg(C, 0.0), seg(NOISE, -1.0, 1.0)],
      k: [seg(C, 1.2), seg(RAMP, 0.0, 1.3), seg(C, 0.8), seg(C, -7.0)],
      disp: [seg(C, 1.0), seg(C, 0.5), seg(RAMP, -0.5, 2.5), seg(C, 0.3)],
      blocks: [1024, 64, 333, 1],
    },
  ];
  for (const rate of [22050, 48000, 96000])
    list.push({
      rate, length: 30000,
      in: [seg(C, 0.5), seg(NOISE, -0.5, 0.5), seg(SQUARE, 0.25, -0.75, 1500)],
      k: [seg(C, 0.5), seg(NOISE, 0.4, 1.05), seg(RAMP, 0.9, 0.1)],
      disp: [seg(C, 0.9), seg(NOISE, 0.0, 2.0), seg(C, 1.0)],
      blocks: [64, 17, 256, 3],
    });
  list.push({
    rate: 44100, length: 20000,
    in: [seg(C, 0.5), seg(NOISE, -2.0, 2.0), seg(C, nan), seg(C, 0.5)],
    k: [seg(C, 0.0), seg(C, nan), seg(C, 0.6)],
    disp: [seg(C, 0.0), seg(C, 0.99), seg(C, nan)],
    blocks: [13, 64, 1, 12],
  });
  return list;
}

function fillSegment(v, from, to, s, rng) {
  if (s.shape === C) {
    const value = s.a === 'nan' ? QUIET_NAN : f(s.a);
    for (let i = from; i < to; ++i) v[i] = value;
    return;
  }
  const a = toGrid(s.a), b = toGrid(s.b), len = to - from;
  for (let i = from; i < to; ++i) {
    const j = i - from;
    let m = a;
    if (s.shape === RAMP) m = a + Math.trunc(((b - a) * j) / len);
    else if (s.shape === NOISE) m = a + (rng.next() % ((b - a) >>> 0));
    else if (s.shape === SQUARE) m = Math.floor(j / s.period) % 2 === 0 ? a : b;
    v[i] = f(f(m) * (1 / 1048576));
  }
}

function fillSignal(v, segments, rng) {
  const n = segments.length;
  for (let s = 0; s < n; ++s)
    fillSegment(v, Math.floor((v.length * s) / n), Math.floor((v.length * (s + 1)) / n), segments[s], rng);
}

// golden::BlockLengths: the pattern cycled, the last cut to the length.
export function blockLengths(sc) {
  const lengths = [];
  for (let pos = 0, next = 0; pos < sc.length; ) {
    let len = sc.blocks[next++ % sc.blocks.length];
    if (len > sc.length - pos) len = sc.length - pos;
    lengths.push(len);
    pos += len;
  }
  return lengths;
}

// golden::HashRenders: render(scenario, in, k, disp) returns the output
// (Float32Array) or null; the result is the hash as 16 hex digits, or null.
export async function goldenHash(render) {
  const hash = new Fnv64();
  const rng = new Xorshift32(0x2545f491);
  for (const sc of goldenScenarios()) {
    const inp = new Float32Array(sc.length), k = new Float32Array(sc.length), disp = new Float32Array(sc.length);
    fillSignal(inp, sc.in, rng);
    fillSignal(k, sc.k, rng);
    fillSignal(disp, sc.disp, rng);
    const blocks = blockLengths(sc);
    const out = await render(sc, inp, k, disp, blocks);
    if (!out || out.length !== sc.length) return null;
    for (const len of blocks) hash.word(len >>> 0);
    hash.words(new Uint32Array(out.buffer, out.byteOffset, out.length));
  }
  return hash.hex();
}

// ---------------------------------------------------------------- matrix

export const matrixSplits = ['1', '13', '64', 'random'];
export const matrixControls = ['steady', 'stepped', 'moving', 'limiter', 'random'];
export const matrixRates = [22050, 44100, 48000, 96000, 44123.45].map(f);

const M64 = (1n << 64n) - 1n;

class SplitMix64 {
  constructor(seed) {
    this.state = BigInt.asUintN(64, seed);
  }
  next() {
    this.state = (this.state + 0x9e3779b97f4a7c15n) & M64;
    let z = this.state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & M64;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & M64;
    return z ^ (z >> 31n);
  }
  signed() {
    return f((Number(this.next() >> 40n) - (1 << 23)) * 2 ** -23);
  }
  unit() {
    return f(Number(this.next() >> 40n) * 2 ** -24);
  }
  below(n) {
    return Number(this.next() % BigInt(n));
  }
}

// The case name matrix::Case::Name() gives ("%.2f" of the rate).
export function matrixCaseName(rate, split, control) {
  return `rate${rate.toFixed(2)}_split${split}_${control}`;
}

// matrix::MakeSignals for a seed and control ({in, k, disp} as Float32Arrays).
export function matrixSignals(control, frames = 24000, seed = 1n) {
  const ci = matrixControls.indexOf(control);
  if (ci < 0) throw new Error(`unknown control ${control}`);
  const rng = new SplitMix64(seed * 1000003n + BigInt(ci));
  const inp = new Float32Array(frames), k = new Float32Array(frames), disp = new Float32Array(frames);
  const loud = control === 'limiter';
  const impulsePeriod = 500 + rng.below(2500);
  const halfSquare = 20 + rng.below(180);
  for (let i = 0; i < frames; ++i) {
    let x = f(f(0.4) * rng.signed());
    if (i % impulsePeriod === 0) x = f(x + (Math.floor(i / impulsePeriod) % 2 ? -3 : 3));
    x = f(x + (Math.floor(i / halfSquare) % 2 ? f(-0.3) : f(0.3)));
    inp[i] = loud ? f(2.5 * x) : x;
  }
  const stepsK = [0.5, 0.3, 0.75, 1.2, 0.1, 0.9, 1.25, 0.45, 1.18, 0.0, 0.6].map(f);
  const stepsDisp = [0.9, 0.99, 0.5, 1.0, 0.2, 0.95, 0.999].map(f);
  const fn = f(frames);
  let heldK = f(0.5), heldDisp = f(0.9);
  for (let i = 0; i < frames; ++i) {
    const t = f(f(i) / fn);
    let kv = f(0.5), dv = f(0.9);
    if (control === 'stepped') {
      kv = stepsK[Math.floor(i / 1009) % 11];
      dv = stepsDisp[Math.floor(i / 1499) % 7];
    } else if (control === 'moving') {
      kv = f(f(0.05) + f(f(1.25) * t));
      dv = f(f(0.5) + f(f(0.5) * t));
    } else if (control === 'limiter') {
      const phase = f(f(i % 4000) / 2000);
      kv = f(f(1.15) + f(f(0.1) * (phase < 1 ? phase : f(2 - phase))));
      dv = f(f(0.97) + f(f(0.03) * t));
    } else if (control === 'random') {
      if (rng.below(700) === 0) heldK = f(f(1.3) * rng.unit());
      if (rng.below(900) === 0) heldDisp = f(f(0.1) + f(f(0.9) * rng.unit()));
      kv = heldK;
      dv = heldDisp;
    }
    k[i] = kv;
    disp[i] = dv;
  }
  return { in: inp, k, disp };
}

// matrix::Blocks: fixed sizes, or random ones (empty blocks included).
export function matrixBlocks(split, frames = 24000, seed = 1n) {
  const blocks = [];
  if (split === 'random') {
    const rng = new SplitMix64(seed ^ 0x5eed5eedn);
    for (let done = 0; done < frames; ) {
      let b = rng.below(64) === 0 ? 0 : 1 + rng.below(300);
      if (b > frames - done) b = frames - done;
      blocks.push(b);
      done += b;
    }
    return blocks;
  }
  const size = Number(split);
  for (let done = 0; done < frames; done += size) blocks.push(Math.min(size, frames - done));
  return blocks;
}

function bytesOf(array) {
  return new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
}

function fnvBytes(hash, bytes) {
  for (let i = 0; i < bytes.length; ++i) hash.byte(bytes[i]);
}

// matrix::InputHash: the rate's bits, then the three inputs' bytes.
export function matrixInputHash(rate, s) {
  const hash = new Fnv64();
  hash.word(new Uint32Array(new Float32Array([rate]).buffer)[0]);
  fnvBytes(hash, bytesOf(s.in));
  fnvBytes(hash, bytesOf(s.k));
  fnvBytes(hash, bytesOf(s.disp));
  return hash.hex();
}

// The output hash a manifest line records.
export function outputHash(out) {
  const hash = new Fnv64();
  fnvBytes(hash, bytesOf(out));
  return hash.hex();
}

// Parses a matrix manifest: Map name -> {frames, input, output}.
export function parseManifest(text) {
  const cases = new Map();
  for (const line of text.split('\n')) {
    const m = /^(\S+) (\d+) ([0-9a-f]{16}) ([0-9a-f]{16})$/.exec(line.trim());
    if (m && !line.startsWith('#')) cases.set(m[1], { frames: Number(m[2]), input: m[3], output: m[4] });
  }
  return cases;
}
