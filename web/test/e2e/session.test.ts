import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeShell } from '../../src/bridge/fake';
import { APP_DIST, SCREENSHOTS } from './paths';
import { openWithFakeHost, WIDE } from './support';
import { servedInChromium } from './served';
import { liveHost, startDevService, useService, type DevService, type LiveHost } from './live';

interface SessionSnapshot {
  open: boolean;
  frames: number;
  bytes: number;
  rejectedFrames: number;
  textMessages: string[];
  endMessage: string | null;
  closeCode: number | null;
  audio: { dominantHz: number | null; soundFrames: number };
}

let service: DevService;
const served = servedInChromium(APP_DIST);

beforeAll(async () => {
  service = await startDevService();
  await useService(served.context, service.url);
});

afterAll(async () => {
  await service?.close();
});

const OVERLAY_SIZE = { width: 900, height: 220 };

/** The main page and the overlay page, both on one fake host, as the two windows of the app. */
async function openWindows(live: LiveHost): Promise<{ main: Page; overlay: Page }> {
  const main = await openWithFakeHost(served.context, served.url, live.shell, 'main');
  await main.setViewportSize(WIDE);
  const overlay = await openWithFakeHost(served.context, served.url, live.shell, 'overlay');
  await overlay.setViewportSize(OVERLAY_SIZE);
  await main.locator('.record-button').waitFor();
  await overlay.locator('.overlay-surface').waitFor();
  return { main, overlay };
}

const latest = async () =>
  (await service.control<{ session: SessionSnapshot }>('speech/sessions/latest')).session;

const logs = (shell: FakeShell) => shell.argsOf('client_log').map((a) => a.message);

