import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { register, request, runService, startService } from "./helpers.js";

describe("command line", () => {
  it("prints its usage for --help", async () => {
    const { code, stdout } = await runService(["--help"]);
    assert.equal(code, 0);
    assert.match(stdout, /--port N/);
    assert.match(stdout, /--scripted/);
  });

  it("refuses bad options with exit status 2 and a message", async () => {
    const cases: [string[], RegExp][] = [
      [["--port", "http"], /--port needs a non-negative integer/],
      [["--port", "70000"], /--port out of range/],
      [["--auto-pay-ms", "-5"], /auto-pay-ms/],
      [["--demo-account", "nocolon"], /--demo-account needs EMAIL:PASSWORD/],
      [["--bogus"], /bogus/],
      [["positional"], /positional/],
    ];
    for (const [args, message] of cases) {
      const { code, stderr, stdout } = await runService(args);
      assert.equal(code, 2, args.join(" "));
      assert.match(stderr, message, args.join(" "));
      assert.equal(stdout, "");
    }
  });

  it("fails to start on a taken port with exit status 1", async () => {
    const first = await startService();
    try {
      const port = new URL(first.url).port;
      const { code, stderr } = await runService(["--port", port]);
      assert.equal(code, 1);
      assert.match(stderr, /EADDRINUSE/);
    } finally {
      await first.stop();
    }
  });
});

describe("state file", () => {
  let folder: string;
  before(() => {
    folder = mkdtempSync(join(tmpdir(), "devservice-state-"));
  });
  after(() => {
    rmSync(folder, { recursive: true, force: true });
  });

  it("keeps accounts, sign-ins, balances and orders across a restart, without secrets in clear", async () => {
    const stateFile = join(folder, "state.json");
    const password = "restart password";
    const args = ["--state-file", stateFile, "--demo-account", "demo@parlivo.dev:demo password", "--demo-minutes", "42"];

    const first = await startService(args);
    const { token, email } = await register(first.url, "keeper@example.test", password);
    const order = (await request(first.url, "POST", "/api/user/billing/wechat/create", { token, body: { planId: "trial" } })).body;
    assert.equal((await request(first.url, "POST", `/pay/${order.orderId}/confirm`)).status, 200);
    const pending = (await request(first.url, "POST", "/api/user/billing/wechat/create", { token, body: { planId: "pro" } })).body;
    assert.equal(await first.stop(), 0, "SIGTERM ends the service cleanly");

    const text = readFileSync(stateFile, "utf8");
    assert.ok(!text.includes(password) && !text.includes(token) && !text.includes("demo password"), "no secret in clear");
    assert.deepEqual(readdirSync(folder), ["state.json"], "no temporary file left behind");

    const second = await startService(args);
    try {
      await second.waitForLine(/demo account demo@parlivo.dev already exists/);
      const me = await request(second.url, "GET", "/api/desktop/auth/me", { token });
      assert.equal(me.status, 200, "the sign-in survives");
      assert.equal(me.body.user.speechMinutes, 10 + 60);
      const login = await request(second.url, "POST", "/api/desktop/auth/login", { body: { email, password } });
      assert.equal(login.status, 200);
      const again = await request(second.url, "POST", "/api/desktop/auth/register", { body: { email, password } });
      assert.equal(again.status, 409);
      const paid = await request(second.url, "GET", `/api/user/billing/wechat/orders/${order.orderId}`, { token });
      assert.equal(paid.body.order.status, "paid");
      assert.equal((await request(second.url, "POST", `/pay/${order.orderId}/confirm`)).status, 409, "no second credit");
      assert.equal((await request(second.url, "POST", `/pay/${pending.orderId}/confirm`)).status, 200, "pending orders stay payable");
      assert.equal((await request(second.url, "GET", "/api/desktop/auth/me", { token })).body.user.speechMinutes, 10 + 60 + 1200);
      const demo = await request(second.url, "POST", "/api/desktop/auth/login", { body: { email: "demo@parlivo.dev", password: "demo password" } });
      assert.deepEqual([demo.status, demo.body.user.speechMinutes], [200, 42]);
    } finally {
      await second.stop();
    }
  });

  it("refuses to start on an unusable state file and leaves it untouched", async () => {
    const missingFolder = join(folder, "no-such-folder", "state.json");
    const unwritable = await runService(["--port", "0", "--state-file", missingFolder]);
    assert.equal(unwritable.code, 1);
    assert.match(unwritable.stderr, /cannot write state file/);

    const cases = ["{\"version\":1,\"users\":", "[]", "{\"version\":2,\"users\":[],\"sessions\":[],\"orders\":[]}",
      "{\"version\":1,\"users\":[{\"id\":1}],\"sessions\":[],\"orders\":[]}"];
    for (const content of cases) {
      const stateFile = join(folder, "broken.json");
      writeFileSync(stateFile, content);
      const { code, stderr, stdout } = await runService(["--port", "0", "--state-file", stateFile]);
      assert.equal(code, 1, content);
      assert.match(stderr, /state file/, content);
      assert.equal(stdout, "", content);
      assert.equal(readFileSync(stateFile, "utf8"), content);
    }
  });
});
