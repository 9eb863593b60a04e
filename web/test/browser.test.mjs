// The audition page in Debian's Chromium (headless, over its DevTools pipe), opened
// from its file as a user opens it from the unzipped package: its own
// worklet renders the golden render with the module library's hash in an
// OfflineAudioContext, and in its live audio context every control, every
// input and a picked WAV file change what comes out. VELM_PAGE names the
// page (the build's, or the release package's); VELM_EXPECT_HELP=1 also
// requires the help page beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launch, openPage, pagePath, writeWav } from './browser.mjs';
import { displayUnitsCases, expectedGoldenHash } from './core.mjs';

let chromium, page, errors, requests, scratch;

before(async () => {
  assert.ok(existsSync(pagePath), `the page ${pagePath} exists`);
  chromium = await launch();
  ({ page, errors, requests } = await openPage(chromium.browser));
  scratch = mkdtempSync(join(tmpdir(), 'velm-page-test-'));
});

after(async () => {
  await chromium?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// ---------------------------------------------------------------- helpers

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const text = (selector) => page.$eval(selector, (el) => el.textContent);
const visible = (selector) => page.$eval(selector, (el) => !el.hidden);

// Types a value into a control's number field, as a user does.
async function setControl(name, value) {
  await page.click(`#${name}-number`, { count: 3 });
  await page.keyboard.type(String(value));
}

// The worklet's next report after `count` reports that satisfies `accept`.
async function reportAfter(count, accept = () => true, timeout = 10000) {
  const handle = await page.waitForFunction(
    (n, acceptText) => {
      const live = window.velmAudition.live;
      const ok = new Function('r', `return (${acceptText})(r);`);
      return live.reports > n && ok(live.lastReport) ? live.lastReport : null;
    },
    { timeout, polling: 50 },
    count,
    accept.toString(),
  );
  return handle.jsonValue();
}

const reports = () => page.evaluate(() => window.velmAudition.live.reports);

// The pitch of a pluck at the current controls, once measured with `k`.
async function pluckPitch(k) {
  const n = await reports();
  await page.click('#pluck');
  return reportAfter(n, new Function('r', `return r.k === ${k} && r.hz !== null;`));
}

// The largest output over the reports of the next `ms` milliseconds.
// On a loaded machine the audio thread may fall behind the clock, so this
// waits for a report after the interval rather than trusting one came.
async function peakOver(ms) {
  const n = await reports();
  await sleep(ms);
  await page.waitForFunction((count) => window.velmAudition.live.reports > count,
                             { timeout: 10000, polling: 50 }, n)
    .catch(() => assert.fail('the worklet kept reporting'));
  return page.evaluate(() => window.velmAudition.live.lastReport.peak);
}

// Starts the resonator afresh and waits for a silent report. A pluck into a
// resonator that still rings (at "disp" 9.9 it hardly loses anything) adds to
// that ring or cancels it, by the phase at which the click happens to land.
async function startAtRest() {
  const n = await reports();
  await page.click('#restart');
  await reportAfter(n, (r) => r.peak < 1e-4);
}

async function pickFile(path) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#file')]);
  await chooser.accept([path]);
}

// ---------------------------------------------------------------- tests

test('the page\'s worklet renders the golden render with the module library\'s hash', async () => {
  const source = readFileSync(new URL('./signals.mjs', import.meta.url), 'utf8');
  await page.addScriptTag({ type: 'module', content: `${source}\nwindow.velmSignals = { goldenHash };` });
  await page.waitForFunction(() => window.velmSignals);
  // Each scenario in an OfflineAudioContext at its own rate: "in" into the
  // node's audio input, "k" and "disp" into its signal inputs.
  const hash = await page.evaluate(() => window.velmSignals.goldenHash((sc, inp, k, disp) =>
    window.velmAudition.renderOffline({ rate: sc.rate, length: sc.length, input: inp, k, disp })));
  assert.equal(hash, expectedGoldenHash());
});

test('the page shows and plays the samples of the C++ rule, awkward values too', async () => {
  await page.evaluate(() => window.velmAudition.pageCoreReady);
  // What the page shows for each display value: the C++ rule's sample of
  // the value as its parameter holds it (a 32-bit float).
  const cases = displayUnitsCases();
  const shown = await page.evaluate((texts) => texts.map((t) => {
    const signal = window.velmAudition.signalOf(Number(t));
    return new Uint32Array(new Float32Array([signal]).buffer)[0];
  }), cases.map((c) => c.text));
  cases.forEach((c, i) => assert.equal(shown[i], c.held, `${c.text}: the signal shown`));

  // And the worklet plays it: a pluck with "k" as the parameter renders
  // the same bits as with "k" fed as that signal.
  for (const c of cases.filter((x) => ['0.1', '3.3', '7.77', '9.9'].includes(x.text))) {
    const same = await page.evaluate(async (text, held) => {
      const a = window.velmAudition;
      const signal = new Float32Array(new Uint32Array([held]).buffer)[0];
      const render = (k) => a.renderOffline({ rate: 44100, length: 4096, input: 'pluck', k, disp: 9.9 });
      const byParameter = await render(Number(text));
      const bySignal = await render(new Float32Array(4096).fill(signal));
      const bits = (x) => new Uint32Array(x.buffer, x.byteOffset, x.length);
      const p = bits(byParameter), q = bits(bySignal);
      return p.length === q.length && p.every((v, i) => v === q[i]) && q.some((v) => v !== 0);
    }, c.text, c.held);
    assert.ok(same, `k ${c.text}: the parameter plays the sample shown`);
  }
  // The field itself, as a user types it.
  await setControl('k', 3.3);
  assert.equal(await text('#k-signal'), 'signal 0.33');
  await setControl('k', 5);
});

test('k sets the pitch: 5 rings near 440 Hz, each step of 1 doubles it', async () => {
  await setControl('disp', 9.9);
  const at5 = await pluckPitch(5);
  assert.ok(at5.hz > 420 && at5.hz < 460, `k 5: ${at5.hz} Hz`);
  assert.equal(await text('#pitch-k'), '5.00');
  assert.match(await text('#pitch'), /^4[2-5]\d\.\d Hz$/);
  await setControl('k', 6);
  const at6 = await pluckPitch(6);
  assert.ok(Math.abs(at6.hz / at5.hz - 2) < 0.04, `k 6: ${at6.hz} Hz against ${at5.hz} Hz`);
  assert.equal(await text('#pitch-k'), '6.00');
  await setControl('k', 5);
});

test('disp sets how long a pluck rings', async () => {
  await setControl('disp', 9.9);
  await startAtRest();
  await pluckPitch(5);
  const ringing = await peakOver(600);
  await setControl('disp', 5);
  await pluckPitch(5).catch(() => {}); // too short to give a pitch, perhaps
  const damped = await peakOver(600);
  assert.ok(ringing > 0.2, `disp 9.9: still ringing at ${ringing}`);
  assert.ok(damped < 1e-3, `disp 5: died away to ${damped}`);
});

test('the sustained inputs: a pulse train, noise, and off', async () => {
  await setControl('disp', 8);
  await page.click('input[name="sustain"][value="pulses"]');
  await sleep(300);
  const pulses = [await peakOver(300), await peakOver(300), await peakOver(300)];
  assert.ok(pulses.every((p) => p > 0.05), `pulse train: ${pulses}`);
  const pitch = await reportAfter(await reports(), (r) => r.hz !== null);
  assert.ok(pitch.hz > 420 && pitch.hz < 460, `the pulses ring at k 5: ${pitch.hz} Hz`);

  await page.click('input[name="sustain"][value="noise"]');
  await sleep(300);
  const noise = [await peakOver(300), await peakOver(300)];
  assert.ok(noise.every((p) => p > 0.01), `noise: ${noise}`);

  await page.click('input[name="sustain"][value="off"]');
  await reportAfter(await reports(), (r) => r.peak < 1e-4, 5000); // off: silent
});

test('a picked WAV file is decoded in the browser and played through the resonator', async () => {
  await setControl('disp', 8);
  const wav = join(scratch, 'sine.wav');
  writeWav(wav, 44100, 1.5 * 44100, (i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100));
  await pickFile(wav);
  await page.waitForFunction(() => /sine\.wav: 1\.50 s, 1 channel/.test(document.getElementById('file-status').textContent));
  const playing = await peakOver(400);
  assert.ok(playing > 0.05, `while the file plays: ${playing}`);
  // The file lasts 1.5 s; the ring and the meter's running mean then die away.
  await reportAfter(await reports(), (r) => r.peak < 1e-4, 5000);

  // Not audio: the page says so and goes on working.
  const junk = join(scratch, 'not-audio.wav');
  writeFileSync(junk, 'RIFF this is not a sound file');
  await pickFile(junk);
  await page.waitForFunction(() => /cannot decode/.test(document.getElementById('file-status').textContent));
  assert.ok((await pluckPitch(5)).hz > 0, 'plucks still ring');
});

test('a rate that makes the motion grow plays with the warning, not in silence', async () => {
  assert.equal(await visible('#rate-warning'), false);
  await page.select('#rate', '16000');
  await page.waitForFunction(() => document.getElementById('rate-now').textContent === '16000 Hz');
  assert.equal(await visible('#rate-warning'), true);
  assert.match(await text('#rate-warning'), /motion can grow/);

  // Fully undamped ("disp" 0) at 16000 Hz: the motion grows until NaN.
  await setControl('disp', 0);
  const n = await reports();
  await page.click('#pluck');
  await reportAfter(n, (r) => r.nan);
  await page.waitForFunction(() => !document.getElementById('nan-warning').hidden);
  assert.equal(await text('#pitch'), 'NaN');

  // It stays NaN until the resonator starts again.
  await setControl('disp', 9.9);
  await reportAfter(await reports(), (r) => r.nan && r.disp > 9);
  await page.click('#restart');
  const ring = await pluckPitch(5);
  assert.ok(ring.hz > 420 && ring.hz < 460, `after the restart: ${ring.hz} Hz`);
  assert.equal(await visible('#nan-warning'), false);

  await page.select('#rate', '48000');
  await page.waitForFunction(() => document.getElementById('rate-now').textContent === '48000 Hz');
  assert.equal(await visible('#rate-warning'), false);
});

test('the page asks for nothing but itself and reports no error', async () => {
  assert.deepEqual(errors, []);
  const outside = requests.filter((url) => !/^(file|data|blob):/.test(url));
  assert.deepEqual(outside, [], 'no request leaves the computer');
  if (process.env.VELM_EXPECT_HELP === '1') {
    const href = await page.$eval('a[href="help.html"]', (a) => a.getAttribute('href'));
    assert.ok(existsSync(join(dirname(pagePath), href)), 'the help page it links to is beside it');
  }
});
