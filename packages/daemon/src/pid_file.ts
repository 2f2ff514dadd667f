// The record of the running daemon's process ("daemon.pid" in the daemon home). "stop" uses it to end a
// daemon that no longer answers over HTTP, so it must never lead to signalling some other process: a
// pid alone can be reused after the daemon is gone, so the record also holds the process start time
// (which differs for any later process with the same pid), the port, and the command that ran it.
import fs from "node:fs";
import path from "node:path";
import { pidPath } from "./config.ts";
import { writePrivateFile } from "./key_file.ts";

export interface DaemonRecord {
  pid: number;
  /** Field 22 of /proc/<pid>/stat: clock ticks from boot to the start of the process. */
  startTime: string;
  port: number;
  /** The Node.js executable and the "main" script, as the daemon saw them in its own process. */
  node: string;
  script: string;
}

export interface ProcessInfo {
  /** Owner of /proc/<pid>, which is the process's effective user. */
  uid: number;
  startTime: string;
  /** Field 3 of /proc/<pid>/stat: R, S, D, T (stopped), Z (zombie), … */
  state: string;
}

const PROC = "/proc";

/** True when this system has /proc with per-process stat files, the only way here to tell processes apart. */
export function canInspectProcesses(): boolean {
  return fs.existsSync(path.join(PROC, String(process.pid), "stat"));
}

/** The process as /proc shows it now; undefined when no process has that pid. */
export function inspectProcess(pid: number): ProcessInfo | undefined {
  try {
    const dir = path.join(PROC, String(pid));
    const stat = fs.readFileSync(path.join(dir, "stat"), "utf8");
    // The command name (field 2) sits in parentheses and may itself hold spaces or ")".
    const fields = stat.slice(stat.lastIndexOf(")") + 1).trim().split(/\s+/);
    const state = fields[0];
    const startTime = fields[19];
    if (!state || !/^[0-9]+$/.test(startTime ?? "")) return undefined;
    return { uid: fs.statSync(dir).uid, startTime, state };
  } catch {
    return undefined;
  }
}

/** A zombie has closed everything and only waits for its parent; it counts as gone. */
export function isGone(info: ProcessInfo | undefined, startTime: string): boolean {
  return info === undefined || info.startTime !== startTime || info.state === "Z" || info.state === "X";
}

/**
 * Whether the process's command line is Node.js running the recorded script: true or false, or
 * undefined when the command line cannot be read (then the start time alone has to do).
 */
export function runsRecordedScript(record: DaemonRecord): boolean | undefined {
  let args: string[];
  try {
    args = fs.readFileSync(path.join(PROC, String(record.pid), "cmdline"), "utf8").split("\0");
  } catch {
    return undefined;
  }
  if (args.at(-1) === "") args.pop();
  if (args.length < 2) return false;
  const program = path.basename(args[0]);
  if (program !== "node" && program !== path.basename(record.node)) return false;
  let cwd: string | undefined;
  try {
    cwd = fs.readlinkSync(path.join(PROC, String(record.pid), "cwd"));
  } catch {
    cwd = undefined;
  }
  // Node.js resolves its script against the working folder, which the daemon never changes.
  return args
    .slice(1)
    .some((arg) =>
      cwd === undefined || !path.isAbsolute(cwd)
        ? path.isAbsolute(arg) && arg === record.script
        : path.resolve(cwd, arg) === record.script,
    );
}

/**
 * Records this process as the daemon on that port. Without /proc there is nothing that could prove
 * the pid is still this process later, so then no record is written and "stop" relies on HTTP alone.
 */
export function writePidFile(home: string, port: number): DaemonRecord | undefined {
  const own = inspectProcess(process.pid);
  if (own === undefined) return undefined;
  const record: DaemonRecord = {
    pid: process.pid,
    startTime: own.startTime,
    port,
    node: process.execPath,
    script: path.resolve(process.argv[1] ?? ""),
  };
  writePrivateFile(pidPath(home), JSON.stringify(record) + "\n");
  return record;
}

export type ReadRecord = { record: DaemonRecord } | { missing: true } | { invalid: string };

export function readPidFile(home: string): ReadRecord {
  let text: string;
  try {
    text = fs.readFileSync(pidPath(home), "utf8");
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return { missing: true };
    return { invalid: (error as Error).message };
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { invalid: "it is not a daemon's record" };
  }
  const record = value as Partial<DaemonRecord> | null;
  const valid =
    typeof record === "object" &&
    record !== null &&
    Number.isSafeInteger(record.pid) &&
    (record.pid as number) > 1 &&
    typeof record.startTime === "string" &&
    /^[0-9]+$/.test(record.startTime) &&
    Number.isSafeInteger(record.port) &&
    typeof record.node === "string" &&
    typeof record.script === "string" &&
    path.isAbsolute(record.script);
  return valid ? { record: record as DaemonRecord } : { invalid: "it is not a daemon's record" };
}

/** Removes the file only while it still names exactly this record, never a newer daemon's. */
export function removePidFile(home: string, record: Pick<DaemonRecord, "pid" | "startTime">): void {
  const now = readPidFile(home);
  if ("record" in now && now.record.pid === record.pid && now.record.startTime === record.startTime) {
    fs.rmSync(pidPath(home), { force: true });
  }
}
