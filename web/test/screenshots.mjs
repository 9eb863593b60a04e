// Screenshots of the audition page in headless Chromium, for notes and
// reviews (a tool, not a test): node web/test/screenshots.mjs OUT_DIR
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, openPage, writeWav } from './browser.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node web/test/screenshots.mjs OUT_DIR');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), 'velm-shots-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A chord of three plucked-string-like tones, 3 s.
function chordWav(path, rate = 44100) {
  writeWav(path, rate, rate * 3, (i) => {
    const t = i / rate;
    let v = 0;
    for (const hz of [220, 277.18, 329.63]) for (let h = 1; h <= 6; ++h) v += Math.sin(2 * Math.PI * hz * h * t) / (h * h);
    return 0.15 * v * Math.exp(-t);
  });
}

const { browser, close } = await launch();
try {
  const { page } = await openPage(browser);
  await page.setViewport({ width: 1000, height: 900 });
  const set = async (name, value) => {
    await page.click(`#${name}-number`, { count: 3 });
    await page.keyboard.type(String(value));
  };
  const shot = async (name, what) => {
    await page.screenshot({ path: join(out, name), fullPage: true });
    console.log(`${name}: ${what}`);
  };
  await shot('1-opened.png', 'the page as opened, before any sound');
  await page.click('#pluck');
  await sleep(700);
  await shot('2-pluck-k5.png', 'a pluck at k 5, disp 9.9: 440 Hz ringing');
  await set('k', 6.5);
  await set('disp', 9);
  await page.click('input[name="sustain"][value="pulses"]');
  await sleep(1200);
  await shot('3-pulses-k6.5-disp9.png', 'pulse train at k 6.5, disp 9');
  await set('k', 6);
  await set('disp', 9.7);
  await page.click('input[name="sustain"][value="noise"]');
  await sleep(1500);
  await shot('4-noise-k6-disp9.7.png', 'noise through the resonator at k 6, disp 9.7');
  await page.click('input[name="sustain"][value="off"]');
  const wav = join(scratch, 'chord.wav');
  chordWav(wav);
  await set('k', 4.5);
  await set('disp', 8);
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#file')]);
  await chooser.accept([wav]);
  await sleep(1500);
  await shot('5-file-chord.png', 'a picked WAV file (an A minor chord) through the resonator at k 4.5, disp 8');
  await page.select('#rate', '16000');
  await page.waitForFunction(() => document.getElementById('rate-now').textContent === '16000 Hz');
  await set('k', 5);
  await set('disp', 0);
  await page.click('#pluck');
  await sleep(800);
  await shot('6-rate16000-nan.png', 'at 16000 Hz with disp 0: the warning, and the NaN notice');
} finally {
  await close();
  rmSync(scratch, { recursive: true, force: true });
}
