import { batch, signal, type ReadonlySignal } from '@preact/signals';

/**
 * A frame whose RMS is at or below this (in sample units, full scale 32768; about -50 dBFS) counts
 * as silence: loopback capture of a quiet computer gives zeros or a few units of dither, while
 * even soft speech or music is well above it.
 */
export const SILENCE_RMS = 100;
export const SILENCE_HINT_MS = 10000;
/** The meter is redrawn at most 10 times a second. */
export const LEVEL_INTERVAL_MS = 100;
/** The meter's range: -60 dBFS reads as empty, full scale as full. */
const FLOOR_DB = -60;

/** RMS of one frame of 16-bit little-endian mono samples given as byte values. */
export function frameRms(bytes: ArrayLike<number>): number {
  const samples = Math.floor(bytes.length / 2);
  if (samples === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples; i++) {
    let value = (bytes[2 * i]! & 0xff) | ((bytes[2 * i + 1]! & 0xff) << 8);
    if (value >= 0x8000) value -= 0x10000;
    sum += value * value;
  }
  return Math.sqrt(sum / samples);
}

/** The meter's fill, 0 to 1, on a decibel scale so that speech does not sit at the bottom. */
export function meterLevel(rms: number): number {
  if (rms <= 0) return 0;
  const db = 20 * Math.log10(rms / 32768);
  return Math.min(1, Math.max(0, (db - FLOOR_DB) / -FLOOR_DB));
}

/** What the user is told about the sound of a run: its level and whether it has gone quiet. */
export interface SoundWatch {
  /** 0 to 1; 0 outside a run. */
  readonly level: ReadonlySignal<number>;
  /** True after SILENCE_HINT_MS of a run without sound, until sound comes back. */
  readonly silent: ReadonlySignal<boolean>;
  begin(): void;
  frame(bytes: ArrayLike<number>): void;
  end(): void;
}

export function createSoundWatch(): SoundWatch {
  const level = signal(0);
  const silent = signal(false);
  let active = false;
  let silenceTimer: ReturnType<typeof setTimeout> | undefined;
  let lastDrawn = -Infinity;
  // The loudest frame since the meter was last drawn, so that short sounds still show.
  let loudest = 0;

  const armSilence = () => {
    clearTimeout(silenceTimer);
    silenceTimer = setTimeout(() => {
      silent.value = true;
    }, SILENCE_HINT_MS);
  };

  return {
    level,
    silent,
    begin() {
      active = true;
      loudest = 0;
      lastDrawn = -Infinity;
      batch(() => {
        level.value = 0;
        silent.value = false;
      });
      armSilence();
    },
    frame(bytes) {
      if (!active) return;
      const rms = frameRms(bytes);
      if (rms > SILENCE_RMS) {
        armSilence();
        if (silent.value) silent.value = false;
      }
      loudest = Math.max(loudest, rms);
      const now = Date.now();
      if (now - lastDrawn >= LEVEL_INTERVAL_MS) {
        lastDrawn = now;
        level.value = meterLevel(loudest);
        loudest = 0;
      }
    },
    end() {
      active = false;
      clearTimeout(silenceTimer);
      batch(() => {
        level.value = 0;
        silent.value = false;
      });
    },
  };
}
