// The browser tests' forwarding fake host must build the same request URLs as the native host.
import { describe, expect, it } from 'vitest';
import { pathSegment, serviceEndpoint } from './e2e/service-forwarding';

describe('forwarding fake host', () => {
  it.each([
    ['order-1_A', 'order-1_A'],
    ['a.b~c', 'a.b~c'],
    ['a/b?c#d e', 'a%2Fb%3Fc%23d%20e'],
    ["!'()*", '%21%27%28%29%2A'],
    ['单', '%E5%8D%95'],
  ])('puts the order id %j into one path segment: %s', (id, segment) => {
    expect(pathSegment(id)).toBe(segment);
  });

  it.each([
    ['\u3000 http://127.0.0.1:8787/// \n', 'http://127.0.0.1:8787/api/x'],
    ['HTTPS://svc.example/prefix/', 'HTTPS://svc.example/prefix/api/x'],
  ])('joins %j and the path', (serverUrl, url) => {
    expect(serviceEndpoint(serverUrl, '/api/x')).toBe(url);
  });

  it.each([
    ['', '后台服务地址格式不正确'],
    ['svc.example', '后台服务地址格式不正确'],
    ['ftp://svc.example', '后台服务地址只支持 HTTP 或 HTTPS'],
    ['localhost:8787', '后台服务地址只支持 HTTP 或 HTTPS'],
  ])('refuses %j with the host text', (serverUrl, error) => {
    expect(() => serviceEndpoint(serverUrl, '/api/x')).toThrow(error);
  });
});
