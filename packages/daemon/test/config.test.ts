import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { daemonHome, daemonPort, parsePort, profileFolder } from "../src/config.ts";

describe("daemon port", () => {
  const cases: [string | undefined, number][] = [
    [undefined, 7420],
    ["", 7420],
    [" 7421", 7420],
    ["7421 ", 7420],
    ["-1", 7420],
    ["+", 7420],
    ["-", 7420],
    ["++7421", 7420],
    ["70000", 7420],
    ["65536", 7420],
    ["abc", 7420],
    ["7e3", 7420],
    ["0x1F", 7420],
    ["74.2", 7420],
    ["\u0661\u0662", 7420],
    ["+7421", 7421],
    ["7421", 7421],
    ["0", 0],
    ["65535", 65535],
    ["007421", 7421],
    ["000000000000000000000000000080", 80],
  ];
  for (const [text, port] of cases) {
    it(`QUORVANE_PORT=${JSON.stringify(text)} gives ${port}`, () => {
      assert.equal(daemonPort({ QUORVANE_PORT: text }), port);
    });
  }

  it("parsePort tells an invalid text from a valid one", () => {
    assert.equal(parsePort("abc"), undefined);
    assert.equal(parsePort("+0"), 0);
  });
});

describe("daemon home", () => {
  it("is QUORVANE_HOME when set, even over the profile", () => {
    assert.equal(daemonHome({ QUORVANE_HOME: "/x/home", USERPROFILE: "/p", HOME: "/h" }), "/x/home");
  });

  it("is profile/quorvane, the profile taken from USERPROFILE, then HOME, then the passwd entry", () => {
    assert.equal(daemonHome({ USERPROFILE: "/p", HOME: "/h" }), path.join("/p", "quorvane"));
    assert.equal(daemonHome({ USERPROFILE: "", HOME: "/h" }), path.join("/h", "quorvane"));
    assert.equal(profileFolder({ USERPROFILE: "", HOME: "" }), os.userInfo().homedir);
    assert.equal(daemonHome({}), path.join(os.userInfo().homedir, "quorvane"));
  });
});
