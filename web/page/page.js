// The audition page: the resonator (velm.wasm, embedded) in an AudioWorklet
// at the audio context's own rate, its controls in display units as the
// module's hosts show them, three ways to excite it and a sound file of the
// user's, and a live picture of what comes out.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  // ------------------------------------------------------------ the resonator

  let wasm = null;
  function wasmBytes() {
    if (!wasm) {
      const hex = $('velm-wasm').textContent.replace(/\s+/g, '');
      wasm = new Uint8Array(hex.length / 2);
      for (let i = 0; i < wasm.length; ++i) wasm[i] = parseInt(hex.substr(2 * i, 2), 16);
    }
    return wasm;
  }

  // The worklet's code from the page itself, so that nothing is fetched:
  // the page works opened from a folder (file://) without a server. A data:
  // URL, as a page opened from a file may not load a blob: URL's module.
  let workletUrl = null;
  function workletURL() {
    if (!workletUrl)
      workletUrl = `data:text/javascript;charset=utf-8,${encodeURIComponent($('velm-worklet').textContent)}`;
    return workletUrl;
  }

  // velm.wasm in the page too, for the conversion its controls show: the
  // module's own rule (velm_display_to_sample), the worklet's, not a copy.
  let pageCore = null;
  const pageCoreReady = WebAssembly.instantiate(wasmBytes(), {}).then(({ instance }) => {
    pageCore = instance.exports;
  });

  // The sample the module gets for a control at `display`: the parameter
  // holds it as a 32-bit float (an AudioParam, as an LV2 control port), and
  // the worklet turns that float into the sample by the module's rule.
  const signalOf = (display) => pageCore.velm_display_to_sample(Math.fround(display));

  const loaded = new WeakMap(); // context -> promise of its worklet module
  // A resonator node in `ctx` (see worklet.js for its inputs and parameters).
  async function createVelmNode(ctx, params = {}) {
    if (!loaded.has(ctx)) loaded.set(ctx, ctx.audioWorklet.addModule(workletURL()));
    await loaded.get(ctx);
    return new AudioWorkletNode(ctx, 'velm', {
      numberOfInputs: 3,
      numberOfOutputs: 1,
      outputChannelCount: [1],
      // Each input is mono: a stereo file is mixed down, a mono signal passes as it is.
      channelCount: 1,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      parameterData: params,
      processorOptions: { wasm: wasmBytes() },
    });
  }

  // ------------------------------------------------------------ excitations

  const kPulseSeconds = 0.001; // a pluck: the anchor pushed by 0.5 for 1 ms
  const kPulseLevel = 0.5;
  const kPulsesPerSecond = 8;
  const kNoiseLevel = 0.25;

  function pulseBuffer(ctx, seconds, every) {
    const frames = Math.max(1, Math.round(seconds * ctx.sampleRate));
    const buffer = ctx.createBuffer(1, frames, ctx.sampleRate);
    const data = buffer.getChannelData(0);
    const width = Math.max(1, Math.round(kPulseSeconds * ctx.sampleRate));
    const period = every ? Math.round(ctx.sampleRate / every) : frames;
    for (let start = 0; start < frames; start += period)
      data.fill(kPulseLevel, start, Math.min(frames, start + width));
    return buffer;
  }

  function noiseBuffer(ctx, seconds) {
    const buffer = ctx.createBuffer(1, Math.round(seconds * ctx.sampleRate), ctx.sampleRate);
    const data = buffer.getChannelData(0);
    let s = 0x2545f491; // a fixed seed: the same noise every time
    for (let i = 0; i < data.length; ++i) {
      s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
      data[i] = kNoiseLevel * ((s >>> 0) / 2147483648 - 1);
    }
    return buffer;
  }

  // The buffer an excitation plays: 'pluck' (once), 'pulses' or 'noise' (looped).
  function excitation(ctx, kind) {
    if (kind === 'pluck') return pulseBuffer(ctx, kPulseSeconds, 0);
    if (kind === 'pulses') return pulseBuffer(ctx, 1, kPulsesPerSecond);
    if (kind === 'noise') return noiseBuffer(ctx, 2);
    throw new Error(`unknown excitation ${kind}`);
  }

  // ------------------------------------------------------------ offline renders

  // Renders `length` samples at `rate` through the page's worklet in an
  // OfflineAudioContext. `input`, `k` and `disp` are each a Float32Array of
  // signal samples (fed to the node's inputs), or for k and disp a number in
  // display units (the parameter); `input` may also be an AudioBuffer or an
  // excitation's name. `instances` > 1 runs that many nodes side by side
  // (the benchmark). Returns the first node's output.
  async function renderOffline({ rate, length, input = null, k = 5, disp = 0.5, instances = 1 }) {
    const ctx = new OfflineAudioContext(1, length, rate);
    const feed = (data, node, index) => {
      const source = ctx.createBufferSource();
      if (data instanceof AudioBuffer) {
        source.buffer = data;
      } else {
        source.buffer = ctx.createBuffer(1, data.length, rate);
        source.buffer.copyToChannel(data, 0);
      }
      source.connect(node, 0, index);
      source.start(0);
    };
    const params = {};
    if (typeof k === 'number') params.k = k;
    if (typeof disp === 'number') params.disp = disp;
    let first = null;
    for (let i = 0; i < instances; ++i) {
      const node = await createVelmNode(ctx, params);
      if (input) feed(typeof input === 'string' ? excitation(ctx, input) : input, node, 0);
      if (typeof k !== 'number') feed(k, node, 1);
      if (typeof disp !== 'number') feed(disp, node, 2);
      node.connect(ctx.destination);
      if (!first) first = node;
    }
    const rendered = await ctx.startRendering();
    return rendered.getChannelData(0);
  }

  // ------------------------------------------------------------ the live page

  const live = {
    ctx: null,
    node: null,
    analyser: null,
    gain: null,
    sustained: null, // the looping source of the sustained mode
    file: null, // the decoded sound file
    fileSource: null,
    starting: null,
    lastReport: null,
    reports: 0, // how many reports have come
  };

  const noteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  function noteName(hz) {
    const n = Math.round(12 * Math.log2(hz / 440) + 69);
    return noteNames[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }

  const controlValue = (name) => Number($(`${name}-number`).value);

  function showSignal(name) {
    if (!pageCore) return; // shown once velm.wasm is ready (init)
    const signal = signalOf(controlValue(name));
    $(`${name}-signal`).textContent = `signal ${Number(signal.toPrecision(6))}`;
  }

  function setControl(name, value, from) {
    if (!Number.isFinite(value)) return;
    value = Math.min(10, Math.max(0, value));
    if (from !== 'range') $(`${name}-range`).value = value;
    if (from !== 'number') $(`${name}-number`).value = value;
    showSignal(name);
    if (live.node) live.node.parameters.get(name).setValueAtTime(value, live.ctx.currentTime);
  }

  function showReport(r) {
    live.lastReport = r;
    live.reports += 1;
    if (r.k === null) return;
    $('pitch-k').textContent = r.k.toFixed(2);
    if (r.nan) {
      $('pitch').textContent = 'NaN';
      $('pitch-note').textContent = '';
    } else if (r.hz === null) {
      $('pitch').textContent = r.peak < 1e-4 ? 'silent' : 'no steady pitch';
      $('pitch-note').textContent = '';
    } else {
      $('pitch').textContent = `${r.hz.toFixed(1)} Hz`;
      $('pitch-note').textContent = noteName(r.hz);
    }
    $('nan-warning').hidden = !r.nan;
  }

  function showRate(rate) {
    $('rate-now').textContent = `${rate} Hz`;
    $('rate-warning-rate').textContent = `${rate} Hz`;
    // Below 44100 Hz the resonator's damping share can turn negative, and
    // below 22050 Hz fall under -1: the motion can grow (help page, "Where
    // the motion grows"). It is played as it is, with the warning.
    $('rate-warning').hidden = !(rate < 44100);
  }

  async function startContext() {
    const choice = $('rate').value;
    const options = { latencyHint: 'interactive' };
    if (choice !== 'device') options.sampleRate = Number(choice);
    const ctx = new AudioContext(options);
    const node = await createVelmNode(ctx, { k: controlValue('k'), disp: controlValue('disp') });
    const analyser = new AnalyserNode(ctx, { fftSize: 8192, smoothingTimeConstant: 0.6 });
    const gain = new GainNode(ctx, { gain: Number($('volume').value) });
    node.connect(analyser);
    node.connect(gain).connect(ctx.destination);
    node.port.onmessage = (e) => {
      if (e.data.type === 'measure') showReport(e.data);
      if (e.data.type === 'refused') $('status').textContent = `The module refuses the rate ${e.data.rate} Hz.`;
    };
    Object.assign(live, { ctx, node, analyser, gain });
    showRate(ctx.sampleRate);
    await ctx.resume();
    $('status').textContent = `Running at ${ctx.sampleRate} Hz.`;
    const mode = document.querySelector('input[name="sustain"]:checked').value;
    if (mode !== 'off') setSustained(mode);
  }

  // The audio context starts with the first click (browsers allow sound only then).
  function ensureContext() {
    if (!live.starting) live.starting = startContext().catch((e) => {
      $('status').textContent = `Cannot start the audio: ${e.message}`;
      live.starting = null;
      throw e;
    });
    return live.starting;
  }

  async function restartContext() {
    if (!live.starting) return;
    await live.starting.catch(() => {});
    stopFile();
    if (live.ctx) await live.ctx.close();
    Object.assign(live, { ctx: null, node: null, analyser: null, gain: null, sustained: null, starting: null });
    await ensureContext();
  }

  function play(buffer, loop) {
    const source = new AudioBufferSourceNode(live.ctx, { buffer, loop });
    source.connect(live.node, 0, 0);
    source.start();
    return source;
  }

  async function pluck() {
    await ensureContext();
    play(excitation(live.ctx, 'pluck'), false);
  }

  function setSustained(mode) {
    if (live.sustained) {
      live.sustained.stop();
      live.sustained.disconnect();
      live.sustained = null;
    }
    if (mode !== 'off' && live.ctx) live.sustained = play(excitation(live.ctx, mode), true);
  }

  async function loadFile(file) {
    await ensureContext();
    $('file-status').textContent = `Decoding ${file.name} ...`;
    try {
      // Read and decoded here, in the browser; the file goes nowhere.
      live.file = await live.ctx.decodeAudioData(await file.arrayBuffer());
      $('file-status').textContent = `${file.name}: ${live.file.duration.toFixed(2)} s, ${live.file.numberOfChannels} channel(s), ${live.file.sampleRate} Hz`;
      $('file-play').disabled = false;
      playFile();
    } catch (e) {
      live.file = null;
      $('file-play').disabled = true;
      $('file-status').textContent = `${file.name}: the browser cannot decode it (${e.message || e}).`;
    }
  }

  function playFile() {
    if (!live.file || !live.ctx) return;
    stopFile();
    live.fileSource = play(live.file, false);
    $('file-stop').disabled = false;
    live.fileSource.onended = () => { $('file-stop').disabled = true; };
  }

  function stopFile() {
    if (live.fileSource) {
      live.fileSource.stop();
      live.fileSource.disconnect();
      live.fileSource = null;
    }
  }

  // ------------------------------------------------------------ pictures

  const wave = new Float32Array(8192);
  let spectrum = new Float32Array(4096);

  function drawWave(canvas) {
    const g = canvas.getContext('2d');
    const w = canvas.width, h = canvas.height;
    g.fillStyle = '#10151c';
    g.fillRect(0, 0, w, h);
    g.strokeStyle = '#2b3642';
    g.lineWidth = 1;
    for (const v of [-2, -1, 0, 1, 2]) {
      const y = h / 2 - (v / 2.2) * (h / 2);
      g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke();
      g.fillStyle = '#6d7d8e';
      g.fillText(String(v), 4, y - 2);
    }
    if (!live.analyser) return;
    live.analyser.getFloatTimeDomainData(wave);
    // Start at an upward crossing so that a steady ring stands still.
    const span = Math.min(wave.length / 2, Math.round(live.ctx.sampleRate * 0.02));
    let start = 0;
    for (let i = 1; i < wave.length - span; ++i)
      if (wave[i - 1] < 0 && wave[i] >= 0) { start = i; break; }
    g.strokeStyle = '#7fd1ff';
    g.lineWidth = 1.5;
    g.beginPath();
    for (let x = 0; x < w; ++x) {
      const v = wave[start + Math.floor((x / w) * span)];
      const y = h / 2 - ((Number.isFinite(v) ? Math.max(-2.2, Math.min(2.2, v)) : 0) / 2.2) * (h / 2);
      if (x === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
    g.fillStyle = '#9fb0c0';
    g.fillText(`output, ${(span / live.ctx.sampleRate * 1000).toFixed(0)} ms`, w - 110, 12);
  }

  function drawSpectrum(canvas) {
    const g = canvas.getContext('2d');
    const w = canvas.width, h = canvas.height;
    g.fillStyle = '#10151c';
    g.fillRect(0, 0, w, h);
    const nyquist = live.ctx ? live.ctx.sampleRate / 2 : 22050;
    const lo = 20, top = 12, bottom = h - 14;
    const xOf = (hz) => (Math.log(hz / lo) / Math.log(nyquist / lo)) * w;
    const yOf = (db) => top + ((0 - db) / 120) * (bottom - top);
    g.lineWidth = 1;
    g.font = '10px sans-serif';
    for (const hz of [50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
      if (hz >= nyquist || xOf(hz) > w - 24) continue; // no label cut at the edge
      g.strokeStyle = '#2b3642';
      g.beginPath(); g.moveTo(xOf(hz), top); g.lineTo(xOf(hz), bottom); g.stroke();
      g.fillStyle = '#6d7d8e';
      g.fillText(hz >= 1000 ? `${hz / 1000}k` : String(hz), xOf(hz) + 2, h - 3);
    }
    for (const db of [0, -40, -80, -120]) {
      g.strokeStyle = '#2b3642';
      g.beginPath(); g.moveTo(0, yOf(db)); g.lineTo(w, yOf(db)); g.stroke();
      g.fillStyle = '#6d7d8e';
      g.fillText(`${db} dB`, 4, yOf(db) - 2);
    }
    if (!live.analyser) return;
    if (spectrum.length !== live.analyser.frequencyBinCount) spectrum = new Float32Array(live.analyser.frequencyBinCount);
    live.analyser.getFloatFrequencyData(spectrum);
    const binHz = nyquist / spectrum.length;
    g.strokeStyle = '#ffb454';
    g.lineWidth = 1.5;
    g.beginPath();
    let started = false;
    for (let x = 0; x < w; ++x) {
      // The loudest bin under each pixel column.
      const f0 = lo * Math.pow(nyquist / lo, x / w), f1 = lo * Math.pow(nyquist / lo, (x + 1) / w);
      let db = -Infinity;
      for (let b = Math.floor(f0 / binHz); b <= Math.min(spectrum.length - 1, Math.floor(f1 / binHz)); ++b)
        db = Math.max(db, spectrum[b]);
      const y = yOf(Math.max(-120, Math.min(6, Number.isFinite(db) ? db : -120)));
      if (!started) { g.moveTo(x, y); started = true; } else g.lineTo(x, y);
    }
    g.stroke();
    g.fillStyle = '#9fb0c0';
    g.fillText('spectrum of the output', w - 130, 12);
  }

  function frame() {
    drawWave($('wave'));
    drawSpectrum($('spectrum'));
    requestAnimationFrame(frame);
  }

  // ------------------------------------------------------------ wiring

  function init() {
    for (const name of ['k', 'disp']) {
      $(`${name}-range`).addEventListener('input', (e) => setControl(name, Number(e.target.value), 'range'));
      $(`${name}-number`).addEventListener('input', (e) => setControl(name, Number(e.target.value), 'number'));
    }
    pageCoreReady.then(() => { for (const name of ['k', 'disp']) showSignal(name); });
    $('pluck').addEventListener('click', () => pluck());
    for (const radio of document.querySelectorAll('input[name="sustain"]'))
      radio.addEventListener('change', async (e) => { await ensureContext(); setSustained(e.target.value); });
    $('file').addEventListener('change', (e) => { if (e.target.files[0]) loadFile(e.target.files[0]); });
    $('file-play').addEventListener('click', () => playFile());
    $('file-stop').addEventListener('click', () => stopFile());
    $('rate').addEventListener('change', () => restartContext());
    $('restart').addEventListener('click', () => { if (live.node) live.node.port.postMessage({ type: 'restart' }); });
    $('volume').addEventListener('input', (e) => { if (live.gain) live.gain.gain.value = Number(e.target.value); });
    requestAnimationFrame(frame);
  }

  // For the page's tests and benchmark (web/test): the same pieces the page uses.
  window.velmAudition = { createVelmNode, renderOffline, excitation, live, ensureContext, wasmBytes,
                          pageCoreReady, signalOf };
  init();
})();
