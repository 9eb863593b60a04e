// Figures for velm.wasm (not a test: nothing passes or fails on a timing):
//  1. the module's size;
//  2. ns per sample in Node against the native x86-64 core, lap by lap in one
//     run: the native side is build/linux-x64-core/velm_bench (the core's
//     own benchmark, its rows "ringing/64" and "k-moving/64"), the wasm side
//     the same signals through velm_run in blocks of 64 and 128;
//  3. how many instances one browser audio thread runs: the page's worklet in
//     Chromium's OfflineAudioContext, N nodes side by side, rendered as fast
//     as the audio thread goes.
//
//   node web/bench/bench.mjs [--native PATH] [--laps N] [--no-browser]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loadCore, allocSignals, sourceDir, wasmPath } from '../test/core.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const nativeBench = option('--native', join(sourceDir, 'build/linux-x64-core/velm_bench'));
const laps = Number(option('--laps', 5));
const withBrowser = !args.includes('--no-browser');

const kLength = 16384; // as bench/cases.h
const f = Math.fround;
// bench/cases.cpp's cases "ringing" and "k-moving".
const triangle = (i) => f((i < kLength / 2 ? i : kLength - i) / (kLength / 2));
const cases = {
  ringing: { in: () => f(0.4), k: () => f(0.5), disp: () => f(1) },
  'k-moving': { in: () => f(0.4), k: (i) => f(f(0.45) + f(f(0.1) * triangle(i))), disp: () => f(1) },
};

// Best ns per sample of `passes` passes over the signal in blocks of `block`.
function wasmLap(name, block, passes = 40) {
  const core = loadCore();
  const s = allocSignals(core, kLength);
  for (let i = 0; i < kLength; ++i) {
    s.in[i] = cases[name].in(i);
    s.k[i] = cases[name].k(i);
    s.disp[i] = cases[name].disp(i);
  }
  const h = core.velm_new(44100);
  const run = core.velm_run;
  const { in: pin, k: pk, disp: pd, out: po } = s.ptr;
  let best = Infinity;
  for (let p = 0; p < passes; ++p) {
    const t0 = process.hrtime.bigint();
    for (let pos = 0; pos < kLength; pos += block) {
      const n = Math.min(block, kLength - pos);
      run(h, pin + 4 * pos, pk + 4 * pos, pd + 4 * pos, po + 4 * pos, n);
    }
    const ns = Number(process.hrtime.bigint() - t0) / kLength;
    if (ns < best) best = ns;
  }
  return best;
}

