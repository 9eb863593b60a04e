// velm.wasm in Node: loads the built module and renders signals through it
// block by block, as the tests and the benchmark need.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const sourceDir = process.env.VELM_SOURCE_DIR ?? new URL('../..', import.meta.url).pathname;
export const wasmPath = process.env.VELM_WASM ?? join(sourceDir, 'build/wasm32/velm.wasm');

export function loadCore(path = wasmPath) {
  const module = new WebAssembly.Module(readFileSync(path));
  const instance = new WebAssembly.Instance(module, {});
  return instance.exports;
}

// Buffers for `frames` samples of in, k, disp and out in the module's memory,
// with views made after all of them are allocated (an allocation can grow the
// memory, which replaces its ArrayBuffer).
export function allocSignals(core, frames) {
  const bytes = Math.max(frames, 1) * 4;
  const ptr = { in: core.velm_alloc(bytes), k: core.velm_alloc(bytes), disp: core.velm_alloc(bytes), out: core.velm_alloc(bytes) };
  if (!ptr.in || !ptr.k || !ptr.disp || !ptr.out) throw new Error('velm_alloc failed');
  const view = (p) => new Float32Array(core.memory.buffer, p, frames);
  return { ptr, in: view(ptr.in), k: view(ptr.k), disp: view(ptr.disp), out: view(ptr.out) };
}

// One fresh instance at `rate` over the signals in blocks of the given sizes.
// `outInto` names the buffer the output is written to: 'out' (its own) or
// one of the inputs ('in', 'k', 'disp'), which the core must allow.
export function render(core, rate, signals, blocks, outInto = 'out') {
  const frames = signals.in.length;
  const b = allocSignals(core, frames);
  b.in.set(signals.in);
  b.k.set(signals.k);
  b.disp.set(signals.disp);
  const handle = core.velm_new(rate);
  if (!handle) throw new Error(`velm_new(${rate}) refused`);
  const out = b.ptr[outInto];
  let pos = 0;
  for (const len of blocks) {
    core.velm_run(handle, b.ptr.in + 4 * pos, b.ptr.k + 4 * pos, b.ptr.disp + 4 * pos, out + 4 * pos, len);
    pos += len;
  }
  core.velm_delete(handle);
  if (pos !== frames) throw new Error(`blocks cover ${pos} of ${frames} frames`);
  return new Float32Array(core.memory.buffer, out, frames).slice();
}

// A fresh module instance per render keeps the memory from growing across
// the many renders of a test.
export function renderFresh(rate, signals, blocks, outInto = 'out') {
  return render(loadCore(), rate, signals, blocks, outInto);
}

// The golden hash the module library renders (reference/golden_scenarios.h).
export function expectedGoldenHash() {
  const header = readFileSync(join(sourceDir, 'reference/golden_scenarios.h'), 'utf8');
  const m = /kExpectedHash = 0x([0-9A-Fa-f]{16})ull/.exec(header);
  if (!m) throw new Error('no kExpectedHash in reference/golden_scenarios.h');
  return m[1].toLowerCase();
}

// The comparison matrix as Module.so renders it (tests/lv2/golden/matrix).
export function matrixManifestText() {
  return readFileSync(join(sourceDir, 'tests/lv2/golden/matrix/manifest.txt'), 'utf8');
}

// Lines of a test data file of the C++ tests, split into fields; comments
// (#) and blank lines left out.
function dataLines(relative) {
  return readFileSync(join(sourceDir, relative), 'utf8').split('\n')
    .filter((line) => line.trim() && !line.startsWith('#'))
    .map((line) => line.trim().split(/\s+/));
}

// The display values and their samples as the C++ rule gives them
// (tests/unit/display_units_cases.txt): {text, typed, held} with the samples'
// bits, typed from the double itself, held from its 32-bit float.
export function displayUnitsCases() {
  return dataLines('tests/unit/display_units_cases.txt')
    .map(([text, typed, held]) => ({ text, typed: Number(typed), held: Number(held) }));
}

// Saw waves and what the C++ measurement makes of them
// (tests/host/ringing_stretch_cases.txt), each value the same double.
export function ringingStretchCases() {
  return dataLines('tests/host/ringing_stretch_cases.txt').map((f) => {
    const [frames, period, rate, centre, frequency, swing] = f.map(Number);
    return { frames, period, rate, centre, frequency, swing };
  });
}

// Sample i of such a saw: r32((i mod period) / period - 0.25), as the C++ test makes it.
export function saw(frames, period) {
  const x = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) x[i] = (i % period) / period - 0.25;
  return x;
}

// A float's bits.
export function floatBits(value) {
  return new Uint32Array(new Float32Array([value]).buffer)[0];
}
