import { BALANCE_TEXTS as SPEECH_BALANCE_TEXTS } from '../../../contract/speech';
import { OVERLAY_MISSING } from './windows';

/** What the main window and the overlay say about a run. */
export const TEXTS = {
  ready: '准备就绪',
  connecting: '正在连接语音识别服务…',
  listening: '正在识别电脑声音',
  stopping: '正在完成最后一句…',
  stopped: '已停止',
  signInFirst: '请先登录后使用',
  captureUnsupported: '当前构建尚未实现此平台的系统声音采集',
  ticketTimeout: '获取语音识别凭证超时，请重试',
  openTimeout: '连接语音识别服务超时',
  openFailed: '语音识别服务连接失败',
  connectionFailed: '实时语音翻译服务连接失败',
  serviceFailed: '实时语音翻译失败',
  readyTimeout: '实时语音翻译服务响应超时',
  overlayMissing: OVERLAY_MISSING,
  disconnected: '语音识别服务连接已断开，请重新开始',
  unparsable: '无法解析识别结果：',
  reconnecting: '连接中断，正在重新连接…',
  noSound: '没有检测到声音：请确认电脑正在播放',
} as const;

/** The service's refusals for a balance that is used up: at the ticket and in the stream. */
export const BALANCE_TEXTS: readonly string[] = Object.values(SPEECH_BALANCE_TEXTS);

/** Host failures are already the text to show; failures the page raises read "Error: …". */
export function failureText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}
