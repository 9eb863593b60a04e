// velm.wasm against the module library: the golden render and the whole
// comparison matrix, bit for bit, at every block split and with the output
// written over each input; its conversion of display values and its
// measurement against the C++ ones, to the bit; and its exports' handling of
// hostile arguments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  goldenHash, blockLengths, matrixSignals, matrixBlocks, matrixInputHash, outputHash,
  matrixCaseName, matrixRates, matrixSplits, matrixControls, parseManifest,
} from './signals.mjs';
import {
  loadCore, allocSignals, render, renderFresh, expectedGoldenHash, matrixManifestText,
  displayUnitsCases, ringingStretchCases, saw, floatBits,
} from './core.mjs';

// Block sizes for a whole render: fixed ones, and the whole length at once.
const fixed = (size) => (sc) => {
  const n = size === 'all' ? sc.length : size;
  const blocks = [];
  for (let pos = 0; pos < sc.length; pos += n) blocks.push(Math.min(n, sc.length - pos));
  return blocks;
};

test('the golden render gives the module library\'s hash at every block split', async () => {
  const expected = expectedGoldenHash();
  const splits = [
    ['the scenarios\' own patterns', blockLengths],
    ['1', fixed(1)],
    ['13', fixed(13)],
    ['128 (an AudioWorklet\'s render quantum)', fixed(128)],
    ['the whole length', fixed('all')],
  ];
  for (const [name, blocksOf] of splits) {
    // The hash always folds in the scenario's own block lengths; only the
    // calls differ.
    const hash = await goldenHash((sc, inp, k, disp) =>
      renderFresh(sc.rate, { in: inp, k, disp }, blocksOf(sc)));
    assert.equal(hash, expected, `split ${name}`);
  }
});

test('the golden render with the output written over each input', async () => {
  const expected = expectedGoldenHash();
  for (const into of ['in', 'k', 'disp']) {
    const hash = await goldenHash((sc, inp, k, disp, blocks) =>
      renderFresh(sc.rate, { in: inp, k, disp }, blocks, into));
    assert.equal(hash, expected, `out = ${into}`);
  }
});

test('the comparison matrix: every case as Module.so renders it', () => {
  const manifest = parseManifest(matrixManifestText());
  assert.equal(manifest.size, 100, 'the manifest lists the 100 cases');
  let checked = 0;
  for (const control of matrixControls) {
    const signals = matrixSignals(control);
    for (const rate of matrixRates) {
      for (const split of matrixSplits) {
        const name = matrixCaseName(rate, split, control);
        const golden = manifest.get(name);
        assert.ok(golden, `${name} is in the manifest`);
        assert.equal(matrixInputHash(rate, signals), golden.input, `${name}: the same inputs`);
        const out = renderFresh(rate, signals, matrixBlocks(split));
        assert.equal(outputHash(out), golden.output, `${name}: the same output`);
        ++checked;
      }
    }
  }
  assert.equal(checked, 100);
});

test('velm_new refuses the rates the LV2 plug-in refuses', () => {
  const core = loadCore();
  for (const rate of [0, -0, -44100, NaN, Infinity, -Infinity]) assert.equal(core.velm_new(rate), 0, `rate ${rate}`);
  for (const rate of [44100, 1e-30, 3.4e38, 1]) {
    const h = core.velm_new(rate);
    assert.ok(h > 0, `rate ${rate}`);
    core.velm_delete(h);
  }
});

test('instances are independent, slots are reused, and run out cleanly', () => {
  const core = loadCore();
  const handles = [];
  for (let h; (h = core.velm_new(44100)); ) handles.push(h);
  assert.ok(handles.length >= 64, `${handles.length} instances`);
  assert.equal(new Set(handles).size, handles.length);
  core.velm_delete(handles[5]);
  assert.equal(core.velm_new(48000), handles[5], 'a deleted slot is reused');
  for (const h of handles) core.velm_delete(h);

  // Two instances interleaved render what each renders alone.
  const s = matrixSignals('moving', 2000);
  const alone = render(loadCore(), 44100, s, [2000]);
  const b = allocSignals(core, 2000);
  b.in.set(s.in); b.k.set(s.k); b.disp.set(s.disp);
  const outB = core.velm_alloc(2000 * 4);
  const h1 = core.velm_new(44100), h2 = core.velm_new(44100);
  for (let pos = 0; pos < 2000; pos += 100) {
    core.velm_run(h1, b.ptr.in + 4 * pos, b.ptr.k + 4 * pos, b.ptr.disp + 4 * pos, b.ptr.out + 4 * pos, 100);
    core.velm_run(h2, b.ptr.in + 4 * pos, b.ptr.k + 4 * pos, b.ptr.disp + 4 * pos, outB + 4 * pos, 100);
  }
  assert.deepEqual(new Float32Array(core.memory.buffer, b.ptr.out, 2000), alone);
  assert.deepEqual(new Float32Array(core.memory.buffer, outB, 2000), alone);
});

