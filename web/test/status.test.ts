// The visible status, read from the latest run's view.
import { describe, expect, it } from 'vitest';
import { createRunStatus, type RunView } from '../src/session/status';

describe('the status read from the run\'s view', () => {
  it.each<[RunView, string, string]>([
    [{ kind: 'ready' }, 'idle', '准备就绪'],
    [{ kind: 'starting' }, 'connecting', '正在连接语音识别服务…'],
    [{ kind: 'listening' }, 'listening', '正在识别电脑声音'],
    [{ kind: 'reconnecting' }, 'reconnecting', '连接中断，正在重新连接…'],
    [{ kind: 'stopping', closed: false }, 'stopping', '正在完成最后一句…'],
    // The connection closed during the stop: the buttons are back, the stop still ends as planned.
    [{ kind: 'stopping', closed: true }, 'idle', '正在完成最后一句…'],
    [{ kind: 'stopped' }, 'idle', '已停止'],
    [{ kind: 'failed', text: 'Error: 连接语音识别服务超时' }, 'error', 'Error: 连接语音识别服务超时'],
  ])('%o reads %s, "%s"', (view, status, text) => {
    const run = createRunStatus();
    run.show(view);
    expect([run.status.value, run.statusText.value]).toEqual([status, text]);
  });

  it('an unreadable message replaces the text until the view changes, also across a close while stopping', () => {
    const run = createRunStatus();
    run.show({ kind: 'stopping', closed: false });
    run.showUnreadable('Unexpected token');
    expect([run.status.value, run.statusText.value]).toEqual(['stopping', '无法解析识别结果：Unexpected token']);
    run.showClosedWhileStopping();
    expect([run.status.value, run.statusText.value]).toEqual(['idle', '无法解析识别结果：Unexpected token']);
    run.show({ kind: 'stopped' });
    expect(run.statusText.value).toBe('已停止');
  });

  it.each<[RunView, boolean]>([
    [{ kind: 'failed', text: '语音时长不足，请先充值' }, true],
    [{ kind: 'failed', text: 'Error: 语音时长已用完，请充值后继续' }, true],
    [{ kind: 'failed', text: '语音识别服务连接已断开，请重新开始' }, false],
    [{ kind: 'listening' }, false],
  ])('the balance is used up after %o: %s', (view, exhausted) => {
    const run = createRunStatus();
    run.show(view);
    expect(run.balanceExhausted.value).toBe(exhausted);
  });
});
