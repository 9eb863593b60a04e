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
// 1.0, converted as the LV2 plug-in converts its control ports: the float
// value divided by 10 in double, rounded once to float.
// Output 0: the resonator's output, unchanged (NaN included).
//
// Messages to the page, four a second: {type: 'measure', k, disp, hz,
// peak, nan} with the control values in force over the measured stretch and
// the pitch of the output measured over it (null when there is none).
// {type: 'refused'} once when the module refuses the rate. From the page:
// {type: 'restart'} starts the resonator afresh.

const kDisplayUnitsPerSignal = 10;
const toSignal = (display) => Math.fround(display / kDisplayUnitsPerSignal);

// Pitch of the output from its upward crossings of its running mean, over
// stretches with the same controls: the crossings interpolated between
// samples. Ignores wiggles below a tenth of the last stretch's peak.
class PitchMeter {
  constructor(rate) {
    this.rate = rate;
    this.mean = 0;
    this.meanFactor = 1 / (0.05 * rate); // a 50 ms running mean
    this.lastPeak = 0;
    this.intervals = new Float64Array(8192); // made once: nothing is allocated per quantum
    this.reset(null, null);
  }
  reset(k, disp) {
    this.k = k;
    this.disp = disp;
    this.t = 0;
    this.count = 0;
    this.last = 0;
    this.armed = false;
    this.prev = 0;
    this.peak = 0;
    this.nan = false;
  }
  add(samples) {
    const threshold = Math.max(1e-5, 0.1 * this.lastPeak);
    for (let i = 0; i < samples.length; ++i) {
      const x = samples[i];
      if (x !== x) {
        this.nan = true;
        continue;
      }
      this.mean += (x - this.mean) * this.meanFactor;
      const d = x - this.mean;
      const a = Math.abs(d);
      if (a > this.peak) this.peak = a;
      if (d < -threshold) this.armed = true;
      if (this.armed && d >= 0 && this.prev < 0) {
        const at = this.t + i - 1 + this.prev / (this.prev - d);
        if (this.count > 0 && this.count <= this.intervals.length) this.intervals[this.count - 1] = at - this.last;
        this.last = at;
        ++this.count;
        this.armed = false;
      }
      this.prev = d;
    }
    this.t += samples.length;
  }
  // The stretch's result; starts the next stretch with the same controls.
  // The period is the median spacing of the crossings, so that the gaps of
  // an intermittent ring (a pulse train) do not count as periods.
  take() {
    const n = Math.min(this.count - 1, this.intervals.length);
    let hz = null;
    if (n >= 2) {
      const spacing = this.intervals.subarray(0, n).sort();
      hz = this.rate / spacing[n >> 1];
    }
    const result = { type: 'measure', k: this.k, disp: this.disp, hz, peak: this.peak, nan: this.nan };
    this.lastPeak = this.peak;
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
    this.meter = new PitchMeter(sampleRate);
    this.reportEvery = Math.round(sampleRate / 4);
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
    if (kIn) vk.set(kIn); else vk.fill(toSignal(kDisplay), 0, n);
    if (dispIn) vdisp.set(dispIn); else vdisp.fill(toSignal(dispDisplay), 0, n);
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
