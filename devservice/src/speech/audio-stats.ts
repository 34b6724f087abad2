export const SAMPLE_RATE = 16000;

const WINDOW = 4096;
const hann = Float64Array.from({ length: WINDOW }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (WINDOW - 1)));

/** In-place radix-2 FFT; `re.length` must be a power of two. */
export function fft(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j]!, re[i]!];
      [im[i], im[j]] = [im[j]!, im[i]!];
    }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const step = (-2 * Math.PI) / size;
    for (let start = 0; start < n; start += size) {
      for (let k = 0; k < size / 2; k++) {
        const wr = Math.cos(step * k);
        const wi = Math.sin(step * k);
        const a = start + k;
        const b = a + size / 2;
        const tr = re[b]! * wr - im[b]! * wi;
        const ti = re[b]! * wi + im[b]! * wr;
        re[b] = re[a]! - tr;
        im[b] = im[a]! - ti;
        re[a] = re[a]! + tr;
        im[a] = im[a]! + ti;
      }
    }
  }
}

export interface AudioMeasurements {
  samples: number;
  durationMs: number;
  /** Root mean square of all samples received, in sample units (full scale 32768). */
  rms: number;
  peak: number;
  /** Frames whose own RMS was above the sound threshold. */
  soundFrames: number;
  /** Strongest frequency over the whole stream in Hz, or null for silence or no audio. */
  dominantHz: number | null;
}

/**
 * Running measurements of the PCM a client sent. The spectrum is the average of the power spectra
 * of consecutive 4096-sample Hann windows, so a tone is found even when silence surrounds it.
 */
export class AudioStats {
  private samples = 0;
  private sumSquares = 0;
  private peak = 0;
  private soundFrames = 0;
  private readonly pending = new Float64Array(WINDOW);
  private pendingLength = 0;
  private readonly spectrum = new Float64Array(WINDOW / 2 + 1);
  private windows = 0;

  constructor(private readonly soundThreshold: number) {}

  /** Adds one frame of s16le samples and returns the frame's own RMS. */
  add(frame: Buffer): number {
    let frameSquares = 0;
    const count = frame.length >> 1;
    for (let i = 0; i < count; i++) {
      const sample = frame.readInt16LE(i * 2);
      frameSquares += sample * sample;
      this.peak = Math.max(this.peak, Math.abs(sample));
      this.pending[this.pendingLength++] = sample;
      if (this.pendingLength === WINDOW) {
        this.accumulate(this.spectrum, this.pending, WINDOW);
        this.windows++;
        this.pendingLength = 0;
      }
    }
    this.samples += count;
    this.sumSquares += frameSquares;
    const rms = count === 0 ? 0 : Math.sqrt(frameSquares / count);
    if (rms > this.soundThreshold) this.soundFrames++;
    return rms;
  }

  private accumulate(into: Float64Array, samples: Float64Array, length: number): void {
    const re = new Float64Array(WINDOW);
    const im = new Float64Array(WINDOW);
    for (let i = 0; i < length; i++) re[i] = samples[i]! * hann[i]!;
    fft(re, im);
    for (let k = 0; k <= WINDOW / 2; k++) into[k] = into[k]! + re[k]! * re[k]! + im[k]! * im[k]!;
  }

  private dominantHz(): number | null {
    let spectrum = this.spectrum;
    if (this.windows === 0) {
      // Less than one window so far: use what there is, zero-padded.
      if (this.pendingLength === 0) return null;
      spectrum = new Float64Array(WINDOW / 2 + 1);
      this.accumulate(spectrum, this.pending, this.pendingLength);
    }
    let best = 1;
    for (let k = 2; k < WINDOW / 2; k++) if (spectrum[k]! > spectrum[best]!) best = k;
    if (!(spectrum[best]! > 1e-6)) return null;
    // Gaussian interpolation between the neighbouring bins gives a fraction of a bin.
    const a = Math.log(spectrum[best - 1]! + 1e-12);
    const b = Math.log(spectrum[best]! + 1e-12);
    const c = Math.log(spectrum[best + 1]! + 1e-12);
    const denominator = a - 2 * b + c;
    const offset = denominator === 0 ? 0 : (0.5 * (a - c)) / denominator;
    return Math.round(((best + offset) * SAMPLE_RATE * 10) / WINDOW) / 10;
  }

  measurements(): AudioMeasurements {
    return {
      samples: this.samples,
      durationMs: (this.samples * 1000) / SAMPLE_RATE,
      rms: this.samples === 0 ? 0 : Math.round(Math.sqrt(this.sumSquares / this.samples) * 10) / 10,
      peak: this.peak,
      soundFrames: this.soundFrames,
      dominantHz: this.dominantHz(),
    };
  }
}
