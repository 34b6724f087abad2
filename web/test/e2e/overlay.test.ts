import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FakeShell } from '../../src/bridge/fake';
import type { HistoryItem, SubtitleStyle } from '../../src/bridge';
import { APP_DIST, SCREENSHOTS } from './paths';
import { openWithFakeHost } from './support';
import { servedInChromium } from './served';


const served = servedInChromium(APP_DIST);

const DEFAULT_STYLE: SubtitleStyle = { fontSize: 26, backgroundColor: '#111722', backgroundOpacity: 72 };

const item = (id: number, translation: string): HistoryItem => ({ id, source: '', translation, displayedAt: id });

/** The overlay window's page, and a way to send it what the main view broadcasts. */
async function openOverlay() {
  const shell = new FakeShell();
  const page = await openWithFakeHost(served.context, served.url, shell, 'overlay');
  await page.setViewportSize({ width: 900, height: 220 });
  await page.locator('.overlay-surface').waitFor();
  const main = shell.host('main');
  const send = (items: HistoryItem[], partial = '', style = DEFAULT_STYLE) =>
    main.emit('subtitle:update', { items, partial, status: 'listening', statusText: '正在识别电脑声音', notice: '', style });
  const ops = () => shell.operations.map((o) => `${o.op}@${o.window}`);
  const events = () => shell.emitted.filter((e) => e.from === 'overlay').map((e) => e.event);
  return { shell, page, send, ops, events };
}

const computed = (page: Page, selector: string, property: string, pseudo?: string) =>
  page.locator(selector).evaluate((el, [p, ps]) => getComputedStyle(el, ps ?? null).getPropertyValue(p!), [property, pseudo] as const);

async function shoot(page: Page, name: string): Promise<void> {
  await mkdir(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`), omitBackground: true });
  // The same over a desktop-like backdrop, to judge the translucent boxes.
  await page.addStyleTag({
    content: 'html.overlay-html.backdrop { background: linear-gradient(120deg, #3b6e8f, #d9c59a 55%, #2d2d3a) !important; }',
  });
  await page.evaluate(() => document.documentElement.classList.add('backdrop'));
  await page.screenshot({ path: join(SCREENSHOTS, `${name}-backdrop.png`) });
  await page.evaluate(() => document.documentElement.classList.remove('backdrop'));
}

describe('overlay view', () => {
  it('is transparent and empty before any message, with the buttons only on hover', async () => {
    const { page } = await openOverlay();
    const classes = await page.evaluate(() => [document.documentElement.className, document.body.className]);
    expect(classes).toEqual(['overlay-html', 'overlay-body']);
    for (const selector of ['html', 'body', '#root', '.subtitle-overlay', '.overlay-surface']) {
      expect(await computed(page, selector, 'background-color')).toBe('rgba(0, 0, 0, 0)');
    }
    expect(await page.locator('.overlay-lines p').count()).toBe(0);
    expect(await computed(page, '.overlay-surface', '--subtitle-size')).toBe('26px');
    expect(await computed(page, '.overlay-actions', 'opacity')).toBe('0');
    await page.locator('.overlay-surface').hover();
    await expect.poll(() => computed(page, '.overlay-actions', 'opacity')).toBe('0.8');
    expect(await page.locator('.overlay-actions button').allInnerTexts()).toEqual(['锁定', '返回', '停止']);
    await page.close();
  });

  it('shows the lines with the style of the settings, the last one full size, and restyles at once', async () => {
    const { page, send } = await openOverlay();
    const style = { fontSize: 30, backgroundColor: '#203040', backgroundOpacity: 50 };
    send([item(3, 'It is late. Go home.'), item(2, '圆周率是3.14。'), item(1, '第一句')], '还在说…', style);
    await page.locator('.overlay-partial').waitFor();
    const lines = page.locator('.overlay-lines p');
    expect(await lines.allInnerTexts()).toEqual(['第一句', '圆周率是3.14。', 'It is late.\nGo home.', '还在说…']);
    expect(await computed(page, '.overlay-surface', '--subtitle-bg')).toBe('#203040');
    expect(await computed(page, '.overlay-surface', '--subtitle-opacity')).toBe('0.5');

    const sizes = () => lines.evaluateAll((ps) => ps.map((p) => [getComputedStyle(p).fontSize, getComputedStyle(p).opacity]));
    expect(await sizes()).toEqual([
      ['26px', '0.72'],
      ['26px', '0.72'],
      ['26px', '0.72'],
      ['30px', '0.88'],
    ]);
    // Only the box behind the text is translucent.
    expect(await computed(page, '.overlay-partial', 'color')).toBe('rgb(255, 255, 255)');
    expect(await computed(page, '.overlay-partial', 'background-color', '::before')).toBe('rgb(32, 48, 64)');
    expect(await computed(page, '.overlay-partial', 'opacity', '::before')).toBe('0.5');
    await shoot(page, 'overlay-lines');

    send([item(3, 'It is late. Go home.'), item(2, '圆周率是3.14。'), item(1, '第一句')], '', { ...style, fontSize: 16 });
    await expect.poll(sizes).toEqual([
      ['14px', '0.72'],
      ['14px', '0.72'],
      ['16px', '1'],
    ]);
    await page.close();
  });

  it('drags on a primary press outside the buttons; the buttons send their requests', async () => {
    const { page, send, ops, events } = await openOverlay();
    send([item(1, '拖动我')]);
    const line = await page.locator('.overlay-lines p').boundingBox();
    if (!line) throw new Error('no line laid out');
    const onText = { x: line.x + line.width / 2, y: line.y + line.height / 2 };

    await page.mouse.move(onText.x, onText.y);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.mouse.down({ button: 'middle' });
    await page.mouse.up({ button: 'middle' });
    await page.waitForTimeout(100);
    expect(ops()).toEqual([]);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(ops).toEqual(['startDragging@overlay']);

    await page.getByRole('button', { name: '返回' }).click();
    await page.getByRole('button', { name: '停止' }).click();
    await expect.poll(events).toEqual(['overlay:ready', 'overlay:return', 'overlay:stop']);
    expect(ops()).toEqual(['startDragging@overlay']);
    await page.close();
  });
});
