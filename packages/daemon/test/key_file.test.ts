import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, it } from "node:test";
import {
  generateKey,
  keysMatch,
  readKeyFile,
  removeOwnKeyFile,
  writeKeyFile,
} from "../src/key_file.ts";
import { removeSandbox, sandbox } from "./helpers.ts";

describe("key file", () => {
  let home: string;
  beforeEach(() => (home = sandbox()));
  afterEach(() => removeSandbox(home));

  it("is written owner-only and read back trimmed", () => {
    const key = generateKey();
    writeKeyFile(home, key);
    const file = path.join(home, "key");
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.equal(fs.readFileSync(file, "utf8").trim(), key);
    assert.equal(readKeyFile(home), key);
  });

  it("is owner-only even under a permissive umask", () => {
    const old = process.umask(0);
    try {
      writeKeyFile(home, "k");
    } finally {
      process.umask(old);
    }
    assert.equal(fs.statSync(path.join(home, "key")).mode & 0o777, 0o600);
  });

  it("is replaced by a rename, never rewritten in place, and leaves no temporary file", () => {
    writeKeyFile(home, "old-key");
    // A second name for the old file still shows the old text if the new key arrived by rename.
    const oldLink = path.join(home, "old-link");
    fs.linkSync(path.join(home, "key"), oldLink);
    writeKeyFile(home, "new-key");
    assert.equal(fs.readFileSync(oldLink, "utf8").trim(), "old-key");
    assert.equal(readKeyFile(home), "new-key");
    assert.deepEqual(fs.readdirSync(home).sort(), ["key", "old-link"]);
  });

  it("counts a missing or blank file as no key", () => {
    assert.equal(readKeyFile(home), undefined);
    fs.writeFileSync(path.join(home, "key"), " \n\t");
    assert.equal(readKeyFile(home), undefined);
  });

  it("is removed on the way out only while it holds the daemon's own key", () => {
    writeKeyFile(home, "someone-else");
    removeOwnKeyFile(home, "mine");
    assert.equal(readKeyFile(home), "someone-else");
    writeKeyFile(home, "mine");
    removeOwnKeyFile(home, "mine");
    assert.equal(readKeyFile(home), undefined);
  });

  it("gives a fresh key each time", () => {
    const keys = new Set(Array.from({ length: 20 }, generateKey));
    assert.equal(keys.size, 20);
    for (const key of keys) assert.match(key, /^[A-Za-z0-9_-]{43}$/);
  });
});

describe("key comparison", () => {
  const cases: [string | undefined, boolean][] = [
    ["the-key", true],
    [undefined, false],
    ["", false],
    ["the-kez", false],
    ["THE-KEY", false],
    ["the-key ", false],
    ["the-key-and-more", false],
  ];
  for (const [presented, expected] of cases) {
    it(`${JSON.stringify(presented)} ${expected ? "matches" : "does not match"}`, () => {
      assert.equal(keysMatch(presented, "the-key"), expected);
    });
  }
});
