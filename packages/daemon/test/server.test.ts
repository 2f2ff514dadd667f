import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Board } from "../src/board.ts";
import { startDaemon } from "../src/daemon.ts";
import type { RunningDaemon } from "../src/daemon.ts";
import { freePort, removeSandbox, request, sandbox } from "./helpers.ts";

describe("daemon HTTP surface", () => {
  let dir: string;
  let daemon: RunningDaemon;
  let port: number;
  let board: Board;
  const answers: [string, string][] = [];

  before(async () => {
    dir = sandbox();
    const web = path.join(dir, "web");
    fs.mkdirSync(path.join(web, "sub"), { recursive: true });
    fs.writeFileSync(path.join(web, "index.html"), "<!doctype html><title>page</title>");
    fs.writeFileSync(path.join(web, "app.js"), "console.log(1);");
    fs.writeFileSync(path.join(web, "style.css"), "body{}");
    fs.writeFileSync(path.join(web, "sub", "index.html"), "sub page");
    fs.writeFileSync(path.join(web, ".hidden"), "hidden");
    fs.writeFileSync(path.join(dir, "secret.txt"), "SECRET");
    fs.symlinkSync(path.join(dir, "secret.txt"), path.join(web, "leak.txt"));

    board = new Board();
    board.addStream("s1", "Writer", { state: "waiting", now: "Asked about the title" });
    board.addStream("s2", "Backup", { state: "stalled", now: "Copying", stateReason: "The disk is full." });
    board.ask("s1", "a1", "Which title?");
    board.ask("s1", "a2", "Which font?");
    board.onAnswer((ask, answer) => answers.push([ask.id, answer]));

    daemon = await startDaemon({ port: await freePort(), home: path.join(dir, "home"), webRoot: web, board });
    port = daemon.port;
  });

  after(async () => {
    await daemon.stop();
    removeSandbox(dir);
  });

  const withKey = () => ({ "x-quorvane-key": daemon.key });

  describe("key", () => {
    const refused: [string, (key: string) => Record<string, string>][] = [
      ["no key", () => ({})],
      ["a wrong key", () => ({ "x-quorvane-key": "wrong" })],
      ["an empty key", () => ({ "x-quorvane-key": "" })],
      ["the key with a character changed", (key) => ({ "x-quorvane-key": key.slice(0, -1) + "!" })],
      ["the key in another header", (key) => ({ authorization: key })],
    ];
    for (const [label, headers] of refused) {
      it(`GET /api/board with ${label} answers 401`, async () => {
        const answer = await request(port, { path: "/api/board", headers: headers(daemon.key) });
        assert.equal(answer.status, 401);
        assert.ok(!answer.body.includes("Which title?"));
      });
    }

    it("every API route asks for the key", async () => {
      for (const [method, route] of [
        ["POST", "/api/stop"],
        ["POST", "/api/asks/a1/answer"],
        ["GET", "/api/nothing"],
      ]) {
        const answer = await request(port, { method, path: route, body: '{"answer":"x"}' });
        assert.equal(answer.status, 401, `${method} ${route}`);
      }
      assert.equal(board.snapshot().asks.length, 2);
    });
  });

  describe("board", () => {
    it("answers with the Streams and asks to the right key", async () => {
      const answer = await request(port, { path: "/api/board", headers: withKey() });
      assert.equal(answer.status, 200);
      assert.match(String(answer.headers["content-type"]), /^application\/json/);
      const parsed = JSON.parse(answer.body);
      assert.deepEqual(
        parsed.streams.map((s: Record<string, unknown>) => [s.id, s.name, s.state, s.now, s.stateReason]),
        [
          ["s1", "Writer", "waiting", "Asked about the title", undefined],
          ["s2", "Backup", "stalled", "Copying", "The disk is full."],
        ],
      );
      for (const stream of parsed.streams) assert.ok(!Number.isNaN(Date.parse(stream.lastEventAt)));
      assert.deepEqual(parsed.asks, [
        { id: "a1", streamId: "s1", title: "Which title?" },
        { id: "a2", streamId: "s1", title: "Which font?" },
      ]);
    });

    it("takes an answer, which closes the ask", async () => {
      const bad: [string, number][] = [
        ["not json", 400],
        ['{"answer": 5}', 400],
        ['{"answer": "  "}', 400],
        ["null", 400],
        [JSON.stringify({ answer: "x".repeat(5000) }), 400],
        [JSON.stringify({ answer: "y".repeat(70 * 1024) }), 413],
      ];
      for (const [body, status] of bad) {
        const answer = await request(port, { method: "POST", path: "/api/asks/a2/answer", headers: withKey(), body });
        assert.equal(answer.status, status, body.slice(0, 20));
      }
      const unknown = await request(port, {
        method: "POST",
        path: "/api/asks/nope/answer",
        headers: withKey(),
        body: '{"answer":"x"}',
      });
      assert.equal(unknown.status, 404);

      const ok = await request(port, {
        method: "POST",
        path: "/api/asks/a2/answer",
        headers: { ...withKey(), "content-type": "application/json", origin: `http://127.0.0.1:${port}` },
        body: '{"answer":"Serif"}',
      });
      assert.equal(ok.status, 200);
      assert.deepEqual(answers, [["a2", "Serif"]]);
      assert.deepEqual(
        board.snapshot().asks.map((a) => a.id),
        ["a1"],
      );
    });

    it("uses the right methods", async () => {
      assert.equal((await request(port, { method: "POST", path: "/api/board", headers: withKey() })).status, 405);
      assert.equal((await request(port, { method: "GET", path: "/api/stop", headers: withKey() })).status, 405);
    });
  });

  describe("host and origin", () => {
    const hosts: [string, number | ((p: number) => number)][] = [
      ["127.0.0.1:PORT", 200],
      ["localhost:PORT", 200],
      ["LOCALHOST:PORT", 200],
      ["evil.example:PORT", 403],
      ["127.0.0.1", 403],
      ["127.0.0.1:1", 403],
      ["127.0.0.2:PORT", 403],
      ["[::1]:PORT", 403],
    ];
    for (const [host, status] of hosts) {
      it(`Host ${host} answers ${status}`, async () => {
        const headers = { ...withKey(), host: host.replace("PORT", String(port)) };
        assert.equal((await request(port, { path: "/api/board", headers })).status, status);
        assert.equal((await request(port, { path: "/", headers: { host: headers.host } })).status, status);
      });
    }

    it("refuses posts from another origin, even with the key", async () => {
      for (const origin of ["http://evil.example", "null", `https://127.0.0.1:${port}`, `http://127.0.0.1:1`]) {
        const answer = await request(port, {
          method: "POST",
          path: "/api/asks/a1/answer",
          headers: { ...withKey(), origin },
          body: '{"answer":"x"}',
        });
        assert.equal(answer.status, 403, origin);
      }
      assert.deepEqual(
        board.snapshot().asks.map((a) => a.id),
        ["a1"],
      );
    });
  });

  describe("page files", () => {
    const served: [string, RegExp, string][] = [
      ["/", /^text\/html/, "<!doctype html><title>page</title>"],
      ["/#key=abc", /^text\/html/, "<!doctype html><title>page</title>"],
      ["/?x=1", /^text\/html/, "<!doctype html><title>page</title>"],
      ["/index.html", /^text\/html/, "<!doctype html><title>page</title>"],
      ["/app.js", /^text\/javascript/, "console.log(1);"],
      ["/style.css", /^text\/css/, "body{}"],
      ["/sub/", /^text\/html/, "sub page"],
    ];
    for (const [route, type, body] of served) {
      it(`serves ${route}`, async () => {
        const answer = await request(port, { path: route });
        assert.equal(answer.status, 200);
        assert.match(String(answer.headers["content-type"]), type);
        assert.equal(answer.headers["x-content-type-options"], "nosniff");
        assert.equal(answer.body, body);
      });
    }

    const refused = [
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/..%2fsecret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/sub/../../secret.txt",
      "/..\\secret.txt",
      "/%5c..%5csecret.txt",
      "/leak.txt",
      "/.hidden",
      "/missing.html",
      "/sub",
      "/%00",
      "/%E0%A4%A",
      "//etc/passwd",
    ];
    for (const route of refused) {
      it(`does not serve ${route}`, async () => {
        const answer = await request(port, { path: route });
        assert.equal(answer.status, 404);
        assert.ok(!answer.body.includes("SECRET"));
      });
    }

    it("serves only GET and HEAD", async () => {
      assert.equal((await request(port, { method: "POST", path: "/" })).status, 405);
      const head = await request(port, { method: "HEAD", path: "/app.js" });
      assert.equal(head.status, 200);
      assert.equal(head.body, "");
    });
  });
});
