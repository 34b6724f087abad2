import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DEMO_SENTENCE_COUNT, demoSentence, type Language } from "../src/speech/demo.js";
import {
  SpeechClient, eventually, register, request, silenceFrames, sleep, startService, ticket, toneFrames,
  type RunningService, type ServiceMessage,
} from "./helpers.js";

const results = (messages: ServiceMessage[]) => messages.filter((m) => m.event === "result");
const ended = (messages: ServiceMessage[]) => results(messages).filter((m) => m.sentenceEnd === true);

describe("speech tickets and connections", () => {
  let service: RunningService;
  before(async () => {
    service = await startService(["--control", "--ticket-ttl-ms", "1000"]);
  });
  after(async () => {
    await service.stop();
  });

  it("issues tickets only for supported languages and a positive balance", async () => {
    const { token, email } = await register(service.url);
    const ok = await request(service.url, "POST", "/api/desktop/speech/session", { token, body: { sourceLanguage: "ko", targetLanguage: "ko" } });
    assert.equal(ok.status, 200);
    assert.equal(typeof ok.body.ticket, "string");
    assert.ok(ok.body.ticket.length >= 22);

    const cases: [string, unknown, string | undefined, number, string][] = [
      ["unsupported source", { sourceLanguage: "fr", targetLanguage: "en" }, token, 400, "不支持的语言"],
      ["upper-case code", { sourceLanguage: "zh", targetLanguage: "EN" }, token, 400, "不支持的语言"],
      ["missing target", { sourceLanguage: "zh" }, token, 400, "不支持的语言"],
      ["number", { sourceLanguage: 1, targetLanguage: "en" }, token, 400, "不支持的语言"],
      ["no token", { sourceLanguage: "zh", targetLanguage: "en" }, undefined, 401, "未登录或登录已失效"],
    ];
    for (const [name, body, bearer, status, error] of cases) {
      const reply = await request(service.url, "POST", "/api/desktop/speech/session", { token: bearer, body });
      assert.deepEqual([reply.status, reply.body], [status, { error }], name);
    }

    await request(service.url, "POST", "/control/accounts/balance", { body: { email, speechMinutes: 0 } });
    const broke = await request(service.url, "POST", "/api/desktop/speech/session", { token, body: { sourceLanguage: "zh", targetLanguage: "en" } });
    assert.deepEqual([broke.status, broke.body], [402, { error: "语音时长不足，请先充值" }]);
  });

  it("sends ready for a fresh ticket and an error, then closes, for unknown, used, expired or missing tickets", async () => {
    const { token } = await register(service.url);
    const fresh = await ticket(service.url, token);
    const first = await SpeechClient.open(service.url, fresh);
    assert.deepEqual(await first.waitForEvent("ready"), { event: "ready" });

    const expired = await ticket(service.url, token);
    const refused = async (name: string, text: string | null): Promise<void> => {
      const client = await SpeechClient.open(service.url, text);
      await client.waitFor((list) => list.length > 0);
      assert.deepEqual(client.messages, [{ event: "error", message: "语音会话凭证无效或已过期" }], name);
      assert.equal((await client.closed).code, 1008, name);
    };
    await refused("used", fresh);
    await refused("unknown", "no-such-ticket");
    await refused("missing", null);
    await sleep(1100);
    await refused("expired", expired);
    assert.equal(first.ws.readyState, first.ws.OPEN, "the first session is not disturbed");
    await first.close();
  });

  it("accepts the app's origins and refuses foreign ones on the WebSocket", async () => {
    const { token } = await register(service.url);
    for (const origin of ["parlivo://app", "https://parlivo.localhost", "http://127.0.0.1:5173"]) {
      const client = await SpeechClient.open(service.url, await ticket(service.url, token), { Origin: origin });
      await client.waitForEvent("ready");
      await client.close();
    }
    await assert.rejects(SpeechClient.open(service.url, await ticket(service.url, token), { Origin: "https://evil.example" }), /403/);
  });

  it("holds ticket requests unanswered until released, then answers them as usual", async () => {
    const { token } = await register(service.url);
    assert.deepEqual((await request(service.url, "POST", "/control/speech/tickets/hold")).body, { held: true });
    let answered = false;
    const held = request(service.url, "POST", "/api/desktop/speech/session", { token, body: { sourceLanguage: "en", targetLanguage: "zh" } })
      .then((reply) => {
        answered = true;
        return reply;
      });
    await service.waitForLine(/speech ticket request of .* held/);
    await sleep(300);
    assert.equal(answered, false);
    // Other calls are not held.
    assert.equal((await request(service.url, "GET", "/api/desktop/auth/me", { token })).status, 200);

    assert.deepEqual((await request(service.url, "POST", "/control/speech/tickets/release")).body, { released: 1 });
    const reply = await held;
    assert.equal(reply.status, 200);
    const client = await SpeechClient.open(service.url, reply.body.ticket);
    await client.waitForEvent("ready");
    await client.close();
    // Released for good: the next request is answered at once.
    assert.equal(typeof (await ticket(service.url, token)), "string");
    assert.deepEqual((await request(service.url, "POST", "/control/speech/tickets/release")).body, { released: 0 });
  });

  it("answers frames of the wrong size and unknown text with an error and keeps the stream", async () => {
    const { token } = await register(service.url);
    const client = await SpeechClient.open(service.url, await ticket(service.url, token));
    await client.waitForEvent("ready");
    await client.sendFrames([Buffer.alloc(1918), Buffer.alloc(3840), Buffer.alloc(0)]);
    client.ws.send("hello");
    client.ws.send(JSON.stringify({ type: "start" }));
    await client.waitFor((list) => list.filter((m) => m.event === "error").length === 5);
    for (const message of client.messages.slice(1, 4)) assert.match(message.message!, /1920/);
    await client.sendFrames(silenceFrames(2));
    client.end();
    await client.waitForEvent("final");

    const { session } = (await request(service.url, "GET", "/control/speech/sessions/latest")).body;
    assert.equal(session.frames, 5);
    assert.equal(session.rejectedFrames, 3);
    assert.equal(session.bytes, 1918 + 3840 + 2 * 1920);
    assert.equal(session.audio.samples, 2 * 960, "only whole frames are audio");
    await client.close();
  });
});

