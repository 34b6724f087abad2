// The session's visible state as the overlay receives it.
import { describe, expect, it } from 'vitest';
import { createOverlay } from '../src/overlay/overlay';
import { listening, settle, setup, useFakeClock } from './session-fixture';

useFakeClock();

describe('broadcast', () => {
  it('sends the whole state once at creation and again after each style change only', () => {
    const t = setup();
    expect(t.updates()).toEqual([
      {
        items: [],
        partial: '',
        status: 'idle',
        statusText: '准备就绪',
        notice: '',
        style: { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
        reading: { bilingual: false, displaySeconds: 3, keepLatest: false, maxLines: 3, textColor: '#ffffff' },
      },
    ]);
    t.settings.setSetting('targetLanguage', 'en');
    t.settings.setSetting('subtitleFontSize', 30);
    t.settings.setSetting('subtitleBackgroundOpacity', 40);
    t.settings.setSetting('subtitleBackgroundColor', '#000000');
    expect(t.updates().map((u) => u.style)).toEqual([
      { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 },
      { fontSize: 30, backgroundColor: '#111722', backgroundOpacity: 72 },
      { fontSize: 30, backgroundColor: '#111722', backgroundOpacity: 40 },
      { fontSize: 30, backgroundColor: '#000000', backgroundOpacity: 40 },
    ]);
  });

  it('an overlay page that starts later gets the state it missed, and only it', async () => {
    const t = setup();
    await listening(t);
    t.settings.setSetting('subtitleFontSize', 34);
    const sent = t.updates().length;
    const overlay = createOverlay(t.shell.host('overlay'));
    await settle();
    expect(overlay.state.value).toMatchObject({ status: 'listening', statusText: '正在识别电脑声音', style: { fontSize: 34 } });
    expect(t.shell.emitted.slice(-1)).toMatchObject([{ event: 'subtitle:update', target: 'overlay' }]);
    expect(t.updates()).toHaveLength(sent + 1);
    overlay.dispose();
  });

  it('reaches the overlay while listening, also for a style change', async () => {
    const t = setup();
    await listening(t);
    t.settings.setSetting('subtitleFontSize', 34);
    expect(t.updates().at(-1)).toMatchObject({ status: 'listening', style: { fontSize: 34 } });
  });
});
