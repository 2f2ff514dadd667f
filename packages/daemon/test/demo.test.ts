import assert from "node:assert/strict";
import path from "node:path";
import { afterEach, beforeEach, describe, it, mock } from "node:test";
import { Board } from "../src/board.ts";
import { Demo, loadDemoScript, parseDemoScript, parseDemoSpeed } from "../src/demo.ts";
import type { DemoScript } from "../src/demo.ts";
import { packageDir } from "./helpers.ts";

describe("board", () => {
  it("gives every event its own, later lastEventAt even within one millisecond", () => {
    const board = new Board(() => new Date("2030-01-01T00:00:00.000Z"));
    board.addStream("a", "A", { state: "running", now: "one" });
    board.update("a", { state: "waiting", now: "two" });
    const first = board.snapshot().streams[0].lastEventAt;
    board.update("a", { state: "waiting", now: "three" });
    const second = board.snapshot().streams[0].lastEventAt;
    assert.ok(Date.parse(second) > Date.parse(first));
  });

  it("carries stateReason only while stalled, with a fallback text", () => {
    const board = new Board();
    board.addStream("a", "A", { state: "stalled", now: "x" });
    assert.equal(board.snapshot().streams[0].stateReason, "It stopped.");
    board.update("a", { state: "running", now: "y", stateReason: "ignored" });
    assert.equal("stateReason" in board.snapshot().streams[0], false);
  });

  it("refuses asks for unknown Streams and duplicate ask ids", () => {
    const board = new Board();
    board.addStream("a", "A", { state: "running", now: "x" });
    assert.throws(() => board.ask("b", "q", "?"));
    board.ask("a", "q", "?");
    assert.throws(() => board.ask("a", "q", "?"));
    assert.equal(board.answer("missing", "x"), false);
  });
});

const script: DemoScript = {
  answered: "Going on with: {}",
  streams: [
    {
      id: "w",
      name: "Writer",
      state: "running",
      now: "Starting",
      steps: [
        { after: 10, ask: "Which title?", now: "Asked for a title" },
        { after: 5, state: "waiting", now: "Wrote the piece" },
      ],
    },
    {
      id: "b",
      name: "Backup",
      state: "running",
      now: "Copying",
      steps: [
        { after: 20, state: "stalled", now: "Copying", reason: "No disk." },
        { after: 20, state: "done", now: "Copied" },
      ],
    },
  ],
};

describe("demo timeline", () => {
  beforeEach(() => mock.timers.enable({ apis: ["setTimeout"] }));
  afterEach(() => mock.timers.reset());

  // Steps through time in small ticks, so timers that a timer schedules also come due.
  const advance = (ms: number) => {
    for (let passed = 0; passed < ms; passed += 500) mock.timers.tick(Math.min(500, ms - passed));
  };
  const states = (board: Board) => Object.fromEntries(board.snapshot().streams.map((s) => [s.id, s.state]));

  it("runs, asks, waits for the answer, then goes on; stalls and recovers on time", () => {
    const board = new Board();
    const demo = new Demo(board, script, 2);
    demo.start();
    assert.deepEqual(states(board), { w: "running", b: "running" });

    advance(5000); // 10 s at double speed
    assert.deepEqual(states(board), { w: "waiting", b: "running" });
    assert.deepEqual(board.snapshot().asks, [{ id: "w-ask-1", streamId: "w", title: "Which title?" }]);

    advance(60_000); // the timeline of an asking Stream waits for the user
    assert.deepEqual(states(board), { w: "waiting", b: "done" });
    assert.equal(board.snapshot().asks.length, 1);

    assert.equal(board.answer("w-ask-1", "  Spring\n notes "), true);
    assert.deepEqual(states(board), { w: "running", b: "done" });
    assert.equal(board.snapshot().streams[0].now, "Going on with: Spring notes");
    assert.deepEqual(board.snapshot().asks, []);

    advance(2500);
    assert.deepEqual(states(board), { w: "waiting", b: "done" });
    assert.equal(board.snapshot().streams[0].now, "Wrote the piece");
    demo.stop();
  });

  it("shows the stall with its reason", () => {
    const board = new Board();
    new Demo(board, script, 1).start();
    advance(20_000);
    const backup = board.snapshot().streams[1];
    assert.equal(backup.state, "stalled");
    assert.equal(backup.stateReason, "No disk.");
  });
});

describe("demo script", () => {
  it("ships a valid timeline of a few named Streams that ask, finish and stall", () => {
    const shipped = loadDemoScript(path.join(packageDir, "speech", "phrases.json"));
    assert.ok(shipped.streams.length >= 3 && shipped.streams.length <= 4);
    const steps = shipped.streams.flatMap((s) => s.steps);
    assert.ok(steps.some((step) => step.ask));
    assert.ok(steps.some((step) => step.state === "waiting"));
    assert.ok(steps.some((step) => step.state === "stalled" && step.reason));
  });

  const broken: [string, unknown][] = [
    ["no demo", {}],
    ["streams not a list", { demo: { answered: "{}", streams: {} } }],
    ["bad state", { demo: { answered: "{}", streams: [{ id: "a", name: "A", state: "flying", now: "x", steps: [] }] } }],
    [
      "negative delay",
      { demo: { answered: "{}", streams: [{ id: "a", name: "A", state: "idle", now: "x", steps: [{ after: -1, state: "idle", now: "y" }] }] } },
    ],
    ["missing name", { demo: { answered: "{}", streams: [{ id: "a", state: "idle", now: "x", steps: [] }] } }],
  ];
  for (const [label, value] of broken) {
    it(`refuses a script with ${label}`, () => {
      assert.throws(() => parseDemoScript(value));
    });
  }

  it("reads the speed factor", () => {
    const cases: [string | undefined, number][] = [
      [undefined, 1],
      ["10", 10],
      ["0.5", 0.5],
      ["0", 1],
      ["-3", 1],
      ["fast", 1],
      ["Infinity", 1],
    ];
    for (const [text, speed] of cases) assert.equal(parseDemoSpeed(text), speed, String(text));
  });
});
