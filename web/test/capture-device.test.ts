import { describe, expect, it } from 'vitest';
import { FakeShell } from '../src/bridge/fake';
import { createCaptureDevice } from '../src/session/capture-device';
import { flush } from './helpers';

describe('capture device', () => {
  it('names the device the host captures, follows its moves and forgets it on stop', async () => {
    const shell = new FakeShell();
    const device = createCaptureDevice(shell.host('main'));
    expect(device.name.value).toBe('');
    const seen: string[] = [];
    for (const [state, name] of [
      ['capturing', 'Speakers (Realtek)'],
      ['capturing', 'Headphones'],
      ['stopped', 'Headphones'],
    ] as const) {
      shell.hostEmit('audio-state', { state, device: name });
      await flush();
      seen.push(device.name.value);
    }
    expect(seen).toEqual(['Speakers (Realtek)', 'Headphones', '']);
    device.dispose();
    shell.hostEmit('audio-state', { state: 'capturing', device: 'Other' });
    await flush();
    expect(device.name.value).toBe('');
  });
});
