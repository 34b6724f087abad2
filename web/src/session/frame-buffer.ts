/** 30 s of 60 ms frames. */
export const FRAME_BUFFER_CAPACITY = 500;

/**
 * The frames captured while there is no connection to send them on, oldest first. When full,
 * each new frame pushes out the oldest: the newest 30 s are the ones worth recognising late.
 */
export class FrameBuffer {
  private frames: Uint8Array<ArrayBuffer>[] = [];
  private start = 0;
  /** Frames pushed out since the run began. */
  dropped = 0;

  constructor(readonly capacity = FRAME_BUFFER_CAPACITY) {}

  get size(): number {
    return this.frames.length - this.start;
  }

  push(frame: Uint8Array<ArrayBuffer>): void {
    this.frames.push(frame);
    if (this.size > this.capacity) {
      this.start += 1;
      this.dropped += 1;
      // Compacts now and then rather than shifting the array at every frame.
      if (this.start >= this.capacity) {
        this.frames = this.frames.slice(this.start);
        this.start = 0;
      }
    }
  }

  /** Puts frames before the kept ones, as older than all of them. */
  prepend(frames: readonly Uint8Array<ArrayBuffer>[]): void {
    const kept = this.drain();
    for (const frame of [...frames, ...kept]) this.push(frame);
  }

  /** Hands out every kept frame in order and empties the buffer. */
  drain(): Uint8Array<ArrayBuffer>[] {
    const out = this.frames.slice(this.start);
    this.frames = [];
    this.start = 0;
    return out;
  }
}
