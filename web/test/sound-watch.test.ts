import { effect } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameBuffer } from '../src/session/frame-buffer';
import { createSoundWatch, frameRms, meterLevel, SILENCE_RMS } from '../src/session/sound-watch';

/** One 60 ms frame at 16 kHz as the host sends it: 960 s16le samples as byte values. */
function frame(sample: (i: number) => number): number[] {
  const bytes: number[] = [];
  for (let i = 0; i < 960; i++) {
    const value = Math.round(sample(i)) & 0xffff;
    bytes.push(value & 0xff, value >> 8);
  }
  return bytes;
}
const sine = (amplitude: number, hz = 500) => frame((i) => amplitude * Math.sin((2 * Math.PI * hz * i) / 16000));
const silence = () => frame(() => 0);

describe('frame level', () => {
  it.each([
    ['silence', silence(), 0],
    ['a full-scale negative square', frame(() => -32768), 32768],
    ['a square of 1000 with alternating sign', frame((i) => (i % 2 ? 1000 : -1000)), 1000],
    ['a sine of amplitude 10000', sine(10000), 10000 / Math.SQRT2],
  ])('RMS of %s', (_name, bytes, rms) => {
    expect(frameRms(bytes)).toBeCloseTo(rms, 0);
  });

  it.each([
    [0, 0],
    [32.768, 0],
    [10, 0],
    [327.68, 1 / 3],
    [3276.8, 2 / 3],
    [32768, 1],
  ])('meter level of RMS %d is %d', (rms, level) => {
    expect(meterLevel(rms)).toBeCloseTo(level, 5);
  });
});

describe('sound watch', () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  /** Feeds `ms` of frames, one each 60 ms, as capture would. */
  const feed = async (watch: ReturnType<typeof createSoundWatch>, bytes: number[], ms: number) => {
    for (let t = 0; t < ms; t += 60) {
      watch.frame(bytes);
      await vi.advanceTimersByTimeAsync(60);
    }
  };

  it('hints after 10 s without sound, and the hint goes when sound comes back', async () => {
    const watch = createSoundWatch();
    watch.begin();
    // Quiet sound at the threshold counts as silence too.
    await feed(watch, frame((i) => (i % 2 ? SILENCE_RMS : -SILENCE_RMS)), 9900);
    expect(watch.silent.value).toBe(false);
    await feed(watch, silence(), 120);
    expect(watch.silent.value).toBe(true);
    await feed(watch, sine(2000), 60);
    expect(watch.silent.value).toBe(false);
    await feed(watch, silence(), 9840);
    expect(watch.silent.value).toBe(false);
    await feed(watch, silence(), 120);
    expect(watch.silent.value).toBe(true);
    watch.end();
    expect([watch.silent.value, watch.level.value]).toEqual([false, 0]);
  });

  it('also hints when no frames come at all, and not outside a run', async () => {
    const watch = createSoundWatch();
    await vi.advanceTimersByTimeAsync(20000);
    expect(watch.silent.value).toBe(false);
    watch.begin();
    await vi.advanceTimersByTimeAsync(10000);
    expect(watch.silent.value).toBe(true);
  });

  it('draws the level at most 10 times a second, from the loudest frame since the last drawing', async () => {
    const watch = createSoundWatch();
    const drawn: number[] = [];
    const stop = effect(() => void drawn.push(watch.level.value));
    watch.begin();
    for (let i = 0; i < 50; i++) {
      watch.frame(i % 2 ? sine(30000) : silence());
      await vi.advanceTimersByTimeAsync(20);
    }
    stop();
    // 1 s of frames every 20 ms: the first drawing, then one per 100 ms.
    expect(drawn.length - 1).toBeLessThanOrEqual(10);
    expect(Math.max(...drawn)).toBeCloseTo(meterLevel(30000 / Math.SQRT2), 2);
  });
});

describe('frame buffer', () => {
  const numbered = (n: number) => new Uint8Array([n & 0xff, n >> 8]);
  const numbers = (frames: Uint8Array[]) => frames.map((f) => f[0]! | (f[1]! << 8));

  it.each([
    ['under capacity', 3, [0, 1, 2], 0],
    ['at capacity', 5, [0, 1, 2, 3, 4], 0],
    ['over capacity keeps the newest', 8, [3, 4, 5, 6, 7], 3],
    ['far over capacity, across compactions', 23, [18, 19, 20, 21, 22], 18],
  ])('%s', (_name, pushed, kept, dropped) => {
    const buffer = new FrameBuffer(5);
    for (let n = 0; n < pushed; n++) buffer.push(numbered(n));
    expect(buffer.size).toBe(kept.length);
    expect(buffer.dropped).toBe(dropped);
    expect(numbers(buffer.drain())).toEqual(kept);
    expect(buffer.size).toBe(0);
    expect(buffer.drain()).toEqual([]);
  });
});
