// The install build: src/*.ts stripped to daemon/*.mjs, laid out beside web/ and speech/ as in an
// installed copy, and run like the app runs it there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { buildFile, rewriteImports } from "../build.mjs";
import { readKeyFile } from "../src/key_file.ts";
import { portListening } from "../src/probe.ts";
import {
  daemonEnv,
  exited,
  freePort,
  killLoggedDaemons,
  packageDir,
  removeSandbox,
  request,
  runScript,
  sandbox,
  startMain,
} from "./helpers.ts";

describe("import rewriting", () => {
  const cases: [string, string][] = [
    ['import { a } from "./a.ts";', 'import { a } from "./a.mjs";'],
    ["import a from '../lib/a.ts';", "import a from '../lib/a.mjs';"],
    ['export { a } from "./a.ts";', 'export { a } from "./a.mjs";'],
    ['import "./side.ts";', 'import "./side.mjs";'],
    ['const m = await import("./m.ts");', 'const m = await import("./m.mjs");'],
    ['import fs from "node:fs";', 'import fs from "node:fs";'],
    ['import x from "pkg/x.ts";', 'import x from "pkg/x.ts";'],
    ['const s = "./not-an-import.ts";', 'const s = "./not-an-import.ts";'],
  ];
  for (const [source, built] of cases) {
    it(source, () => assert.equal(rewriteImports(source), built));
  }

  it("strips types and keeps the code", () => {
    const built = buildFile('import type { T } from "./t.ts";\nconst n: number = 1;\nexport { n };\n');
    assert.doesNotMatch(built, /number|import type/);
    assert.match(built, /const n\s*= 1;/);
  });
});

describe("daemon built for installs", () => {
  let dir: string;
  let root: string;
  let home: string;
  let port: number;

  before(async () => {
    dir = sandbox();
    // OMBRIN_DAEMON_DIST names a root that the build system made; otherwise build one here.
    root = process.env.OMBRIN_DAEMON_DIST ?? path.join(dir, "app");
    if (!process.env.OMBRIN_DAEMON_DIST) {
      execFileSync(process.execPath, [path.join(packageDir, "build.mjs"), path.join(root, "daemon")]);
      for (const folder of ["web", "speech"]) {
        fs.cpSync(path.join(packageDir, folder), path.join(root, folder), { recursive: true });
      }
    }
    home = path.join(dir, "home");
    port = await freePort();
  });

  after(() => {
    killLoggedDaemons(home);
    removeSandbox(dir);
  });

  it("holds one .mjs module per source and no TypeScript", () => {
    const sources = fs.readdirSync(path.join(packageDir, "src")).filter((n) => n.endsWith(".ts"));
    const built = fs.readdirSync(path.join(root, "daemon")).sort();
    assert.deepEqual(built, sources.map((n) => n.replace(/\.ts$/, ".mjs")).sort());
    for (const name of built) {
      assert.doesNotMatch(fs.readFileSync(path.join(root, "daemon", name), "utf8"), /from\s+["']\.{1,2}\/[^"']*\.ts["']/);
    }
  });

  it("starts, serves its page, restarts and stops like the sources", async () => {
    const env = daemonEnv(home, port);
    const script = (name: string) => path.join(root, "daemon", `${name}.mjs`);
    const started = await startMain(script("main"), env);
    try {
      assert.match((await request(port, { path: "/" })).body, /<title>Ombrin<\/title>/);
      const board = await request(port, { path: "/api/board", headers: { "x-quorvane-key": started.key } });
      assert.equal(board.status, 200);

      const restarted = await runScript(script("restart"), env);
      assert.equal(restarted.code, 0, restarted.stderr);
      assert.equal(await exited(started.child), 0);
      assert.notEqual(readKeyFile(home), started.key);

      const stopped = await runScript(script("stop"), env);
      assert.equal(stopped.code, 0, stopped.stderr);
      assert.equal(await portListening(port), false);
    } finally {
      started.child.kill("SIGKILL");
    }
  });
});
