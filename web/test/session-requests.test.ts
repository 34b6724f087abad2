// The requests the overlay and the main window's close make of the session.
import { describe, expect, it } from 'vitest';
import { END_MESSAGE } from '../../contract/speech';
import { listening, settle, setup, useFakeClock } from './session-fixture';

useFakeClock();

describe('overlay requests', () => {
  it.each(['overlay:stop', 'overlay:return'] as const)('%s from the overlay stops with the grace period', async (event) => {
    const t = setup();
    const socket = await listening(t);
    t.shell.host('overlay').emit(event, null);
    await settle();
    expect(t.session.status.value).toBe('stopping');
    expect(socket.texts).toEqual([END_MESSAGE]);
    await settle(15000);
    expect(t.state()).toEqual(['idle', '已停止']);
  });
});

describe('main window closed', () => {
  it('closing the main window during a run shows the overlay again; outside a run nothing', async () => {
    const t = setup();
    t.shell.window('main').visible = false;
    t.shell.hostEmit('main:closed', null);
    await settle();
    expect(t.shell.window('overlay').visible).toBe(false);
    await listening(t);
    // The tray brought the main window back, then the user closed it.
    t.shell.window('overlay').visible = false;
    t.shell.window('main').visible = false;
    t.shell.hostEmit('main:closed', null);
    await settle();
    expect(t.shell.window('overlay').visible).toBe(true);
  });
});
