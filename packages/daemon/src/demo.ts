// The built-in demo: a few Streams that take turns, ask, finish and stall on a fixed timeline, so a
// new user sees Ombrin at work. The timeline's texts live in speech/phrases.json; this file runs it.
import fs from "node:fs";
import type { Board, StreamState } from "./board.ts";

const STATES: readonly StreamState[] = ["idle", "running", "waiting", "stalled", "done"];

export interface DemoStep {
  /** Seconds after the previous step (or after the answer to the previous step's ask). */
  after: number;
  now: string;
  /** The state the Stream moves to; an ask step leaves the Stream "waiting" on the user instead. */
  state?: StreamState;
  reason?: string;
  ask?: string;
}

export interface DemoStream {
  id: string;
  name: string;
  state: StreamState;
  now: string;
  steps: DemoStep[];
}

export interface DemoScript {
  /** The Stream's line right after the user answered; "{}" stands for the answer. */
  answered: string;
  streams: DemoStream[];
}

function fail(where: string, what: string): never {
  throw new Error(`${where}: ${what}`);
}

function text(value: unknown, where: string): string {
  if (typeof value !== "string" || value === "") fail(where, "expected a non-empty text");
  return value;
}

function state(value: unknown, where: string): StreamState {
  if (!STATES.includes(value as StreamState)) fail(where, `expected one of ${STATES.join(", ")}`);
  return value as StreamState;
}

function object(value: unknown, where: string): Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail(where, "expected an object");
  return value as Record<string, unknown>;
}

function list(value: unknown, where: string): unknown[] {
  if (!Array.isArray(value)) fail(where, "expected a list");
  return value;
}

function parseStep(value: unknown, where: string): DemoStep {
  const raw = object(value, where);
  const after = raw.after;
  if (typeof after !== "number" || !Number.isFinite(after) || after < 0) fail(`${where}.after`, "expected seconds");
  const step: DemoStep = { after, now: text(raw.now, `${where}.now`) };
  if (raw.ask !== undefined) step.ask = text(raw.ask, `${where}.ask`);
  else step.state = state(raw.state, `${where}.state`);
  if (raw.reason !== undefined) step.reason = text(raw.reason, `${where}.reason`);
  return step;
}

/** Checks a parsed phrases file and gives back the demo timeline it holds. */
export function parseDemoScript(value: unknown): DemoScript {
  const raw = object(value, "phrases");
  const demo = object(raw.demo, "phrases.demo");
  const streams = list(demo.streams, "phrases.demo.streams").map((item, i) => {
    const where = `phrases.demo.streams[${i}]`;
    const stream = object(item, where);
    return {
      id: text(stream.id, `${where}.id`),
      name: text(stream.name, `${where}.name`),
      state: state(stream.state, `${where}.state`),
      now: text(stream.now, `${where}.now`),
      steps: list(stream.steps, `${where}.steps`).map((step, j) => parseStep(step, `${where}.steps[${j}]`)),
    };
  });
  return { answered: text(demo.answered, "phrases.demo.answered"), streams };
}

export function loadDemoScript(file: string): DemoScript {
  return parseDemoScript(JSON.parse(fs.readFileSync(file, "utf8")));
}

/** QUORVANE_DEMO_SPEED: how many times faster than real time the timeline runs (default 1). */
export function parseDemoSpeed(text: string | undefined): number {
  const speed = text === undefined ? NaN : Number(text);
  return Number.isFinite(speed) && speed > 0 ? speed : 1;
}

function shorten(answer: string, limit = 60): string {
  const line = answer.replace(/\s+/g, " ").trim();
  return line.length <= limit ? line : line.slice(0, limit - 1) + "\u2026";
}

/** Plays a demo timeline onto a board. */
export class Demo {
  readonly #board: Board;
  readonly #script: DemoScript;
  readonly #speed: number;
  readonly #timers = new Set<ReturnType<typeof setTimeout>>();
  /** Per Stream: the index of its next step. */
  readonly #next = new Map<string, number>();
  /** Open asks of the demo: ask id to Stream id. */
  readonly #asks = new Map<string, string>();

  constructor(board: Board, script: DemoScript, speed = 1) {
    this.#board = board;
    this.#script = script;
    this.#speed = speed;
    board.onAnswer((ask, answer) => this.#answered(ask.id, answer));
  }

  start(): void {
    for (const stream of this.#script.streams) {
      this.#board.addStream(stream.id, stream.name, { state: stream.state, now: stream.now });
      this.#next.set(stream.id, 0);
      this.#schedule(stream);
    }
  }

  stop(): void {
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
  }

  #schedule(stream: DemoStream): void {
    const index = this.#next.get(stream.id) ?? 0;
    const step = stream.steps[index];
    if (!step) return;
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      this.#play(stream, index, step);
    }, (step.after * 1000) / this.#speed);
    // The demo alone never keeps the process alive; the server does.
    timer.unref();
    this.#timers.add(timer);
  }

  #play(stream: DemoStream, index: number, step: DemoStep): void {
    if (step.ask !== undefined) {
      // The Stream waits on the user; its timeline goes on once the ask is answered.
      const askId = `${stream.id}-ask-${index + 1}`;
      this.#board.update(stream.id, { state: "waiting", now: step.now });
      this.#board.ask(stream.id, askId, step.ask);
      this.#asks.set(askId, stream.id);
      return;
    }
    this.#board.update(stream.id, { state: step.state ?? "running", now: step.now, stateReason: step.reason });
    this.#next.set(stream.id, index + 1);
    this.#schedule(stream);
  }

  #answered(askId: string, answer: string): void {
    const streamId = this.#asks.get(askId);
    if (streamId === undefined) return;
    this.#asks.delete(askId);
    const stream = this.#script.streams.find((s) => s.id === streamId);
    if (!stream) return;
    this.#board.update(streamId, { state: "running", now: this.#script.answered.replace("{}", shorten(answer)) });
    this.#next.set(streamId, (this.#next.get(streamId) ?? 0) + 1);
    this.#schedule(stream);
  }
}
