// What the "stop" and "restart" scripts do, with their time limits as parameters so tests can run
// them quickly.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import { keyPath, logPath, LOOPBACK, pidPath } from "./config.ts";
import { ensureHome, readKeyFile, removeOwnKeyFile } from "./key_file.ts";
import {
  canInspectProcesses,
  inspectProcess,
  isGone,
  readPidFile,
  removePidFile,
  runsRecordedScript,
} from "./pid_file.ts";
import { portListening, waitUntil } from "./probe.ts";

export interface Outcome {
  ok: boolean;
  message: string;
}

export interface StopOptions {
  port: number;
  home: string;
  /** How long the daemon may take to close its port after it accepted the stop. */
  stopTimeoutMs?: number;
  /** How long the daemon may take to answer the stop request before it counts as hung. */
  requestTimeoutMs?: number;
  /** How long a hung daemon's process may take to go after SIGTERM, and again after SIGKILL. */
  killTimeoutMs?: number;
  pollMs?: number;
}

type StopAnswer = { status: number } | { error: NodeJS.ErrnoException };

function postStop(port: number, key: string, timeoutMs: number): Promise<StopAnswer> {
  return new Promise((resolve) => {
    const req = http.request({
      host: LOOPBACK,
      port,
      method: "POST",
      path: "/api/stop",
      agent: false,
      headers: { "x-quorvane-key": key, "content-length": 0, connection: "close" },
      timeout: timeoutMs,
    });
    req.on("response", (res) => {
      res.resume();
      resolve({ status: res.statusCode ?? 0 });
    });
    req.on("timeout", () => req.destroy(Object.assign(new Error("no answer in time"), { code: "ETIMEDOUT" })));
    req.on("error", (error: NodeJS.ErrnoException) => resolve({ error }));
    req.end();
  });
}

export async function stopDaemon(options: StopOptions): Promise<Outcome> {
  const { port, home } = options;
  const stopTimeoutMs = options.stopTimeoutMs ?? 10_000;
  const where = `${LOOPBACK}:${port}`;
  if (!(await portListening(port))) return { ok: true, message: `No daemon is running on ${where}.` };

  const key = readKeyFile(home);
  if (key === undefined) {
    return { ok: false, message: `The daemon on ${where} cannot be stopped: there is no key in ${keyPath(home)}.` };
  }
  const answer = await postStop(port, key, options.requestTimeoutMs ?? 3000);
  if ("error" in answer) {
    const code = answer.error.code;
    if (code === "ETIMEDOUT") return endHungDaemon(options, key, "did not answer in time");
    // Refused or reset: it may have gone away on its own; only a port that stays open is a failure.
    if (code !== "ECONNREFUSED" && code !== "ECONNRESET" && code !== "EPIPE") {
      return { ok: false, message: `Could not reach the daemon on ${where}: ${answer.error.message}` };
    }
  } else if (answer.status === 401) {
    return {
      ok: false,
      message: `The daemon on ${where} refused to stop: the key in ${keyPath(home)} is not its key.`,
    };
  } else if (answer.status !== 200) {
    return { ok: false, message: `The daemon on ${where} answered the stop request with status ${answer.status}.` };
  }
  const closed = await waitUntil(async () => !(await portListening(port)), stopTimeoutMs, options.pollMs ?? 100);
  if (!closed) return endHungDaemon(options, key, `did not stop within ${stopTimeoutMs / 1000} s`);
  return { ok: true, message: `The daemon on ${where} has stopped.` };
}

/**
 * Ends a daemon that does not stop when asked, through the process that "main" recorded. Every check
 * must pass before any signal goes out, since a wrong pid would hit a process that is not the daemon:
 * the record exists and names this port, the process exists, is ours, started at the recorded time
 * (so the pid was not reused), and, when its command line can be read, is Node.js running the
 * recorded "main". A record whose process is gone or has another start time is stale and removed.
 */
