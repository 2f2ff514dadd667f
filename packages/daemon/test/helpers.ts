// Shared test helpers: a sandbox folder per test, free loopback ports, the daemon's scripts run as
// real processes with the pinned Node.js, and plain HTTP requests that keep their path and headers.
import { execFile, spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { readKeyFile } from "../src/key_file.ts";
import { portListening, waitUntil } from "../src/probe.ts";

export const packageDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const srcDir = path.join(packageDir, "src");

export function sandbox(): string {
  return fs.mkdtempSync(path.join(os.tmpdir(), "ombrin-daemon-test-"));
}

export function removeSandbox(dir: string): void {
  fs.rmSync(dir, { recursive: true, force: true });
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address() as net.AddressInfo;
      server.close(() => resolve(address.port));
    });
  });
}

/** The environment for a daemon script: ours without QUORVANE_* settings, plus the given ones. */
export function daemonEnv(home: string, port: number, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [name, value] of Object.entries(process.env)) if (!name.startsWith("QUORVANE_")) env[name] = value;
  return { ...env, QUORVANE_HOME: home, QUORVANE_PORT: String(port), QUORVANE_DEMO: "off", ...extra };
}

export interface ScriptResult {
  code: number | null;
  stdout: string;
  stderr: string;
}

/**
 * Runs a script to its end with both outputs piped, as the app does. The result arrives only once the
 * pipes close, so a script that left a child holding them would hang here.
 */
export function runScript(script: string, env: NodeJS.ProcessEnv, timeoutMs = 60_000): Promise<ScriptResult> {
  return new Promise((resolve) => {
    execFile(process.execPath, [script], { env, timeout: timeoutMs }, (error, stdout, stderr) => {
      const code = error ? ((error as { code?: unknown }).code as number | null) : 0;
      resolve({ code: typeof code === "number" ? code : null, stdout, stderr });
    });
  });
}

/** Starts "main" as a child process and waits until it listens and its key is written. */
export async function startMain(
  script: string,
  env: NodeJS.ProcessEnv,
): Promise<{ child: ChildProcess; key: string; output: () => string }> {
  const child = spawn(process.execPath, [script], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout!.on("data", (chunk) => (output += chunk));
  child.stderr!.on("data", (chunk) => (output += chunk));
  const home = env.QUORVANE_HOME!;
  const port = Number(env.QUORVANE_PORT);
  let exited = false;
  child.once("exit", () => (exited = true));
  const ready = await waitUntil(
    async () => exited || (readKeyFile(home) !== undefined && (await portListening(port))),
    20_000,
    50,
  );
  if (!ready || exited) {
    child.kill("SIGKILL");
    throw new Error(`main did not come up: ${output}`);
  }
  return { child, key: readKeyFile(home)!, output: () => output };
}

export function exited(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once("exit", (code) => resolve(code)));
}

/** Ends a daemon that a test left running, found through the pid in its log line. */
export function killLoggedDaemons(home: string): void {
  let log = "";
  try {
    log = fs.readFileSync(path.join(home, "daemon.log"), "utf8");
  } catch {
    return;
  }
  for (const match of log.matchAll(/\(pid (\d+)\)/g)) {
    try {
      process.kill(Number(match[1]), "SIGKILL");
    } catch {
      // already gone
    }
  }
}

export interface HttpAnswer {
  status: number;
  headers: http.IncomingHttpHeaders;
  body: string;
}

/** One HTTP request to 127.0.0.1 with the path and headers exactly as given (no normalising). */
export function request(
  port: number,
  options: { method?: string; path: string; headers?: Record<string, string>; body?: string },
): Promise<HttpAnswer> {
  return new Promise((resolve, reject) => {
    const headers: Record<string, string> = { host: `127.0.0.1:${port}`, ...options.headers };
    if (options.body !== undefined) headers["content-length"] = String(Buffer.byteLength(options.body));
    const req = http.request(
      { host: "127.0.0.1", port, method: options.method ?? "GET", path: options.path, headers, agent: false },
      (res) => {
        let body = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (body += chunk));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body }));
      },
    );
    req.on("error", reject);
    req.end(options.body);
  });
}