const scratch = mkdtempSync(join(tmpdir(), 'velm-bench-'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

function nativeLap() {
  const file = join(scratch, 'native.json');
  execFileSync(nativeBench, ['--benchmark_filter=^(ringing|k-moving)/64/', `--benchmark_out=${file}`,
    '--benchmark_out_format=json'], { stdio: 'ignore' });
  const result = {};
  for (const b of JSON.parse(readFileSync(file, 'utf8')).benchmarks) result[b.name.split('/')[0]] = b['ns/sample'];
  return result;
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v[v.length >> 1];
}

async function browserInstances() {
  const { launch, openPage } = await import('../test/browser.mjs');
  const chromium = await launch();
  try {
    const { page } = await openPage(chromium.browser);
    const rate = 48000, seconds = 5;
    // The module alone in Chromium's engine (the page's thread: the same
    // engine as the audio thread's), block 128, the ringing signals: what one
    // worklet running many resonators could reach. First, while the page has
    // made no other instance (each reserves address space until collected).
    const bare = await page.evaluate(async (length, passes) => {
      const { instance } = await WebAssembly.instantiate(window.velmAudition.wasmBytes(), {});
      const core = instance.exports;
      const p = [0, 1, 2, 3].map(() => core.velm_alloc(length * 4));
      const v = p.map((q) => new Float32Array(core.memory.buffer, q, length));
      v[0].fill(0.4); v[1].fill(0.5); v[2].fill(1);
      const h = core.velm_new(48000);
      let best = Infinity;
      for (let pass = 0; pass < passes; ++pass) {
        const t0 = performance.now();
        for (let pos = 0; pos < length; pos += 128) core.velm_run(h, p[0] + 4 * pos, p[1] + 4 * pos, p[2] + 4 * pos, p[3] + 4 * pos, 128);
        best = Math.min(best, ((performance.now() - t0) * 1e6) / length);
      }
      return best;
    }, 16384 * 8, 30);
    const rows = [];
    for (const n of [1, 50, 200, 400]) {
      const times = [];
      for (let lap = 0; lap < 3; ++lap) {
        times.push(await page.evaluate(async (count, r, s) => {
          const t0 = performance.now();
          await window.velmAudition.renderOffline({ rate: r, length: r * s, input: 'pulses', k: 5, disp: 9.9, instances: count });
          return performance.now() - t0;
        }, n, rate, seconds));
      }
      rows.push({ n, wall: Math.min(...times) / 1000 });
    }
    return { rate, seconds, rows, bare, version: await chromium.browser.version() };
  } finally {
    await chromium.close();
  }
}

const size = statSync(wasmPath).size;
console.log(`velm.wasm: ${size} bytes (${wasmPath})`);
console.log(`Node ${process.version}; native: ${nativeBench}`);
console.log();

const wasm = { 'ringing/64': [], 'ringing/128': [], 'k-moving/64': [], 'k-moving/128': [] };
const native = { ringing: [], 'k-moving': [] };
for (let lap = 0; lap < laps; ++lap) {
  for (const key of Object.keys(wasm)) {
    const [name, block] = key.split('/');
    wasm[key].push(wasmLap(name, Number(block)));
  }
  const n = nativeLap();
  for (const name of Object.keys(native)) native[name].push(n[name]);
}
console.log(`ns per sample, best lap of each of ${laps} rounds taken in turn (median of the rounds' bests):`);
console.log('case/block        wasm (Node)   native x86-64 block 64   ratio   instances at 48 kHz on one core (wasm)');
for (const key of Object.keys(wasm)) {
  const w = median(wasm[key]);
  const nat = median(native[key.split('/')[0]]);
  console.log(`${key.padEnd(16)} ${w.toFixed(2).padStart(10)}   ${nat.toFixed(2).padStart(22)}   ${(w / nat).toFixed(2).padStart(5)}   ${Math.floor(1e9 / (w * 48000)).toString().padStart(6)}`);
}

if (withBrowser) {
  const b = await browserInstances();
  console.log();
  console.log(`${b.version}: the page's worklet, N nodes each with its own instance, fed a pulse train,`);
  console.log(`${b.seconds} s of audio at ${b.rate} Hz in an OfflineAudioContext (fastest of 3):`);
  console.log('nodes   wall s   x real time   instances in real time (N x real-time factor)');
  for (const r of b.rows)
    console.log(`${String(r.n).padStart(5)}   ${r.wall.toFixed(3).padStart(6)}   ${(b.seconds / r.wall).toFixed(1).padStart(11)}   ${Math.floor((r.n * b.seconds) / r.wall).toString().padStart(6)}`);
  const [lo, hi] = [b.rows[1], b.rows[b.rows.length - 1]];
  const perInstance = (hi.wall - lo.wall) / ((hi.n - lo.n) * b.seconds); // s of work per s of audio
  console.log(`one more node costs ${(perInstance * 100).toFixed(3)} % of the audio thread: about ${Math.floor(1 / perInstance)} nodes fill it`);
  console.log(`velm.wasm alone in Chromium, block 128, ringing: ${b.bare.toFixed(2)} ns per sample (timer resolution permitting):`);
  console.log(`  about ${Math.floor(1e9 / (b.bare * b.rate))} resonators at ${b.rate} Hz if one worklet node ran them all`);
}
