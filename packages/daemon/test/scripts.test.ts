// The three scripts as the app runs them: real processes on a free port with a sandboxed daemon home.
import assert from "node:assert/strict";
import type { ChildProcess } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { afterEach, beforeEach, describe, it } from "node:test";
import { restartDaemon, stopDaemon } from "../src/control.ts";
import { readKeyFile, writeKeyFile } from "../src/key_file.ts";
import { portListening } from "../src/probe.ts";
import {
  daemonEnv,
  exited,
  freePort,
  killLoggedDaemons,
  removeSandbox,
  request,
  runScript,
  sandbox,
  srcDir,
  startMain,
} from "./helpers.ts";

const script = (name: string) => path.join(srcDir, `${name}.ts`);

describe("daemon scripts", () => {
  let dir: string;
  let home: string;
  let port: number;
  let env: NodeJS.ProcessEnv;
  const children: ChildProcess[] = [];
  const servers: net.Server[] = [];

  beforeEach(async () => {
    dir = sandbox();
    home = path.join(dir, "nested", "home");
    port = await freePort();
    env = daemonEnv(home, port);
  });

  afterEach(async () => {
    for (const child of children.splice(0)) child.kill("SIGKILL");
    for (const server of servers.splice(0)) server.close();
    killLoggedDaemons(home);
    removeSandbox(dir);
  });

  async function main() {
    const started = await startMain(script("main"), env);
    children.push(started.child);
    return started;
  }

  function occupyPort(): Promise<void> {
    const server = net.createServer((socket) => socket.destroy());
    servers.push(server);
    return new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  }

  describe("main", () => {
    it("creates an owner-only home and writes a fresh owner-only key once it listens", async () => {
      const first = await main();
      assert.equal(fs.statSync(home).mode & 0o777, 0o700);
      assert.equal(fs.statSync(path.join(home, "key")).mode & 0o777, 0o600);
      const board = await request(port, { path: "/api/board", headers: { "x-quorvane-key": first.key } });
      assert.equal(board.status, 200);
      assert.deepEqual(JSON.parse(board.body), { streams: [], asks: [] });

      first.child.kill("SIGTERM");
      assert.equal(await exited(first.child), 0);
      assert.equal(readKeyFile(home), undefined, "a stopped daemon leaves no key behind");

      const second = await main();
      assert.notEqual(second.key, first.key);
    });

    it("replaces a key left behind by a daemon that died", async () => {
      fs.mkdirSync(home, { recursive: true });
      writeKeyFile(home, "stale-key");
      const started = await main();
      assert.notEqual(started.key, "stale-key");
      assert.equal(readKeyFile(home), started.key);
    });

    it("does not start on a taken port and leaves the running daemon's key alone", async () => {
      await occupyPort();
      fs.mkdirSync(home, { recursive: true });
      writeKeyFile(home, "running-daemon-key");
      const result = await runScript(script("main"), env);
      assert.equal(result.code, 1);
      assert.match(result.stderr, /already listens on 127\.0\.0\.1:\d+/);
      assert.equal(readKeyFile(home), "running-daemon-key");
    });

    it("serves its page at / and runs the demo Streams unless switched off", async () => {
      env = daemonEnv(home, port, { QUORVANE_DEMO: "on" });
      const started = await main();
      const page = await request(port, { path: "/" });
      assert.equal(page.status, 200);
      assert.match(page.body, /<title>Ombrin<\/title>/);
      assert.equal((await request(port, { path: "/app.js" })).status, 200);
      const board = JSON.parse(
        (await request(port, { path: "/api/board", headers: { "x-quorvane-key": started.key } })).body,
      );
      assert.ok(board.streams.length >= 3);
      for (const stream of board.streams) assert.equal(typeof stream.name, "string");
    });
  });

  describe("stop", () => {
    it("exits 0 at once when nothing runs", async () => {
      const result = await runScript(script("stop"), env);
      assert.equal(result.code, 0, result.stderr);
      assert.match(result.stdout, /No daemon is running/);
    });

    it("ends the running daemon and exits 0 only once the port is closed", async () => {
      const started = await main();
      const result = await runScript(script("stop"), env);
      assert.equal(result.code, 0, result.stderr);
      assert.equal(await portListening(port), false);
      assert.equal(await exited(started.child), 0);
      assert.equal(readKeyFile(home), undefined);
    });

    it("fails with one clear line when the key is wrong or missing, and the daemon keeps running", async () => {
      const started = await main();
      const cases: [() => void, RegExp][] = [
        [() => writeKeyFile(home, "not-the-key"), /refused to stop: the key in .* is not its key/],
        [() => fs.rmSync(path.join(home, "key")), /cannot be stopped: there is no key in /],
      ];
      for (const [prepare, reason] of cases) {
        prepare();
        const result = await runScript(script("stop"), env);
        assert.equal(result.code, 1);
        assert.match(result.stderr, reason);
        assert.equal(result.stderr.trim().split("\n").length, 1);
        assert.equal(await portListening(port), true);
      }
      assert.equal(started.child.exitCode, null);
    });

    it("fails when the daemon accepts the stop but keeps its port open, or answers oddly", async () => {
      fs.mkdirSync(home, { recursive: true });
      writeKeyFile(home, "k");
      let status = 200;
      const server = http.createServer((_req, res) => {
        res.writeHead(status);
        res.end();
      });
      servers.push(server);
      await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));

      const stuck = await stopDaemon({ port, home, stopTimeoutMs: 300, pollMs: 20 });
      assert.deepEqual(stuck, { ok: false, message: `The daemon on 127.0.0.1:${port} did not stop within 0.3 s.` });

      status = 500;
      const odd = await stopDaemon({ port, home, stopTimeoutMs: 300, pollMs: 20 });
      assert.equal(odd.ok, false);
      assert.match(odd.message, /answered the stop request with status 500/);
    });
  });

  describe("restart", () => {
    it("starts a daemon when none runs, and exits 0 only once it listens with its key", async () => {
      const result = await runScript(script("restart"), env);
      assert.equal(result.code, 0, result.stderr);
      assert.equal(await portListening(port), true);
      const key = readKeyFile(home);
      assert.ok(key);
      const board = await request(port, { path: "/api/board", headers: { "x-quorvane-key": key } });
      assert.equal(board.status, 200);
      assert.equal(fs.statSync(path.join(home, "daemon.log")).mode & 0o777, 0o600);
      assert.match(fs.readFileSync(path.join(home, "daemon.log"), "utf8"), /listens on http:\/\/127\.0\.0\.1:/);

      assert.equal((await runScript(script("stop"), env)).code, 0);
    });

    it("replaces a running daemon with a new one holding a new key", async () => {
      const old = await main();
      const result = await runScript(script("restart"), env);
      assert.equal(result.code, 0, result.stderr);
      assert.equal(await exited(old.child), 0);
      const key = readKeyFile(home);
      assert.ok(key && key !== old.key);
      const headers = (k: string) => ({ "x-quorvane-key": k });
      assert.equal((await request(port, { path: "/api/board", headers: headers(key) })).status, 200);
      assert.equal((await request(port, { path: "/api/board", headers: headers(old.key) })).status, 401);

      assert.equal((await runScript(script("stop"), env)).code, 0);
    });

    it("fails with a reason when the old daemon cannot be stopped", async () => {
      const started = await main();
      writeKeyFile(home, "not-the-key");
      const result = await runScript(script("restart"), env);
      assert.equal(result.code, 1);
      assert.match(result.stderr, /refused to stop/);
      assert.equal(started.child.exitCode, null);
    });

    // [label, the fake main's code, how long restart waits, the reason it gives]
    const brokenMains: [string, string, number, RegExp][] = [
      [
        "ends at once",
        "process.exit(3);",
        20_000,
        /ended with status 3 before it was ready; its output is in .*daemon\.log/,
      ],
      ["never listens", "setTimeout(() => {}, 60_000);", 500, /did not come up on 127\.0\.0\.1:\d+ in time/],
    ];
    for (const [label, code, startTimeoutMs, reason] of brokenMains) {
      it(`fails with a reason when the new daemon ${label}`, async () => {
        const fake = path.join(dir, "fake-main.mjs");
        fs.writeFileSync(fake, `console.log("(pid " + process.pid + ")"); ${code}`);
        const outcome = await restartDaemon({
          port,
          home,
          node: process.execPath,
          mainScript: fake,
          startTimeoutMs,
          pollMs: 20,
        });
        assert.equal(outcome.ok, false);
        assert.match(outcome.message, reason);
      });
    }
  });
});
