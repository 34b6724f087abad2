// Switches a fake host to forwarding the account and billing commands to a real service over
// HTTP, the way the native host does: the same paths, bodies and bearer token, the token kept on
// the host side only, and the same judging of replies and error texts. Browser tests use it to
// run the page against the dev service.

import type { FakeShell } from '../../src/bridge/fake';

const WHITE_SPACE = '\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const AROUND = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'g');

/** The request URL for an API path under the user's server URL, or the host's error text. */
export function serviceEndpoint(serverUrl: string, path: string): string {
  const trimmed = serverUrl.replace(AROUND, '');
  let scheme: string;
  try {
    scheme = new URL(trimmed).protocol;
  } catch {
    throw '后台服务地址格式不正确';
  }
  if (scheme !== 'http:' && scheme !== 'https:') throw '后台服务地址只支持 HTTP 或 HTTPS';
  return trimmed.replace(/\/+$/, '') + path;
}

/** One path segment by RFC 3986: only the unreserved characters stay as they are. */
export function pathSegment(text: string): string {
  return encodeURIComponent(text).replace(
    /[!'()*]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`,
  );
}

export interface ServiceForwarding {
  /** Every successful reply as the page received it, oldest first. */
  readonly replies: { command: string; value: unknown }[];
  /** The session token the host holds, which the page never sees. */
  token(): string | null;
}

export function forwardServiceCommands(shell: FakeShell): ServiceForwarding {
  let token: string | null = null;
  const replies: { command: string; value: unknown }[] = [];

  const storedToken = (): string => {
    if (token === null) throw '尚未登录或登录凭据不可用: no session token is stored';
    return token;
  };

  const send = async (
    method: 'GET' | 'POST',
    url: string,
    auth: string | null,
    body?: Record<string, string>,
  ): Promise<unknown> => {
    const headers: Record<string, string> = { Accept: '*/*' };
    if (auth !== null) headers.Authorization = `Bearer ${auth}`;
    if (body) headers['Content-Type'] = 'application/json';
    let reply: Response;
    try {
      reply = await fetch(url, { method, headers, body: body ? JSON.stringify(body) : null });
    } catch {
      throw `无法连接后台服务: error sending request for url (${url})`;
    }
    let value: unknown;
    try {
      value = JSON.parse(await reply.text());
    } catch {
      throw '后台响应格式错误: error decoding response body';
    }
    if (reply.ok) return value;
    const error = (value as { error?: unknown } | null)?.error;
    throw typeof error === 'string' ? error : '后台请求失败';
  };

  const recorded = <T>(command: string, value: T): T => {
    replies.push({ command, value });
    return value;
  };

  const signIn = (command: 'desktop_login' | 'desktop_register', path: string, missing: string) =>
    shell.handle(command, async ({ request }) => {
      const url = serviceEndpoint(request.serverUrl, path);
      const reply = (await send('POST', url, null, {
        email: request.email,
        password: request.password,
      })) as Record<string, unknown>;
      if (typeof reply?.token !== 'string') throw missing;
      token = reply.token;
      const { token: _kept, ...rest } = reply;
      return recorded(command, rest as never);
    });

  signIn('desktop_login', '/api/desktop/auth/login', '登录响应缺少安全令牌');
  signIn('desktop_register', '/api/desktop/auth/register', '注册响应缺少安全令牌');
  shell.handle('desktop_logout', () => {
    token = null;
    return null;
  });
  shell.handle('desktop_session', async ({ serverUrl }) => {
    const auth = storedToken();
    const url = serviceEndpoint(serverUrl, '/api/desktop/auth/me');
    return recorded('desktop_session', (await send('GET', url, auth)) as never);
  });
  shell.handle('desktop_billing_plans', async ({ serverUrl }) => {
    const auth = storedToken();
    const url = serviceEndpoint(serverUrl, '/api/user/billing/speech-plans');
    return recorded('desktop_billing_plans', (await send('GET', url, auth)) as never);
  });
  shell.handle('desktop_create_payment', async ({ request }) => {
    const auth = storedToken();
    const url = serviceEndpoint(request.serverUrl, '/api/user/billing/wechat/create');
    const reply = await send('POST', url, auth, { planId: request.planId });
    return recorded('desktop_create_payment', reply as never);
  });
  shell.handle('desktop_payment_status', async ({ request }) => {
    const auth = storedToken();
    const path = `/api/user/billing/wechat/orders/${pathSegment(request.orderId)}`;
    const url = serviceEndpoint(request.serverUrl, path);
    return recorded('desktop_payment_status', (await send('GET', url, auth)) as never);
  });

  return { replies, token: () => token };
}