describe("connection controls", () => {
  let service: RunningService;
  before(async () => {
    service = await startService(["--control"]);
  });
  after(async () => {
    await service.stop();
  });
  const control = (method: string, path: string, body?: unknown) => request(service.url, method, `/control${path}`, { body });

  it("drops a live session's connection without a close frame; a closed one cannot be dropped", async () => {
    const { token } = await register(service.url);
    const client = await SpeechClient.open(service.url, await ticket(service.url, token));
    await client.waitForEvent("ready");
    await client.sendFrames(silenceFrames(3));
    await eventually(() => control("GET", "/speech/sessions/latest"), (r) => r.body.session.frames === 3);
    const { session } = (await control("GET", "/speech/sessions/latest")).body;
    assert.deepEqual((await control("POST", `/speech/sessions/${session.id}/drop`)).body, { session: session.id, dropped: true });
    assert.equal((await client.closed).code, 1006);
    const after = (await control("GET", `/speech/sessions/${session.id}`)).body.session;
    assert.deepEqual([after.open, after.frames], [false, 3]);
    const again = await control("POST", `/speech/sessions/${session.id}/drop`);
    assert.equal(again.status, 409);
    assert.equal((await control("POST", "/speech/sessions/nope/drop")).status, 404);
  });

  it("refuses the next connections before the handshake, then accepts again; the ticket stays good", async () => {
    const { token } = await register(service.url);
    for (const [body, status] of [[{ count: -1 }, 400], [{ count: 1.5 }, 400], [{}, 400]] as const) {
      assert.equal((await control("POST", "/speech/connections/refuse", body)).status, status, JSON.stringify(body));
    }
    assert.deepEqual((await control("POST", "/speech/connections/refuse", { count: 2 })).body, { refusing: 2 });
    assert.equal((await control("GET", "/speech/sessions")).body.refusingConnections, 2);
    const kept = await ticket(service.url, token);
    await assert.rejects(SpeechClient.open(service.url, kept), /503/);
    await assert.rejects(SpeechClient.open(service.url, await ticket(service.url, token)), /503/);
    const client = await SpeechClient.open(service.url, kept);
    await client.waitForEvent("ready");
    await client.close();
    assert.equal((await control("GET", "/speech/sessions")).body.refusingConnections, 0);
  });
});

