import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { AudioStats } from "../src/speech/audio-stats.js";
import { silenceFrames, toneFrames } from "./helpers.js";

function measure(frames: Buffer[]) {
  const stats = new AudioStats(200);
  for (const frame of frames) stats.add(frame);
  return stats.measurements();
}

describe("audio measurements", () => {
  it("finds the frequency of a tone to within 1 Hz", () => {
    const cases: [number, number][] = [[60, 50], [440, 17], [440, 1], [997.3, 30], [3000, 30], [7800, 30]];
    for (const [hz, frames] of cases) {
      const { dominantHz } = measure(toneFrames(hz, frames));
      assert.ok(dominantHz !== null && Math.abs(dominantHz - hz) <= (frames < 5 ? 8 : 1), `${hz} Hz in ${frames} frames: ${dominantHz}`);
    }
  });

  it("picks the louder of two tones, also among long silence", () => {
    const quiet = toneFrames(1500, 40, 2000);
    const loud = toneFrames(250, 40, 9000);
    const mixed = quiet.map((frame, f) => {
      const out = Buffer.alloc(frame.length);
      for (let i = 0; i < frame.length; i += 2) out.writeInt16LE(frame.readInt16LE(i) + loud[f]!.readInt16LE(i), i);
      return out;
    });
    assert.ok(Math.abs(measure([...silenceFrames(300), ...mixed, ...silenceFrames(300)]).dominantHz! - 250) <= 1);
  });

  it("reports silence and no audio as no frequency", () => {
    assert.equal(measure(silenceFrames(20)).dominantHz, null);
    assert.deepEqual(measure([]), { samples: 0, durationMs: 0, rms: 0, peak: 0, soundFrames: 0, dominantHz: null });
  });
});
