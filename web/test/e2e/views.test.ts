import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { HistoryItem } from '../../src/bridge';
import type { HarnessState } from './harness/harness';
import { HARNESS_DIST } from './paths';
import { NARROW, screenshots, WIDE } from './support';
import { servedInChromium } from './served';


const served = servedInChromium(HARNESS_DIST);

const HISTORY: HistoryItem[] = [
  ['今日は本当にいい天気ですね。', '今天天气真好啊。'],
  ['次の駅で降ります。', '我在下一站下车。'],
  ['この機能はまだ実験段階です。詳しくは後で説明します。', '这个功能还处于实验阶段。详细情况稍后再说明。'],
  ['ありがとうございます', '谢谢'],
].map(([source, translation], index) => ({
  id: 1_700_000_000_000 + (10 - index),
  source: source!,
  translation: translation!,
  displayedAt: 1_700_000_000_000 + (10 - index),
}));

async function harness(state: Partial<HarnessState>): Promise<Page> {
  const page = await served.context.newPage();
  await page.setViewportSize(WIDE);
  await page.goto(served.url);
  await page.locator('.recognition-toolbar').waitFor();
  await page.evaluate((s) => (window as unknown as { harness: { set(s: unknown): void } }).harness.set(s), state);
  return page;
}

const columns = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);

describe('recognition view', () => {
  it('lists the history newest first in two columns, one column in a narrow window', async () => {
    const page = await harness({ items: HISTORY });
    const rows = page.locator('.caption-row');
    expect(await rows.count()).toBe(4);
    expect(await rows.first().locator('p').allInnerTexts()).toEqual(['今日は本当にいい天気ですね。', '今天天气真好啊。']);
    expect(await page.locator('.empty-history').count()).toBe(0);
    expect(await columns(page, '.caption-row')).toBe(2);
    await screenshots(page, 'recognition-history');
    await page.setViewportSize(NARROW);
    expect(await columns(page, '.caption-row')).toBe(1);
    await page.close();
  });

  it('shows the partial line first; "清空" empties the list but leaves the partial entry', async () => {
    const page = await harness({ items: HISTORY, partial: '这是正在识别的一句' });
    const first = page.locator('.history-list > *').first();
    expect(await first.getAttribute('class')).toBe('caption-row partial-caption');
    expect(await first.locator('p').allInnerTexts()).toEqual(['这是正在识别的一句', '识别中…']);
    await page.getByRole('button', { name: '清空' }).click();
    expect(await page.locator('.caption-row').count()).toBe(1);
    expect(await page.locator('.empty-history').count()).toBe(0);
    await page.close();
  });

  it('while listening: red record button, pulsing pill and frame counter (hidden when narrow)', async () => {
    const page = await harness({
      items: HISTORY.slice(0, 2),
      status: 'listening',
      statusText: '正在识别电脑声音',
      sentFrames: 42,
      partial: '下一句话正在',
    });
    expect(await page.locator('.record-button').getAttribute('class')).toBe('record-button active');
    expect(await page.locator('.record-button').innerText()).toBe('停止识别');
    expect(await page.locator('.status-pill').getAttribute('class')).toBe('status-pill listening');
    expect(await page.locator('.status-pill').innerText()).toBe('正在识别电脑声音');
    expect(await page.locator('.frame-counter').innerText()).toBe('已发送 42 个音频帧');
    await screenshots(page, 'recognition-listening');
    await page.setViewportSize(NARROW);
    expect(await page.locator('.frame-counter').isVisible()).toBe(false);
    await page.close();
  });

  it.each([
    // While connecting the button cancels the start.
    ['connecting', '正在连接语音识别服务…', false, '取消'],
    ['stopping', '正在完成最后一句…', true, '开始识别'],
    ['error', 'Error: 连接语音识别服务超时', false, '开始识别'],
  ] as const)('status %s: pill "%s", record button disabled: %s, reads %s', async (status, statusText, disabled, label) => {
    const page = await harness({ status, statusText });
    expect(await page.locator(`.status-pill.${status}`).innerText()).toBe(statusText);
    expect(await page.locator('.record-button').isDisabled()).toBe(disabled);
    expect(await page.locator('.record-button').innerText()).toBe(label);
    if (status === 'error') await screenshots(page, 'recognition-error');
    await page.close();
  });
});
