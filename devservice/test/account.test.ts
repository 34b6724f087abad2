import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { register, request, startService, type RunningService } from "./helpers.js";

describe("accounts", () => {
  let service: RunningService;
  before(async () => {
    service = await startService(["--free-minutes", "7"]);
  });
  after(async () => {
    await service.stop();
  });

  it("registers with a random opaque token, a string id and the free balance, and signs in again", async () => {
    const email = "Reg.One@Example.test";
    const first = await request(service.url, "POST", "/api/desktop/auth/register", { body: { email, password: "12345678" } });
    assert.equal(first.status, 200);
    assert.match(first.body.token, /^[A-Za-z0-9_-]{43}$/); // 256 random bits
    assert.equal(typeof first.body.user.id, "string");
    assert.equal(first.body.user.email, email);
    assert.equal(first.body.user.speechMinutes, 7);

    const login = await request(service.url, "POST", "/api/desktop/auth/login", { body: { email, password: "12345678" } });
    assert.equal(login.status, 200);
    assert.notEqual(login.body.token, first.body.token);
    assert.deepEqual(login.body.user, first.body.user);

    for (const token of [first.body.token, login.body.token]) {
      const me = await request(service.url, "GET", "/api/desktop/auth/me", { token });
      assert.equal(me.status, 200);
      assert.deepEqual(me.body, { user: first.body.user });
    }
  });

  it("refuses bad registrations with a Chinese error", async () => {
    await register(service.url, "taken@example.test");
    const cases: [string, unknown, number, string][] = [
      ["taken address", { email: "taken@example.test", password: "whatever1" }, 409, "该邮箱已注册"],
      ["taken address in other case, with spaces", { email: " TAKEN@example.test ", password: "whatever1" }, 409, "该邮箱已注册"],
      ["password of 7 characters", { email: "short@example.test", password: "1234567" }, 400, "密码至少需要 8 位"],
      ["password of 7 Chinese characters", { email: "short@example.test", password: "一二三四五六七" }, 400, "密码至少需要 8 位"],
      ["no address", { email: "", password: "12345678" }, 400, "邮箱格式不正确"],
      ["address without @", { email: "nobody", password: "12345678" }, 400, "邮箱格式不正确"],
      ["number as password", { email: "n@example.test", password: 12345678 }, 400, "邮箱和密码必须是字符串"],
      ["missing password", { email: "n@example.test" }, 400, "邮箱和密码必须是字符串"],
    ];
    for (const [name, body, status, error] of cases) {
      const reply = await request(service.url, "POST", "/api/desktop/auth/register", { body });
      assert.equal(reply.status, status, name);
      assert.deepEqual(reply.body, { error }, name);
    }
    const accounts = await request(service.url, "POST", "/api/desktop/auth/login", { body: { email: "short@example.test", password: "1234567" } });
    assert.equal(accounts.status, 401, "a refused registration creates no account");
  });

  it("answers a wrong password and an unknown address with the same refusal", async () => {
    const { email } = await register(service.url);
    const wrongPassword = await request(service.url, "POST", "/api/desktop/auth/login", { body: { email, password: "not the password" } });
    const unknownEmail = await request(service.url, "POST", "/api/desktop/auth/login", { body: { email: "ghost@example.test", password: "not the password" } });
    assert.equal(wrongPassword.status, 401);
    assert.deepEqual(wrongPassword.body, { error: "邮箱或密码错误" });
    assert.deepEqual([unknownEmail.status, unknownEmail.body], [wrongPassword.status, wrongPassword.body]);
  });

  it("refuses the current user without a valid token, also after sign-out or revocation", async () => {
    const { token, email } = await register(service.url);
    const other = await request(service.url, "POST", "/api/desktop/auth/login", { body: { email, password: "correct horse" } });
    assert.equal((await request(service.url, "POST", "/api/desktop/auth/logout", { token })).status, 200);

    const cases: [string, Record<string, string>][] = [
      ["no header", {}],
      ["unknown token", { Authorization: "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" }],
      ["signed-out token", { Authorization: `Bearer ${token}` }],
      ["not a bearer header", { Authorization: `Basic ${token}` }],
    ];
    for (const [name, headers] of cases) {
      const reply = await request(service.url, "GET", "/api/desktop/auth/me", { headers });
      assert.equal(reply.status, 401, name);
      assert.deepEqual(reply.body, { error: "未登录或登录已失效" }, name);
    }
    assert.equal((await request(service.url, "GET", "/api/desktop/auth/me", { token: other.body.token })).status, 200,
      "signing out ends only that sign-in");
  });

  it("answers malformed and oversized bodies with 400 and keeps serving", async () => {
    const cases: [string, string | Buffer, string][] = [
      ["broken JSON", "{\"email\":", "请求内容不是有效的 JSON"],
      ["empty body", "", "请求内容不是有效的 JSON"],
      ["JSON list", "[1,2]", "请求内容必须是 JSON 对象"],
      ["JSON null", "null", "请求内容必须是 JSON 对象"],
      ["65 KiB body", Buffer.alloc(65 * 1024 + 1, "a"), "请求内容过大"],
    ];
    for (const [name, raw, error] of cases) {
      for (const path of ["/api/desktop/auth/login", "/api/desktop/auth/register"]) {
        const reply = await request(service.url, "POST", path, { raw, headers: { "Content-Type": "application/json" } });
        assert.equal(reply.status, 400, `${name} ${path}`);
        assert.deepEqual(reply.body, { error }, `${name} ${path}`);
      }
    }
    // A body of exactly 64 KiB is read (and then refused for its content, not its size).
    const padded = JSON.stringify({ email: "x@example.test", password: "p".repeat(64 * 1024 - 40) });
    const limit = await request(service.url, "POST", "/api/desktop/auth/login", { raw: padded.padEnd(64 * 1024, " ") });
    assert.deepEqual([limit.status, limit.body], [401, { error: "邮箱或密码错误" }]);
    assert.equal((await request(service.url, "GET", "/api/desktop/auth/me")).status, 401, "still serving");
  });

  it("answers unknown paths with 404 and wrong methods with 405, as JSON errors", async () => {
    const notFound = await request(service.url, "GET", "/api/nothing");
    assert.deepEqual([notFound.status, typeof notFound.body.error], [404, "string"]);
    const wrongMethod = await request(service.url, "GET", "/api/desktop/auth/login");
    assert.deepEqual([wrongMethod.status, typeof wrongMethod.body.error], [405, "string"]);
    const control = await request(service.url, "GET", "/control/accounts");
    assert.equal(control.status, 404, "no control interface without the flag");
  });

  it("grants CORS to the app's origins and local test pages only", async () => {
    const cases: [string, boolean][] = [
      ["parlivo://app", true],
      ["https://parlivo.localhost", true],
      ["http://127.0.0.1:5173", true],
      ["http://localhost:4173", true],
      ["http://localhost", true],
      ["https://evil.example", false],
      ["http://127.0.0.1.evil.example", false],
      ["http://localhost.evil.example:80", false],
      ["null", false],
    ];
    for (const [origin, allowed] of cases) {
      const preflight = await request(service.url, "OPTIONS", "/api/desktop/auth/me", {
        headers: { Origin: origin, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "authorization" },
      });
      const plain = await request(service.url, "GET", "/api/desktop/auth/me", { headers: { Origin: origin } });
      if (allowed) {
        assert.equal(preflight.status, 204, origin);
        assert.equal(preflight.headers.get("access-control-allow-origin"), origin);
        assert.match(preflight.headers.get("access-control-allow-headers") ?? "", /Authorization/);
        assert.equal(plain.headers.get("access-control-allow-origin"), origin, `${origin}: error replies carry CORS too`);
      } else {
        assert.equal(preflight.status, 403, origin);
        assert.equal(preflight.headers.get("access-control-allow-origin"), null, origin);
        assert.equal(plain.headers.get("access-control-allow-origin"), null, origin);
      }
    }
  });

  it("logs no password and no token", async () => {
    const secret = "my very secret password";
    const { token } = await register(service.url, "logcheck@example.test", secret);
    await request(service.url, "POST", "/api/desktop/auth/login", { body: { email: "logcheck@example.test", password: secret } });
    await service.waitForLine(/signed in logcheck@example.test/);
    const log = service.lines.join("\n");
    assert.ok(!log.includes(secret));
    assert.ok(!log.includes(token));
  });
});