describe("demo recogniser", () => {
  let service: RunningService;
  before(async () => {
    service = await startService();
  });
  after(async () => {
    await service.stop();
  });

  async function session(source: Language = "en", target: Language = "zh"): Promise<SpeechClient> {
    const { token } = await register(service.url);
    const client = await SpeechClient.open(service.url, await ticket(service.url, token, source, target));
    await client.waitForEvent("ready");
    return client;
  }

  function sentences(language: Language): string[] {
    return Array.from({ length: DEMO_SENTENCE_COUNT }, (_, i) => demoSentence(language, i));
  }

  it("reveals a sentence word by word while there is sound and finishes it after about three seconds", async () => {
    const client = await session("en", "zh");
    await client.sendFrames(toneFrames(300, 50));
    const messages = await client.waitFor((list) => ended(list).length === 1);
    const partials = results(messages).filter((m) => m.sentenceEnd === false);
    const final = ended(messages)[0]!;
    assert.ok(partials.length >= 3, "several partial results");
    assert.ok(sentences("en").includes(final.sourceText!));
    assert.ok(sentences("zh").includes(final.targetText!));
    assert.equal(sentences("en").indexOf(final.sourceText!), sentences("zh").indexOf(final.targetText!), "a matching pair");
    assert.equal(typeof final.sentenceId, "string");
    let previous = "";
    for (const partial of partials) {
      assert.equal(partial.sentenceId, final.sentenceId);
      assert.ok(final.sourceText!.startsWith(partial.sourceText!) && partial.sourceText!.length >= previous.length);
      assert.ok(final.targetText!.startsWith(partial.targetText!));
      previous = partial.sourceText!;
    }
    assert.equal(partials[0]!.sourceText!.split(" ").length, 1, "starts with one word");

    // More sound starts the next sentence, under a new id.
    await client.sendFrames(toneFrames(300, 50));
    const second = ended(await client.waitFor((list) => ended(list).length === 2))[1]!;
    assert.notEqual(second.sentenceId, final.sentenceId);
    assert.notEqual(second.sourceText, final.sourceText);
    await client.close();
  });

  it("finishes a sentence at a pause, says nothing for silence and flushes at the end", async () => {
    const client = await session("zh", "en");
    await client.sendFrames([...toneFrames(500, 10), ...silenceFrames(8)]);
    await client.waitFor((list) => ended(list).length === 1);
    const count = client.messages.length;
    await client.sendFrames(silenceFrames(100));
    await client.sendFrames(toneFrames(500, 5));
    await client.waitFor((list) => list.length > count);
    client.end();
    const messages = await client.waitForEvent("final").then(() => client.messages);
    const tail = messages.slice(count);
    assert.equal(tail[0]!.sentenceEnd, false, "the silence said nothing; the new sound started a sentence");
    assert.deepEqual(tail.slice(-2).map((m) => [m.event, m.sentenceEnd]), [["result", true], ["final", undefined]]);
    assert.ok(sentences("zh").includes(tail.at(-2)!.sourceText!), "the flushed sentence is whole");
    await client.close();
  });

  it("answers silence alone with nothing but final", async () => {
    const client = await session();
    await client.sendFrames(silenceFrames(120));
    client.end();
    await client.waitForEvent("final");
    assert.deepEqual(client.messages.map((m) => m.event), ["ready", "final"]);
    await client.close();
  });

  it("speaks the chosen language pair", async () => {
    const pairs: [Language, Language, RegExp, RegExp][] = [
      ["ja", "ko", /[\u3040-\u30ff]/, /[\uac00-\ud7af]/],
      ["ko", "en", /[\uac00-\ud7af]/, /^[A-Z][a-z ,.]+$/],
      ["zh", "ja", /^[\u4e00-\u9fff。]+$/, /[\u3040-\u30ff]/],
    ];
    for (const [source, target, sourcePattern, targetPattern] of pairs) {
      const client = await session(source, target);
      await client.sendFrames(toneFrames(700, 50));
      const final = ended(await client.waitFor((list) => ended(list).length === 1))[0]!;
      assert.match(final.sourceText!, sourcePattern, `${source}->${target}`);
      assert.match(final.targetText!, targetPattern, `${source}->${target}`);
      await client.close();
    }
  });
});

