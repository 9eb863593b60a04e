// The resonator in an AudioWorklet: velm.wasm, one instance at the context's
// own rate, run on every render quantum.
//
// Inputs (mono each; a node with nothing connected to an input gets zeros
// there or its control's value):
//   0  "in"    the audio the resonator shapes;
//   1  "k"     a signal as the module library's pin takes it (0.5 rings near
//              440 Hz) while something is connected, else the parameter;
//   2  "disp"  likewise.
// Parameters "k" and "disp" are in display units, 10 standing for a signal of
// 1.0. A parameter holds a 32-bit float, as an LV2 control port does; the
// worklet turns it into the sample by the module's own rule, velm.wasm's
// velm_display_to_sample (DisplayToSample: divided by 10 in double, rounded
// once to float).
// Output 0: the resonator's output, unchanged (NaN included).
//
// Messages to the page, four a second: {type: 'measure', k, disp, hz,
// peak, nan} with the control values in force over the measured stretch and
// the pitch of the output measured over it (null when there is none), its
// largest swing and whether a sample was NaN. {type: 'refused'} once when
// the module refuses the rate. From the page: {type: 'restart'} starts the
// resonator afresh.

// Below this swing a stretch counts as silent and shows no pitch: what
// crossings a ring that has died away still makes are rounding.
const kSilentSwing = 1e-5;

// The output over stretches with the same controls, measured by velm.wasm's
// velm_measure: the measurement modhost makes (host/ringing_stretch.h), the
// upward crossings of the stretch's mean interpolated between samples. The
// stretch is kept in the module's memory, in a buffer made with the
// processor's own (reserve): nothing is allocated per quantum.
class PitchMeter {
  constructor(core, rate, longest) {
    this.core = core;
    this.rate = rate;
    this.longest = longest; // the longest stretch before a report, in samples
    this.capacity = 0;
    this.ptr = 0;
    this.result = core.velm_alloc(3 * 8); // the level, the frequency, the swing
    this.reset(null, null);
  }
  reset(k, disp) {
    this.k = k;
    this.disp = disp;
    this.length = 0;
  }
  // Room for the longest stretch plus a quantum of `frames`, the stretch so
  // far kept. An allocation can grow the memory: views made before are void.
  reserve(frames) {
    const capacity = this.longest + frames;
    if (capacity <= this.capacity) return;
    const ptr = this.core.velm_alloc(capacity * 4);
    const memory = this.core.memory.buffer;
    if (this.length) new Float32Array(memory, ptr, this.length).set(new Float32Array(memory, this.ptr, this.length));
    this.ptr = ptr;
    this.capacity = capacity;
    this.viewOf = null;
  }
  add(samples) {
    this.views();
    this.samples.set(samples, this.length);
    this.length += samples.length;
  }
  // Views of the stretch and the result, made again whenever the memory's
  // buffer has changed.
  views() {
    if (this.viewOf !== this.core.memory.buffer) {
      this.viewOf = this.core.memory.buffer;
      this.samples = new Float32Array(this.viewOf, this.ptr, this.capacity);
      this.measured = new Float64Array(this.viewOf, this.result, 3);
    }
  }
  // The stretch's result; starts the next stretch with the same controls.
  take() {
    this.views();
    this.core.velm_measure(this.ptr, this.length, this.rate, this.result);
    const [level, frequency, swing] = this.measured;
    const hz = frequency > 0 && swing >= kSilentSwing ? frequency : null;
    const result = { type: 'measure', k: this.k, disp: this.disp, hz, peak: swing, nan: Number.isNaN(level) };
    this.reset(this.k, this.disp);
    return result;
  }
}

class VelmProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [
      { name: 'k', defaultValue: 5, minValue: 0, maxValue: 10, automationRate: 'k-rate' },
      { name: 'disp', defaultValue: 0.5, minValue: 0, maxValue: 10, automationRate: 'k-rate' },
    ];
  }

  constructor(options) {
    super();
    const bytes = options.processorOptions.wasm;
    this.core = new WebAssembly.Instance(new WebAssembly.Module(bytes), {}).exports;
    this.frames = 0;
    this.handle = this.core.velm_new(sampleRate);
    if (!this.handle) this.port.postMessage({ type: 'refused', rate: sampleRate });
    this.reportEvery = Math.round(sampleRate / 4);
    this.meter = new PitchMeter(this.core, sampleRate, this.reportEvery);
    this.sinceReport = 0;
    this.port.onmessage = (e) => {
      if (e.data && e.data.type === 'restart' && this.handle) {
        this.core.velm_delete(this.handle);
        this.handle = this.core.velm_new(sampleRate);
        this.meter.reset(this.meter.k, this.meter.disp);
        this.sinceReport = 0;
      }
    };
  }

  // Buffers for `frames` samples; the first quantum, or a longer one, makes them.
  buffers(frames) {
    if (frames > this.frames) {
      this.meter.reserve(frames);
      const bytes = frames * 4;
      this.ptr = [this.core.velm_alloc(bytes), this.core.velm_alloc(bytes), this.core.velm_alloc(bytes), this.core.velm_alloc(bytes)];
      this.frames = frames;
      this.viewsOf = null;
    }
    // Views are made again whenever the memory's buffer has changed.
    if (this.viewsOf !== this.core.memory.buffer) {
      this.viewsOf = this.core.memory.buffer;
      this.views = this.ptr.map((p) => new Float32Array(this.viewsOf, p, this.frames));
    }
    return this.views;
  }

  process(inputs, outputs, parameters) {
    const out = outputs[0][0];
    if (!this.handle) return true; // silence: the page shows why
    const n = out.length;
    const [vin, vk, vdisp, vout] = this.buffers(n);
    const audio = inputs[0][0];
    if (audio) vin.set(audio); else vin.fill(0, 0, n);
    // A connected control input is the signal itself; otherwise the
    // parameter, in display units, is held for the quantum.
    const kIn = inputs[1][0], dispIn = inputs[2][0];
    const kDisplay = kIn ? null : parameters.k[0];
    const dispDisplay = dispIn ? null : parameters.disp[0];
    if (kIn) vk.set(kIn); else vk.fill(this.core.velm_display_to_sample(kDisplay), 0, n);
    if (dispIn) vdisp.set(dispIn); else vdisp.fill(this.core.velm_display_to_sample(dispDisplay), 0, n);
    this.core.velm_run(this.handle, this.ptr[0], this.ptr[1], this.ptr[2], this.ptr[3], n);
    const result = n === this.frames ? vout : vout.subarray(0, n);
    out.set(result);

    if (kDisplay !== this.meter.k || dispDisplay !== this.meter.disp) {
      this.meter.reset(kDisplay, dispDisplay);
      this.sinceReport = 0;
    }
    this.meter.add(result);
    this.sinceReport += n;
    if (this.sinceReport >= this.reportEvery) {
      this.port.postMessage(this.meter.take());
      this.sinceReport = 0;
    }
    return true;
  }
}

registerProcessor('velm', VelmProcessor);
