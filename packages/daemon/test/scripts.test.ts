// The three scripts as the app runs them: real processes on a free port with a sandboxed daemon home.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { afterEach, beforeEach, describe, it } from "node:test";
import { pathToFileURL } from "node:url";
import { restartDaemon, stopDaemon } from "../src/control.ts";
import { pidPath } from "../src/config.ts";
import { readKeyFile, writeKeyFile } from "../src/key_file.ts";
import { inspectProcess, readPidFile, runsRecordedScript } from "../src/pid_file.ts";
import type { DaemonRecord } from "../src/pid_file.ts";
import { portListening, waitUntil } from "../src/probe.ts";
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

// Short limits for a daemon that does not answer; a daemon that goes in time is not waited on longer.
const hung = { requestTimeoutMs: 300, stopTimeoutMs: 300, killTimeoutMs: 10_000, pollMs: 20 };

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
    for (const server of servers.splice(0)) {
      server.close();
      if (server instanceof http.Server) server.closeAllConnections();
    }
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
      assert.equal(fs.statSync(pidPath(home)).mode & 0o777, 0o600);
      const recorded = readPidFile(home);
      assert.ok("record" in recorded);
      assert.equal(recorded.record.pid, first.child.pid);
      assert.equal(recorded.record.port, port);
      assert.equal(recorded.record.script, script("main"));

      first.child.kill("SIGTERM");
      assert.equal(await exited(first.child), 0);
      assert.equal(readKeyFile(home), undefined, "a stopped daemon leaves no key behind");
      assert.equal(fs.existsSync(pidPath(home)), false, "nor a record of its process");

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

    it("does not start on a taken port and leaves the running daemon's key and record alone", async () => {
      await occupyPort();
      fs.mkdirSync(home, { recursive: true });
      writeKeyFile(home, "running-daemon-key");
      fs.writeFileSync(pidPath(home), "running daemon's record");
      const result = await runScript(script("main"), env);
      assert.equal(result.code, 1);
      assert.match(result.stderr, /already listens on 127\.0\.0\.1:\d+/);
      assert.equal(readKeyFile(home), "running-daemon-key");
      assert.equal(fs.readFileSync(pidPath(home), "utf8"), "running daemon's record");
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
      assert.equal(fs.existsSync(pidPath(home)), false);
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

      // The server runs in this very process, which has no record as the daemon: nothing is signalled.
      const stuck = await stopDaemon({ port, home, stopTimeoutMs: 300, pollMs: 20 });
      assert.deepEqual(stuck, {
        ok: false,
        message:
          `The daemon on 127.0.0.1:${port} did not stop within 0.3 s, and was not ended: ` +
          `there is no record of its process in ${pidPath(home)}.`,
      });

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

  describe("a daemon that does not answer", () => {
    it("is ended through its recorded process when stopped with SIGSTOP", async () => {
      const started = await main();
      started.child.kill("SIGSTOP");
      const outcome = await stopDaemon({ port, home, ...hung });
      assert.deepEqual(outcome, {
        ok: true,
        message:
          `The daemon on 127.0.0.1:${port} did not answer in time; ` +
          `its process ${started.child.pid} was ended with SIGTERM.`,
      });
      assert.equal(await exited(started.child), 0, "it ran again and shut down cleanly");
      assert.equal(await portListening(port), false);
      assert.equal(readKeyFile(home), undefined);
      assert.equal(fs.existsSync(pidPath(home)), false);
    });

    it("is replaced by restart when stopped with SIGSTOP", async () => {
      const old = await main();
      old.child.kill("SIGSTOP");
      const mainScript = script("main");
      const outcome = await restartDaemon({ port, home, node: process.execPath, mainScript, env, ...hung });
      assert.equal(outcome.ok, true, outcome.message);
      assert.equal(await exited(old.child), 0);
      const key = readKeyFile(home);
      assert.ok(key && key !== old.key);
      assert.equal((await request(port, { path: "/api/board", headers: { "x-quorvane-key": key } })).status, 200);
      const recorded = readPidFile(home);
      assert.ok("record" in recorded && recorded.record.pid !== old.child.pid);

      assert.equal((await stopDaemon({ port, home, ...hung })).ok, true);
    });

    it("is killed when it keeps running and ignores SIGTERM", async () => {
      const busy = path.join(dir, "busy-main.mjs");
      const src = (name: string) => JSON.stringify(pathToFileURL(path.join(srcDir, name)).href);
      fs.writeFileSync(
        busy,
        `import http from "node:http";
        import { ensureHome, writeKeyFile } from ${src("key_file.ts")};
        import { writePidFile } from ${src("pid_file.ts")};
        const home = process.env.QUORVANE_HOME, port = Number(process.env.QUORVANE_PORT);
        process.on("SIGTERM", () => console.log("SIGTERM handled"));
        http.createServer(() => {}).listen(port, "127.0.0.1", () => {
          ensureHome(home);
          writePidFile(home, port);
          writeKeyFile(home, "busy-key");
          // Busy for good, but not beyond the test that started it.
          const parent = process.ppid;
          setImmediate(() => { while (process.ppid === parent); });
        });`,
      );
      const started = await startMain(busy, env);
      children.push(started.child);
      const outcome = await stopDaemon({ port, home, ...hung, killTimeoutMs: 500 });
      assert.deepEqual(outcome, {
        ok: true,
        message:
          `The daemon on 127.0.0.1:${port} did not answer in time; ` +
          `its process ${started.child.pid} was ended with SIGKILL.`,
      });
      await exited(started.child);
      assert.equal(started.child.signalCode, "SIGKILL");
      assert.equal(await portListening(port), false);
      assert.equal(readKeyFile(home), undefined, "the killed daemon's key goes with it");
      assert.equal(fs.existsSync(pidPath(home)), false);
    });

    describe("never signals a process that its record does not prove to be the daemon", () => {
      // A node process that reports every catchable signal it gets on its output, and lives as long as
      // its input is open, so it never outlasts the test.
      async function watcher() {
        const file = path.join(dir, "watcher.mjs");
        fs.writeFileSync(
          file,
          `for (const s of ["SIGCONT", "SIGTERM", "SIGINT", "SIGHUP", "SIGUSR2"]) process.on(s, () => console.log(s));
          process.stdin.on("end", () => process.exit()).resume();
          console.log("ready");`,
        );
        const child = spawn(process.execPath, ["watcher.mjs"], { cwd: dir, stdio: ["pipe", "pipe", "inherit"] });
        children.push(child);
        let output = "";
        child.stdout!.on("data", (chunk) => (output += chunk));
        assert.ok(await waitUntil(() => output.includes("ready"), 20_000, 20), "the watcher started");
        /** The signals it got, once a last SIGUSR2 from here shows that earlier ones have arrived. */
        const signals = async () => {
          child.kill("SIGUSR2");
          assert.ok(await waitUntil(() => output.includes("SIGUSR2"), 20_000, 20), "the watcher answered");
          return output.trim().split("\n").slice(1, -1);
        };
        return { child, file, signals };
      }

      // A daemon that holds the port and takes requests but never answers.
      async function silentDaemon() {
        fs.mkdirSync(home, { recursive: true });
        writeKeyFile(home, "silent-key");
        const server = http.createServer(() => {});
        servers.push(server);
        await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));
      }

      const exitedPid = async () => {
        const child = spawn(process.execPath, ["-e", ""], { stdio: "ignore" });
        await exited(child);
        return child.pid!;
      };

      type Watcher = Awaited<ReturnType<typeof watcher>>;
      // [what the record names, its contents (undefined: no file), the reason, whether it is removed]
      const cases: [string, (w: Watcher) => Promise<string | undefined>, RegExp, boolean][] = [
        ["nothing", async () => undefined, /there is no record of its process in /, false],
        ["nothing readable", async () => "12345", /daemon\.pid cannot be used: it is not a daemon's record/, false],
        [
          "a live process with another start time",
          async (w) => record({ pid: w.child.pid!, startTime: later(w.child.pid!), script: w.file }),
          /process \d+ started at another time than the recorded daemon, so it is another process/,
          true,
        ],
        [
          "the test runner with another start time",
          async () => record({ pid: process.pid, startTime: later(process.pid), script: process.argv[1] }),
          /process \d+ started at another time than the recorded daemon/,
          true,
        ],
        [
          "a live node process with its start time that does not run the daemon",
          async (w) => record({ pid: w.child.pid!, startTime: started(w.child.pid!) }),
          /process \d+ does not run .*main\.ts with Node\.js/,
          false,
        ],
        [
          "a daemon on another port",
          async (w) => record({ pid: w.child.pid!, startTime: started(w.child.pid!), script: w.file, port: 1 }),
          /daemon\.pid records a daemon on port 1$/,
          false,
        ],
        [
          "a process that is gone",
          async () => record({ pid: await exitedPid(), startTime: "1" }),
          /its recorded process \d+ is gone/,
          true,
        ],
      ];

      const started = (pid: number) => inspectProcess(pid)!.startTime;
      const later = (pid: number) => String(Number(started(pid)) + 1);
      function record(fields: Partial<DaemonRecord>): string {
        return JSON.stringify({ port, node: process.execPath, script: script("main"), ...fields });
      }

      for (const [label, contents, reason, removed] of cases) {
        it(`when the record names ${label}`, async () => {
          await silentDaemon();
          const w = await watcher();
          const text = await contents(w);
          if (text !== undefined) fs.writeFileSync(pidPath(home), text, { mode: 0o600 });

          const outcome = await stopDaemon({ port, home, ...hung, killTimeoutMs: 500 });
          assert.equal(outcome.ok, false);
          assert.match(outcome.message, /^The daemon on 127\.0\.0\.1:\d+ did not answer in time, and was not ended: /);
          assert.match(outcome.message.replace(/\.$/, ""), reason);
          assert.equal(outcome.message.split("\n").length, 1);
          assert.deepEqual(await w.signals(), []);
          assert.equal(w.child.exitCode ?? w.child.signalCode, null);
          assert.equal(await portListening(port), true);
          assert.equal(fs.existsSync(pidPath(home)), text !== undefined && !removed);
        });
      }

      it("reads a node process's script against its working folder", async () => {
        const w = await watcher();
        const base = { pid: w.child.pid!, startTime: started(w.child.pid!), port, node: process.execPath };
        assert.equal(runsRecordedScript({ ...base, script: w.file }), true);
        assert.equal(runsRecordedScript({ ...base, script: path.join(path.dirname(dir), "watcher.mjs") }), false);
        assert.deepEqual(await w.signals(), []);
      });
    });

    it("leaves a stale record harmless: stop finds no daemon, and main replaces it", async () => {
      fs.mkdirSync(home, { recursive: true });
      const stale = { pid: process.pid, startTime: "1", port, node: process.execPath, script: script("main") };
      fs.writeFileSync(pidPath(home), JSON.stringify(stale), { mode: 0o600 });
      const idle = await runScript(script("stop"), env);
      assert.equal(idle.code, 0, idle.stderr);
      assert.match(idle.stdout, /No daemon is running/);

      const started = await main();
      const recorded = readPidFile(home);
      assert.ok("record" in recorded && recorded.record.pid === started.child.pid);
      assert.equal((await runScript(script("stop"), env)).code, 0);
      assert.equal(await exited(started.child), 0);
    });
  });
});