describe("scripted sessions", () => {
  let service: RunningService;
  let token: string;
  before(async () => {
    service = await startService(["--scripted"]);
    token = (await register(service.url)).token;
  });
  after(async () => {
    await service.stop();
  });

  const control = (method: string, path: string, body?: unknown) => request(service.url, method, `/control${path}`, { body });

  async function scripted(script: unknown): Promise<SpeechClient> {
    assert.equal((await control("POST", "/speech/scripts", script)).status, 200);
    return SpeechClient.open(service.url, await ticket(service.url, token));
  }

  it("delivers queued messages exactly, malformed ones included", async () => {
    const client = await scripted({
      steps: [
        { send: { event: "result", sourceText: "a", targetText: "甲", sentenceEnd: false, sentenceId: "7" } },
        { send: { event: "result", sourceText: "a b", targetText: "甲乙", sentenceEnd: true, sentenceId: "7" } },
        { send: { event: "result", sourceText: "a b", targetText: "甲乙", sentenceEnd: true, sentenceId: "7" } },
        { send: { event: "result", sourceText: "c", targetText: "丙", sentenceEnd: true, sentenceId: 7 } },
        { sendText: "{not json" },
        { sendText: "null" },
        { sendBinary: Buffer.from([1, 2, 3]).toString("base64") },
        { send: { event: "error", message: "模拟错误" } },
      ],
    });
    await client.waitFor((list) => list.length === 9);
    assert.deepEqual(client.messages, [
      { event: "ready" },
      { event: "result", sourceText: "a", targetText: "甲", sentenceEnd: false, sentenceId: "7" },
      { event: "result", sourceText: "a b", targetText: "甲乙", sentenceEnd: true, sentenceId: "7" },
      { event: "result", sourceText: "a b", targetText: "甲乙", sentenceEnd: true, sentenceId: "7" },
      { event: "result", sourceText: "c", targetText: "丙", sentenceEnd: true, sentenceId: 7 },
      { raw: "{not json" },
      null,
      { raw: Buffer.from([1, 2, 3]) },
      { event: "error", message: "模拟错误" },
    ]);
    await client.close();
  });

  it("withholds ready, waits for frames and takes steps added to a live session", async () => {
    const client = await scripted({ ready: false, steps: [{ waitForFrames: 3 }, { send: { event: "result", targetText: "three" } }] });
    await sleep(150);
    assert.deepEqual(client.messages, [], "no ready");
    const { session } = (await control("GET", "/speech/sessions/latest")).body;
    assert.equal((await control("POST", `/speech/sessions/${session.id}/steps`, { steps: [{ send: { event: "ready" } }] })).status, 200);
    await client.waitForEvent("ready");
    await client.sendFrames(silenceFrames(2));
    await sleep(100);
    assert.equal(client.messages.length, 1, "nothing before the third frame");
    await client.sendFrames(silenceFrames(1));
    assert.equal((await client.waitForEvent("result")).targetText, "three");

    const refusals: [string, unknown, number][] = [
      [`/speech/sessions/${session.id}/steps`, { steps: [{ explode: true }] }, 400],
      [`/speech/sessions/${session.id}/steps`, { steps: [{ send: 1 }] }, 400],
      [`/speech/sessions/${session.id}/steps`, { steps: [{ close: { code: 1006 } }] }, 400],
      ["/speech/sessions/s999/steps", { steps: [] }, 404],
      ["/speech/scripts", { ready: "yes" }, 400],
      ["/speech/scripts", { steps: {} }, 400],
    ];
    for (const [path, body, status] of refusals) {
      const reply = await control("POST", path, body);
      assert.equal(reply.status, status, `${path} ${JSON.stringify(body)}`);
      assert.equal(typeof reply.body.error, "string");
    }
    await client.close();
  });

  it("sends final on end by default, withholds or delays it when told", async () => {
    const cases: [string, unknown, number | null][] = [
      ["default", {}, 0],
      ["withheld", { onEnd: [] }, null],
      ["delayed", { onEnd: [{ delayMs: 400 }, { send: { event: "final" } }] }, 400],
    ];
    for (const [name, script, delay] of cases) {
      const client = await scripted(script);
      await client.waitForEvent("ready");
      const sentAt = Date.now();
      client.end();
      if (delay === null) {
        await sleep(600);
        assert.deepEqual(client.messages.map((m) => m.event), ["ready"], name);
      } else {
        await client.waitForEvent("final", 3000);
        assert.ok(Date.now() - sentAt >= delay - 20, `${name}: final after ${Date.now() - sentAt} ms`);
      }
      await client.close();
    }
  });

  it("closes with a chosen code or drops the connection", async () => {
    const closing = await scripted({ steps: [{ close: { code: 4000, reason: "scripted" } }] });
    assert.deepEqual(await closing.closed, { code: 4000, reason: "scripted" });
    const dropped = await scripted({ steps: [{ delayMs: 50 }, { drop: true }] });
    assert.equal((await dropped.closed).code, 1006, "no close frame");
    const sessions = (await control("GET", "/speech/sessions")).body.sessions;
    assert.equal(sessions.at(-1).open, false);
  });

  it("reports what the client sent, measuring a 440 Hz tone as 440 Hz", async () => {
    const client = await scripted({});
    await client.waitForEvent("ready");
    await client.sendFrames([...silenceFrames(10), ...toneFrames(440, 40, 10000), ...silenceFrames(10)]);
    client.end();
    await client.waitForEvent("final");
    const { session } = (await control("GET", "/speech/sessions/latest")).body;
    assert.equal(session.frames, 60);
    assert.equal(session.bytes, 60 * 1920);
    assert.equal(session.endMessage, "{\"type\":\"end\"}");
    assert.deepEqual(session.textMessages, ["{\"type\":\"end\"}"]);
    assert.equal(session.audio.samples, 60 * 960);
    assert.equal(session.audio.durationMs, 3600);
    assert.ok(Math.abs(session.audio.dominantHz - 440) <= 1, `dominant ${session.audio.dominantHz} Hz`);
    assert.ok(Math.abs(session.audio.rms - (10000 / Math.SQRT2) * Math.sqrt(40 / 60)) < 50, `rms ${session.audio.rms}`);
    assert.equal(session.audio.peak, 10000);
    assert.equal(session.audio.soundFrames, 40);
    await client.close();
  });

  it("keeps two concurrent sessions apart", async () => {
    const other = await register(service.url);
    await control("POST", "/speech/scripts", { steps: [{ waitForFrames: 20 }, { send: { event: "result", targetText: "first" } }] });
    await control("POST", "/speech/scripts", { steps: [{ waitForFrames: 20 }, { send: { event: "result", targetText: "second" } }] });
    const a = await SpeechClient.open(service.url, await ticket(service.url, token, "zh", "en"));
    await a.waitForEvent("ready");
    const b = await SpeechClient.open(service.url, await ticket(service.url, other.token, "en", "ja"));
    await b.waitForEvent("ready");
    const toneA = toneFrames(440, 40);
    const toneB = toneFrames(1000, 40);
    for (let i = 0; i < 40; i++) await Promise.all([a.sendFrames([toneA[i]!]), b.sendFrames([toneB[i]!])]);
    assert.equal((await a.waitForEvent("result")).targetText, "first");
    assert.equal((await b.waitForEvent("result")).targetText, "second");
    a.end();
    b.end();
    await Promise.all([a.waitForEvent("final"), b.waitForEvent("final")]);

    const sessions = (await control("GET", "/speech/sessions")).body.sessions.slice(-2);
    assert.deepEqual(sessions.map((s: any) => [s.email, s.sourceLanguage, s.targetLanguage, s.frames]),
      [[sessions[0].email, "zh", "en", 40], [other.email, "en", "ja", 40]]);
    assert.ok(Math.abs(sessions[0].audio.dominantHz - 440) <= 1);
    assert.ok(Math.abs(sessions[1].audio.dominantHz - 1000) <= 1);
    await Promise.all([a.close(), b.close()]);
  });
});

