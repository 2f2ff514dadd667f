// The page's script (web/app.js) run against a small stand-in for the browser: just enough document,
// timers, fetch and app bridge to see when it polls.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import vm from "node:vm";
import { packageDir } from "./helpers.ts";

const appScript = fs.readFileSync(path.join(packageDir, "web", "app.js"), "utf8");

type Listener = () => void;

/** Loads app.js into a fresh stand-in browser whose page starts in the given visibility. */
function loadPage(visibility: "visible" | "hidden") {
  const element = (): Record<string, unknown> => ({
    textContent: "",
    hidden: false,
    disabled: false,
    className: "",
    addEventListener() {},
    append() {},
    remove() {},
    querySelector: () => element(),
  });
  const elements = new Map<string, Record<string, unknown>>();
  const listeners = new Map<string, Listener[]>();
  const windowListeners = new Map<string, Listener[]>();
  const document = {
    visibilityState: visibility,
    getElementById(id: string) {
      if (!elements.has(id)) elements.set(id, element());
      return elements.get(id);
    },
    createElement: () => element(),
    addEventListener(type: string, listener: Listener) {
      listeners.set(type, [...(listeners.get(type) ?? []), listener]);
    },
  };

  const intervals = new Map<number, { run: () => void; everyMs: number }>();
  let nextTimer = 1;
  const calls = { board: 0, update: 0 };
  const others: string[] = [];
  const context = vm.createContext({
    document,
    location: { hash: "#key=k" },
    window: {
      addEventListener(type: string, listener: Listener) {
        windowListeners.set(type, [...(windowListeners.get(type) ?? []), listener]);
      },
      ombrin: {
        invoke: async () => {
          calls.update++;
          return { current: "1.0.0" };
        },
      },
    },
    fetch: async () => {
      calls.board++;
      return { ok: true, status: 200, json: async () => ({ streams: [], asks: [] }) };
    },
    setInterval: (run: () => void, everyMs: number) => {
      intervals.set(nextTimer, { run, everyMs });
      return nextTimer++;
    },
    clearInterval: (id: number) => intervals.delete(id),
    // Other timed work would go on while hidden; the page has none (a throw here could be swallowed).
    setTimeout: () => others.push("setTimeout"),
    requestAnimationFrame: () => others.push("requestAnimationFrame"),
  });
  vm.runInContext(appScript, context, { filename: "app.js" });

  return {
    calls,
    others,
    /** The periods of the running interval timers. */
    timers: () => [...intervals.values()].map((timer) => timer.everyMs).sort((a, b) => a - b),
    tick: () => [...intervals.values()].forEach((timer) => timer.run()),
    /** Ombrin announces that the update status changed. */
    announce: () => (windowListeners.get("ombrin-update-status") ?? []).forEach((listener) => listener()),
    show(state: "visible" | "hidden") {
      document.visibilityState = state;
      for (const listener of listeners.get("visibilitychange") ?? []) listener();
    },
  };
}

describe("page polling", () => {
  it("polls the board at once and then on its timer while shown, the update status at once only", () => {
    const page = loadPage("visible");
    assert.deepEqual(page.calls, { board: 1, update: 1 });
    assert.deepEqual(page.timers(), [2000]);
    page.tick();
    assert.deepEqual(page.calls, { board: 2, update: 1 });
    assert.deepEqual(page.others, []);
  });

  it("asks for the update status again when Ombrin announces a change, only while shown", () => {
    const page = loadPage("visible");
    page.announce();
    assert.deepEqual(page.calls, { board: 1, update: 2 });
    page.show("hidden");
    page.announce();
    assert.deepEqual(page.calls, { board: 1, update: 2 });
  });

  it("stops its timers while hidden and polls at once when shown again", () => {
    const page = loadPage("visible");
    page.show("hidden");
    assert.deepEqual(page.timers(), []);
    assert.deepEqual(page.calls, { board: 1, update: 1 });

    page.show("visible");
    assert.deepEqual(page.calls, { board: 2, update: 2 });
    assert.deepEqual(page.timers(), [2000]);
    // A second "shown" without a hide in between must not double the timers.
    page.show("visible");
    assert.deepEqual(page.timers(), [2000]);
    assert.deepEqual(page.calls, { board: 2, update: 2 });
  });

  it("does not poll when loaded hidden until it is shown", () => {
    const page = loadPage("hidden");
    assert.deepEqual(page.calls, { board: 0, update: 0 });
    assert.deepEqual(page.timers(), []);
    page.show("visible");
    assert.deepEqual(page.calls, { board: 1, update: 1 });
    assert.deepEqual(page.timers(), [2000]);
  });
});