test('hostile arguments: nothing is written, nothing traps', () => {
  const core = loadCore();
  const b = allocSignals(core, 64);
  b.in.fill(0.5); b.k.fill(0.5); b.disp.fill(1);
  b.out.fill(7);
  const h = core.velm_new(44100);
  const memoryBytes = core.memory.buffer.byteLength;
  const p = b.ptr;
  const cases = [
    ['unknown handle', [h + 1, p.in, p.k, p.disp, p.out, 64]],
    ['handle 0', [0, p.in, p.k, p.disp, p.out, 64]],
    ['negative handle', [-1, p.in, p.k, p.disp, p.out, 64]],
    ['deleted handle', [-2, p.in, p.k, p.disp, p.out, 64]],
    ['zero frames', [h, p.in, p.k, p.disp, p.out, 0]],
    ['negative frames', [h, p.in, p.k, p.disp, p.out, -5]],
    ['out past the memory', [h, p.in, p.k, p.disp, memoryBytes - 8, 64]],
    ['in past the memory', [h, memoryBytes - 8, p.k, p.disp, p.out, 64]],
    ['k at address 0 (the module\'s own data)', [h, p.in, 0, p.disp, p.out, 64]],
    ['disp at a negative address', [h, p.in, p.k, -64, p.out, 64]],
    ['frames beyond the memory', [h, p.in, p.k, p.disp, p.out, 0x7fffffff]],
  ];
  const gone = core.velm_new(44100);
  core.velm_delete(gone);
  for (const [name, args] of cases) {
    if (name === 'deleted handle') args[0] = gone;
    assert.doesNotThrow(() => core.velm_run(...args), name);
    assert.ok(new Float32Array(core.memory.buffer, p.out, 64).every((v) => v === 7), `${name}: out untouched`);
  }
  assert.doesNotThrow(() => { core.velm_delete(0); core.velm_delete(12345); core.velm_delete(h); core.velm_delete(h); });
  for (const bytes of [0, -4, -0x80000000]) assert.equal(core.velm_alloc(bytes), 0, `velm_alloc(${bytes})`);
  assert.equal(core.velm_alloc(0x7fffffff), 0, 'velm_alloc of 2 GiB fails, not traps');
  const later = core.velm_alloc(16);
  assert.ok(later > 0 && later % 16 === 0, 'the heap still works after a refused allocation');
});

test('velm_run allocates nothing: the memory does not grow while rendering', () => {
  const core = loadCore();
  const b = allocSignals(core, 4096);
  b.in.fill(0.25); b.k.fill(0.6); b.disp.fill(0.99);
  const before = core.memory.buffer.byteLength;
  const h = core.velm_new(48000);
  for (let i = 0; i < 50; ++i) core.velm_run(h, b.ptr.in, b.ptr.k, b.ptr.disp, b.ptr.out, 4096);
  assert.equal(core.memory.buffer.byteLength, before);
  assert.ok(new Float32Array(core.memory.buffer, b.ptr.out, 4096).some((v) => v !== 0), 'it rendered');
});

test('velm_display_to_sample gives the C++ rule\'s samples, awkward values included', () => {
  const core = loadCore();
  const cases = displayUnitsCases();
  assert.ok(cases.length >= 10, `${cases.length} cases`);
  for (const c of cases) {
    const display = Number(c.text);
    const hex = (bits) => `0x${bits.toString(16).padStart(8, '0')}`;
    assert.equal(hex(floatBits(core.velm_display_to_sample(display))), hex(c.typed), `${c.text} as typed`);
    assert.equal(hex(floatBits(core.velm_display_to_sample(Math.fround(display)))), hex(c.held),
                 `${c.text} held as a 32-bit float`);
  }
});

test('velm_measure measures as the host\'s tools do, to the bit', () => {
  const core = loadCore();
  const result = core.velm_alloc(3 * 8);
  const cases = ringingStretchCases();
  assert.ok(cases.length >= 4, `${cases.length} cases`);
  for (const c of cases) {
    const ptr = core.velm_alloc(c.frames * 4);
    new Float32Array(core.memory.buffer, ptr, c.frames).set(saw(c.frames, c.period));
    core.velm_measure(ptr, c.frames, c.rate, result);
    const [centre, frequency, swing] = new Float64Array(core.memory.buffer, result, 3);
    const name = `saw of ${c.period} over ${c.frames} samples at ${c.rate} Hz`;
    assert.equal(centre, c.centre, `${name}: level`);
    assert.equal(frequency, c.frequency, `${name}: frequency`);
    assert.equal(swing, c.swing, `${name}: swing`);
  }
});

test('velm_measure: a NaN sample, silence and hostile arguments', () => {
  const core = loadCore();
  const n = 4410;
  const result = core.velm_alloc(3 * 8);
  const ptr = core.velm_alloc(n * 4);
  const measure = (samples, frames = n, at = result) => {
    new Float32Array(core.memory.buffer, ptr, n).set(samples);
    new Float64Array(core.memory.buffer, result, 3).fill(7);
    core.velm_measure(ptr, frames, 44100, at);
    return [...new Float64Array(core.memory.buffer, result, 3)];
  };
  const ring = saw(n, 100);
  assert.deepEqual(measure(new Float32Array(n)), [0, 0, 0], 'silence: no pitch, no swing');
  const withNaN = ring.slice();
  withNaN[1000] = NaN;
  const [level, frequency, swing] = measure(withNaN);
  assert.ok(Number.isNaN(level), 'a NaN sample makes the level NaN');
  assert.equal(frequency, 0);
  assert.equal(swing, 0);
  const untouched = [7, 7, 7];
  const memoryBytes = core.memory.buffer.byteLength;
  assert.deepEqual(measure(ring, 0), untouched, 'zero frames');
  assert.deepEqual(measure(ring, -1), untouched, 'negative frames');
  assert.deepEqual(measure(ring, 0x7fffffff), untouched, 'frames beyond the memory');
  for (const [name, at] of [['result at address 0 (the module\'s own data)', 0],
                            ['result past the memory', memoryBytes - 8], ['result at a negative address', -64]])
    assert.deepEqual(measure(ring, n, at), untouched, name);
  assert.equal(core.memory.buffer.byteLength, memoryBytes, 'it allocates nothing');
});
