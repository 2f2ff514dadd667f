// The access key: a fresh random text per daemon run, kept in the file "key" in the daemon home.
// Anyone who can read it can drive the daemon, so the file and its folder are owner-only.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { keyPath } from "./config.ts";

export function generateKey(): string {
  return crypto.randomBytes(32).toString("base64url");
}

/** Creates the daemon home (owner-only) when it is missing. */
export function ensureHome(home: string): void {
  fs.mkdirSync(home, { recursive: true, mode: 0o700 });
}

/**
 * Replaces a file in the daemon home in one rename, so a reader sees either the old file or the whole
 * new text, never a half-written one, and the file is owner-only from its first byte.
 */
export function writePrivateFile(target: string, text: string): void {
  const temp = path.join(
    path.dirname(target),
    `.${path.basename(target)}-${process.pid}-${crypto.randomBytes(6).toString("hex")}.tmp`,
  );
  let fd: number | undefined;
  try {
    fd = fs.openSync(temp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
    fs.fchmodSync(fd, 0o600);
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    fs.renameSync(temp, target);
  } catch (error) {
    if (fd !== undefined) fs.closeSync(fd);
    fs.rmSync(temp, { force: true });
    throw error;
  }
}

export function writeKeyFile(home: string, key: string): void {
  writePrivateFile(keyPath(home), key + "\n");
}

/** The key as the app reads it: the file's text trimmed; undefined when missing or blank. */
export function readKeyFile(home: string): string | undefined {
  try {
    const key = fs.readFileSync(keyPath(home), "utf8").trim();
    return key === "" ? undefined : key;
  } catch {
    return undefined;
  }
}

export function removeKeyFile(home: string): void {
  fs.rmSync(keyPath(home), { force: true });
}

/** Removes the key file only while it still holds this daemon's key. */
export function removeOwnKeyFile(home: string, key: string): void {
  if (readKeyFile(home) === key) removeKeyFile(home);
}

/** Compares a presented key with the real one in constant time. */
export function keysMatch(presented: string | undefined, real: string): boolean {
  if (presented === undefined) return false;
  const a = crypto.createHash("sha256").update(presented).digest();
  const b = crypto.createHash("sha256").update(real).digest();
  return crypto.timingSafeEqual(a, b);
}
