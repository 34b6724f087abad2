// Moving the user between the main window and the overlay at a start.
import { describe, expect, it } from 'vitest';
import { FakeShell } from '../src/bridge/fake';
import { createWindowPlacement } from '../src/session/windows';
import { memoryPreferences } from '../src/settings/preferences';

function placementSetup() {
  const shell = new FakeShell();
  const windows = createWindowPlacement(shell.host('main'), memoryPreferences(), () => undefined);
  return { shell, windows };
}

describe('overlay placement', () => {
  it('centres the overlay near the bottom of the main window\'s monitor, halves rounding up', async () => {
    const t = placementSetup();
    t.shell.monitor = { name: 'm', position: { x: 1920, y: -200 }, size: { width: 2561, height: 1440 }, scaleFactor: 1.5 };
    t.shell.window('overlay').size = { width: 900, height: 220 };
    await t.windows.showOverlay();
    expect(t.shell.window('overlay')).toMatchObject({ visible: true, position: { x: 1920 + 831, y: -200 + 1440 - 220 - 36 } });
    expect(t.shell.window('main').visible).toBe(false);
  });

  it('keeps the overlay where it is when no monitor is known', async () => {
    const t = placementSetup();
    t.shell.monitor = null;
    t.shell.window('overlay').position = { x: 5, y: 6 };
    await t.windows.showOverlay();
    expect(t.shell.window('overlay')).toMatchObject({ visible: true, position: { x: 5, y: 6 } });
  });
});