async function endHungDaemon(options: StopOptions, key: string, why: string): Promise<Outcome> {
  const { port, home } = options;
  const killTimeoutMs = options.killTimeoutMs ?? 5000;
  const pollMs = options.pollMs ?? 100;
  const where = `${LOOPBACK}:${port}`;
  const refuse = (reason: string): Outcome => ({
    ok: false,
    message: `The daemon on ${where} ${why}, and was not ended: ${reason}.`,
  });
  // It may have finished stopping while we were deciding.
  const stoppedMeanwhile = async () => !(await portListening(port));

  if (!canInspectProcesses()) return refuse("this system cannot show whether a pid is still the daemon");
  const read = readPidFile(home);
  if ("missing" in read) return refuse(`there is no record of its process in ${pidPath(home)}`);
  if ("invalid" in read) return refuse(`${pidPath(home)} cannot be used: ${read.invalid}`);
  const { record } = read;
  const { pid } = record;
  if (record.port !== port) return refuse(`${pidPath(home)} records a daemon on port ${record.port}`);

  const info = inspectProcess(pid);
  if (isGone(info, record.startTime)) {
    // Stale: that pid is gone or now belongs to a later process.
    removePidFile(home, record);
    if (await stoppedMeanwhile()) return { ok: true, message: `The daemon on ${where} has stopped.` };
    return refuse(
      info === undefined || info.startTime === record.startTime
        ? `its recorded process ${pid} is gone`
        : `process ${pid} started at another time than the recorded daemon, so it is another process`,
    );
  }
  if (typeof process.getuid === "function" && info!.uid !== process.getuid()) {
    return refuse(`process ${pid} belongs to another user`);
  }
  if (runsRecordedScript(record) === false) {
    return refuse(`process ${pid} does not run ${record.script} with Node.js`);
  }

  const ended = () => isGone(inspectProcess(pid), record.startTime);
  const endedAndClosed = async () => ended() && (await stoppedMeanwhile());
  // Each signal goes out only while the pid still shows the recorded process, right before sending.
  const send = (signal: NodeJS.Signals): string | undefined => {
    if (ended()) return undefined;
    try {
      process.kill(pid, signal);
      return undefined;
    } catch (error) {
      return (error as NodeJS.ErrnoException).code === "ESRCH" ? undefined : (error as Error).message;
    }
  };

  // A stopped process (SIGSTOP) must run again to act on SIGTERM.
  const failed = send("SIGCONT") ?? send("SIGTERM");
  if (failed !== undefined) return refuse(`process ${pid} could not be signalled: ${failed}`);
  let signal = "SIGTERM";
  if (!(await waitUntil(endedAndClosed, killTimeoutMs, pollMs)) && !ended()) {
    const killFailed = send("SIGKILL");
    if (killFailed !== undefined) return refuse(`process ${pid} could not be killed: ${killFailed}`);
    signal = "SIGKILL";
    await waitUntil(endedAndClosed, killTimeoutMs, pollMs);
  }
  if (!ended()) return refuse(`process ${pid} did not end even after ${signal}`);
  // A killed daemon could not tidy up; leave nothing that a reader could take for a live daemon's.
  removePidFile(home, record);
  removeOwnKeyFile(home, key);
  const done = `The daemon on ${where} ${why}; its process ${pid} was ended with ${signal}`;
  if (!(await stoppedMeanwhile())) return { ok: false, message: `${done}, but something still listens there.` };
  return { ok: true, message: `${done}.` };
}

export interface RestartOptions extends StopOptions {
  /** The Node.js executable and the "main" script that start the new daemon. */
  node: string;
  mainScript: string;
  env?: NodeJS.ProcessEnv;
  /** How long the new daemon may take to listen and write its key. */
  startTimeoutMs?: number;
}

/** Opens daemon.log for appending; a new file is owner-only like the key. */
function openLog(home: string): number {
  return fs.openSync(logPath(home), fs.constants.O_WRONLY | fs.constants.O_APPEND | fs.constants.O_CREAT, 0o600);
}

/**
 * Stops the running daemon (if any), starts a new one detached with its output in daemon.log, and
 * succeeds only once the new daemon listens and has written a key that differs from the old one, so
 * whoever ran this can open the page at once.
 */
export async function restartDaemon(options: RestartOptions): Promise<Outcome> {
  const { port, home } = options;
  const where = `${LOOPBACK}:${port}`;
  const oldKey = readKeyFile(home);
  const stopped = await stopDaemon(options);
  if (!stopped.ok) return stopped;

  let log: number;
  try {
    ensureHome(home);
    log = openLog(home);
  } catch (error) {
    return { ok: false, message: `Could not open ${logPath(home)}: ${(error as Error).message}` };
  }
  let exited: string | undefined;
  let spawnError: Error | undefined;
  try {
    const child = spawn(options.node, [options.mainScript], {
      detached: true,
      stdio: ["ignore", log, log],
      env: options.env ?? process.env,
    });
    child.on("error", (error) => (spawnError = error));
    child.on("exit", (code, signal) => (exited = signal ? `signal ${signal}` : `status ${code}`));
    child.unref();
  } finally {
    fs.closeSync(log);
  }

  const ready = await waitUntil(
    async () => {
      if (spawnError || exited) return true;
      const key = readKeyFile(home);
      return key !== undefined && key !== oldKey && (await portListening(port));
    },
    options.startTimeoutMs ?? 20_000,
    options.pollMs ?? 100,
  );
  if (spawnError) return { ok: false, message: `Could not start the daemon: ${spawnError.message}` };
  if (exited) {
    return {
      ok: false,
      message: `The new daemon ended with ${exited} before it was ready; its output is in ${logPath(home)}.`,
    };
  }
  if (!ready) {
    return {
      ok: false,
      message: `The new daemon did not come up on ${where} in time; its output is in ${logPath(home)}.`,
    };
  }
  return { ok: true, message: `The daemon restarted on ${where}.` };
}