async function shoot(page: Page, name: string, transparent = false): Promise<void> {
  await mkdir(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`), omitBackground: transparent });
}

const result = (sentenceId: string, targetText: string, sentenceEnd = true, sourceText = `(${sentenceId})`) => ({
  send: { event: 'result', sourceText, targetText, sentenceEnd, sentenceId },
});

describe('a live run against the dev service', () => {
  it('streams the tone from start to stop, shows the subtitles, and keeps the last sentence', async () => {
    await service.control('speech/scripts', {
      steps: [
        { waitForFrames: 10 },
        result('s1', '早上', false, 'Good'),
        result('s1', '早上好。今天真热！', true, 'Good morning. It is hot today!'),
        result('s2', '圆周率约等于3.14。', true, 'Pi is about 3.14.'),
        { waitForFrames: 20 },
        result('s3', '请稍等', false, 'Please'),
      ],
      onEnd: [
        { delayMs: 300 },
        result('s3', '请稍等一下...好的。', true, 'Please wait... OK.'),
        { send: { event: 'final' } },
      ],
    });
    const live = liveHost(service);
    const { main, overlay } = await openWindows(live);

    await main.locator('.record-button').click();
    await main.locator('.status-pill.listening').waitFor();
    await expect.poll(() => live.shell.window('overlay').visible).toBe(true);
    expect(live.shell.window('overlay').position).toEqual({ x: 510, y: 1080 - 220 - 36 });
    // The main window hides in a window call of its own, after the overlay's.
    await expect.poll(() => live.shell.window('main').visible).toBe(false);

    // The overlay: two finished sentences, each sentence on a line of its own, then the partial line.
    await overlay.locator('.overlay-partial', { hasText: '请稍等' }).waitFor();
    const lines = overlay.locator('.overlay-lines p');
    expect(await lines.allInnerTexts()).toEqual(['早上好。\n今天真热！', '圆周率约等于3.14。', '请稍等']);
    await shoot(overlay, 'overlay-live', true);
    await overlay.locator('.overlay-surface').hover();
    await shoot(overlay, 'overlay-live-hover', true);

    expect(await main.locator('.caption-translation').allInnerTexts()).toEqual(['圆周率约等于3.14。', '早上好。今天真热！']);
    expect(await main.locator('.partial-caption .caption-source').innerText()).toBe('请稍等');
    await main.locator('.frame-counter').waitFor();
    await shoot(main, 'session-listening');

    // Enough of the tone for the service to measure its frequency.
    await expect.poll(() => live.framesEmitted(), { timeout: 10_000 }).toBeGreaterThanOrEqual(40);
    await overlay.getByRole('button', { name: '停止' }).click();
    await main.locator('.status-pill').waitFor({ state: 'detached' });
    expect(live.captureRunning()).toBe(false);
    expect(await main.locator('.caption-translation').allInnerTexts()).toEqual([
      '请稍等一下...好的。',
      '圆周率约等于3.14。',
      '早上好。今天真热！',
    ]);
    expect(await main.locator('.partial-caption').count()).toBe(0);
    expect(live.shell.window('main').visible).toBe(true);
    expect(live.shell.window('overlay').visible).toBe(false);
    await overlay.locator('.overlay-lines p', { hasText: '好的。' }).waitFor();
    expect(await overlay.locator('.overlay-lines p').last().innerText()).toBe('请稍等一下.\n.\n.\n好的。');
    await shoot(main, 'session-stopped-history');

    await expect.poll(async () => (await latest()).open).toBe(false);
    const snapshot = await latest();
    expect(snapshot.frames).toBe(live.framesEmitted());
    expect(snapshot.bytes).toBe(snapshot.frames * 1920);
    expect(snapshot.rejectedFrames).toBe(0);
    expect(snapshot.audio.soundFrames).toBe(snapshot.frames);
    expect(snapshot.audio.dominantHz).toBeGreaterThan(439);
    expect(snapshot.audio.dominantHz).toBeLessThan(441);
    expect(snapshot.textMessages).toEqual(['{"type":"end"}']);
    await expect.poll(() => logs(live.shell)).toEqual([
      'start cloud speech translation source=en target=zh',
      'cloud speech stream ready audio=pcm16/16000',
      'system audio capture started; listening',
      `run ended: frames captured=${live.framesEmitted()} sent=${live.framesEmitted()} dropped=0`,
      expect.stringMatching(/^ws close code=\d+ clean=(true|false) reason=/),
    ]);
    await main.close();
    await overlay.close();
  });

  it('a dropped connection mid-run reconnects with a new ticket; every frame reaches the service once', async () => {
    const before = (await service.control<{ sessions: SessionSnapshot[] }>('speech/sessions')).sessions.length;
    await service.control('speech/scripts', {
      steps: [{ waitForFrames: 8 }, result('d1', '掉线前的一句。'), { waitForFrames: 12 }, { drop: true }],
    });
    // The new connection repeats the sentence: it is not shown twice.
    await service.control('speech/scripts', {
      steps: [{ waitForFrames: 1 }, result('d1', '掉线前的一句。'), result('d2', '重连后的一句。')],
    });
    const live = liveHost(service);
    const { main, overlay } = await openWindows(live);

    await main.locator('.record-button').click();
    await main.locator('.status-pill.reconnecting').waitFor({ timeout: 10_000 });
    expect(await main.locator('.status-pill').innerText()).toBe('连接中断，正在重新连接…');
    await overlay.locator('.overlay-notice', { hasText: '连接中断，正在重新连接…' }).waitFor();
    expect(live.captureRunning()).toBe(true);
    expect(live.shell.window('overlay').visible).toBe(true);
    await shoot(main, 'session-reconnecting');

    await main.locator('.status-pill.listening').waitFor({ timeout: 10_000 });
    await overlay.locator('.overlay-notice').waitFor({ state: 'detached' });
    await expect.poll(() => main.locator('.caption-translation').allInnerTexts()).toEqual(['重连后的一句。', '掉线前的一句。']);
    expect(live.shell.argsOf('desktop_speech_session')).toHaveLength(2);
    expect(logs(live.shell)).toContain('reconnect attempt 1 after 1000 ms');

    await overlay.getByRole('button', { name: '停止' }).click();
    await main.locator('.status-pill').waitFor({ state: 'detached' });
    const sessions = async () =>
      (await service.control<{ sessions: SessionSnapshot[] }>('speech/sessions')).sessions.slice(before);
    await expect.poll(async () => (await sessions()).map((s) => s.open)).toEqual([false, false]);
    const [first, second] = await sessions();
    expect(first!.frames).toBeGreaterThanOrEqual(12);
    expect(first!.frames + second!.frames).toBe(live.framesEmitted());
    expect(first!.rejectedFrames + second!.rejectedFrames).toBe(0);
    expect(second!.endMessage).toBe('{"type":"end"}');
    await main.close();
    await overlay.close();
  });

  it('a ticket the service refuses fails the start before any capture', async () => {
    const live = liveHost(service);
    live.shell.handle('desktop_speech_session', () => ({ ticket: 'not-a-ticket' }));
    const { main, overlay } = await openWindows(live);
    await main.locator('.record-button').click();
    // The service's error message comes first, its close right after; the start's own failure text stays.
    await expect.poll(() => main.locator('.status-pill.error').innerText()).toBe('Error: 语音会话凭证无效或已过期');
    await main.waitForTimeout(200);
    expect(await main.locator('.status-pill').innerText()).toBe('Error: 语音会话凭证无效或已过期');
    expect(live.shell.argsOf('start_system_audio')).toEqual([]);
    expect(live.shell.window('main').visible).toBe(true);
    await main.close();
    await overlay.close();
  });
});