describe("charging", () => {
  it("charges each started minute of audio and ends the stream at a balance of 0", async () => {
    const service = await startService(["--control"]);
    try {
      const { token, email } = await register(service.url);
      await request(service.url, "POST", "/control/accounts/balance", { body: { email, speechMinutes: 2 } });
      const client = await SpeechClient.open(service.url, await ticket(service.url, token));
      await client.waitForEvent("ready");
      const me = async () => (await request(service.url, "GET", "/api/desktop/auth/me", { token })).body.user.speechMinutes;
      const received = (frames: number) => eventually(
        async () => (await request(service.url, "GET", "/control/speech/sessions/latest")).body.session.frames,
        (count) => count === frames);

      await client.sendFrames(silenceFrames(1));
      await received(1);
      assert.equal(await me(), 1, "the first frame starts the first minute");
      await client.sendFrames(silenceFrames(999));
      await received(1000);
      assert.equal(await me(), 1, "1000 frames are one minute");
      await client.sendFrames(silenceFrames(1000));
      await received(2000);
      assert.equal(await me(), 0);
      assert.equal(client.ws.readyState, client.ws.OPEN);
      await client.sendFrames(silenceFrames(1));
      const { code } = await client.closed;
      assert.equal(code, 1008);
      assert.deepEqual(client.messages.filter((m) => m.event === "error"), [{ event: "error", message: "语音时长已用完，请充值后继续" }]);
      assert.equal(await me(), 0);
    } finally {
      await service.stop();
    }
  });
});
