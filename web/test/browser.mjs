// Debian's Chromium, headless, driven over its DevTools pipe (cdp.mjs): the
// launch every browser test and the page's benchmark and screenshots share.
// Works as root in a chroot (no sandbox) with a small /dev/shm, and never
// reaches the network on its own.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './cdp.mjs';
import { sourceDir } from './core.mjs';

export const chromiumPath = process.env.VELM_CHROMIUM ?? '/usr/bin/chromium';
export const pagePath = process.env.VELM_PAGE ?? join(sourceDir, 'build/wasm32/velm.html');

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'velm-chromium-'));
  const browser = await launchChromium(chromiumPath, [
    `--user-data-dir=${profile}`,
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage', '--disable-default-apps', '--disable-extensions',
    '--disable-hang-monitor', '--disable-popup-blocking', '--password-store=basic',
    '--use-mock-keychain', '--hide-scrollbars', '--mute-audio', '--force-color-profile=srgb',
    // The page's real-time context runs in a background tab too.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
  ]);
  const close = async () => {
    await browser.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Opens the page from its file (file://), failing on any error it reports.
export async function openPage(browser, path = pagePath) {
  const page = await browser.newPage();
  const errors = [];
  const requests = []; // every URL the page asked for
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(pathToFileURL(path).href);
  return { page, errors, requests };
}

// A 16-bit PCM mono WAV of `frames` samples, sample(i) in -1..1: a file for
// the page's file chooser.
export function writeWav(path, rate, frames, sample) {
  const data = Buffer.alloc(44 + 2 * frames);
  data.write('RIFF', 0); data.writeUInt32LE(36 + 2 * frames, 4); data.write('WAVE', 8);
  data.write('fmt ', 12); data.writeUInt32LE(16, 16); data.writeUInt16LE(1, 20); data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24); data.writeUInt32LE(2 * rate, 28); data.writeUInt16LE(2, 32); data.writeUInt16LE(16, 34);
  data.write('data', 36); data.writeUInt32LE(2 * frames, 40);
  for (let i = 0; i < frames; ++i) data.writeInt16LE(Math.round(32767 * Math.max(-1, Math.min(1, sample(i)))), 44 + 2 * i);
  writeFileSync(path, data);
}
