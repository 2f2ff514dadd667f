// Where the daemon lives and listens. These rules mirror the desktop app's own, so both sides agree on
// the port and on the folder that holds the key without passing anything to each other.
import os from "node:os";
import path from "node:path";

export const DEFAULT_PORT = 7420;
export const LOOPBACK = "127.0.0.1";

type Env = Record<string, string | undefined>;

/** Reads a decimal port: one optional leading "+", then digits only, at most 65535. */
export function parsePort(text: string | undefined): number | undefined {
  if (text === undefined) return undefined;
  const digits = text.startsWith("+") ? text.slice(1) : text;
  if (!/^[0-9]+$/.test(digits)) return undefined;
  const value = Number(digits);
  return value <= 65535 ? value : undefined;
}

export function daemonPort(env: Env = process.env): number {
  return parsePort(env.QUORVANE_PORT) ?? DEFAULT_PORT;
}

export function profileFolder(env: Env = process.env): string {
  if (env.USERPROFILE) return env.USERPROFILE;
  if (env.HOME) return env.HOME;
  try {
    return os.userInfo().homedir;
  } catch {
    return "";
  }
}

export function daemonHome(env: Env = process.env): string {
  if (env.QUORVANE_HOME !== undefined) return env.QUORVANE_HOME;
  return path.join(profileFolder(env), "quorvane");
}

export function keyPath(home: string): string {
  return path.join(home, "key");
}

export function logPath(home: string): string {
  return path.join(home, "daemon.log");
}

/** Where "main" records which process it is, so "stop" can end it when it no longer answers. */
export function pidPath(home: string): string {
  return path.join(home, "daemon.pid");
}
