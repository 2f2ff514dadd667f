// The daemon's page: the Streams, the asks with an answer box, and (inside the app) the update status.
// Every text that comes from the daemon or the app is set with textContent, never as markup.
"use strict";

const BOARD_EVERY_MS = 2000;

const STATE_LABELS = {
  running: "Running",
  waiting: "Finished its turn",
  stalled: "Stalled",
  idle: "Idle",
  done: "Done",
};

/** The key arrives in the address fragment "#key=…"; the app's URL parsing may have percent-encoded it. */
function readKey() {
  const fragment = location.hash.replace(/^#/, "");
  for (const part of fragment.split("&")) {
    if (!part.startsWith("key=")) continue;
    const raw = part.slice(4);
    try {
      return decodeURIComponent(raw);
    } catch {
      return raw;
    }
  }
  return "";
}

// A restart of the daemon brings a new key, and Ombrin opens the page again at the new address. Only the
// fragment differs, so the browser keeps this document and merely changes the fragment: follow it.
let key = readKey();
const $ = (id) => document.getElementById(id);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function text(value) {
  return typeof value === "string" ? value : "";
}

function clock(iso) {
  const time = new Date(text(iso));
  return Number.isNaN(time.getTime()) ? "" : time.toLocaleTimeString();
}

function setConnection(message) {
  $("connection").textContent = message;
}

// ---- Board -------------------------------------------------------------------------------------

const streamItems = new Map();
const askItems = new Map();

function renderStreams(streams, asks) {
  const list = $("streams");
  const asking = new Set(asks.map((ask) => text(ask.streamId)));
  const seen = new Set();
  for (const stream of streams) {
    const id = text(stream.id);
    seen.add(id);
    let item = streamItems.get(id);
    if (!item) {
      item = el("li");
      const row = el("div", "row");
      row.append(el("span", "name"), el("span", "state"), el("span", "time"));
      item.append(row, el("p", "now"), el("p", "error reason"));
      streamItems.set(id, item);
    }
    const state = text(stream.state);
    item.querySelector(".name").textContent = text(stream.name) || "A Stream";
    const badge = item.querySelector(".state");
    // A Stream that waits on one of its own asks waits for the user, not for its next turn.
    badge.textContent = state === "waiting" && asking.has(id) ? "Needs you" : (STATE_LABELS[state] ?? state);
    badge.className = "state state-" + state.replace(/[^a-z]/g, "");
    item.querySelector(".time").textContent = clock(stream.lastEventAt);
    item.querySelector(".now").textContent = text(stream.now);
    item.querySelector(".reason").textContent = state === "stalled" ? text(stream.stateReason) : "";
    list.append(item); // keeps the daemon's order
  }
  for (const [id, item] of streamItems) {
    if (!seen.has(id)) {
      item.remove();
      streamItems.delete(id);
    }
  }
  $("no-streams").hidden = streams.length > 0;
}

async function sendAnswer(askId, answer) {
  const response = await fetch("/api/asks/" + encodeURIComponent(askId) + "/answer", {
    method: "POST",
    headers: { "content-type": "application/json", "x-quorvane-key": key },
    body: JSON.stringify({ answer }),
  });
  if (!response.ok) {
    let message = "The daemon did not take the answer (status " + response.status + ").";
    try {
      const body = await response.json();
      if (typeof body.error === "string") message = body.error;
    } catch {
      // keep the status text
    }
    throw new Error(message);
  }
}

function makeAskItem(askId) {
  const item = el("li");
  const form = el("form");
  const input = el("input");
  input.type = "text";
  input.placeholder = "Your answer";
  input.setAttribute("aria-label", "Your answer");
  const button = el("button", "", "Answer");
  button.type = "submit";
  form.append(input, button);
  const error = el("p", "error");
  item.append(el("p", "strong title"), el("p", "quiet from"), form, error);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const answer = input.value.trim();
    if (answer === "") {
      input.focus();
      return;
    }
    input.disabled = button.disabled = true;
    error.textContent = "";
    try {
      await sendAnswer(askId, answer);
      item.remove();
      askItems.delete(askId);
      void pollBoard();
    } catch (failure) {
      error.textContent = failure instanceof Error ? failure.message : String(failure);
      input.disabled = button.disabled = false;
    }
  });
  return item;
}

function renderAsks(asks, streams) {
  const list = $("asks");
  const names = new Map();
  for (const stream of streams) if (!names.has(text(stream.id))) names.set(text(stream.id), text(stream.name));
  const seen = new Set();
  for (const ask of asks) {
    const id = text(ask.id);
    seen.add(id);
    let item = askItems.get(id);
    if (!item) {
      item = makeAskItem(id);
      askItems.set(id, item);
    }
    item.querySelector(".title").textContent = text(ask.title);
    item.querySelector(".from").textContent = (names.get(text(ask.streamId)) || "A Stream") + " asks";
    list.append(item);
  }
  for (const [id, item] of askItems) {
    if (!seen.has(id)) {
      item.remove();
      askItems.delete(id);
    }
  }
  $("no-asks").hidden = asks.length > 0;
}

async function pollBoard() {
  try {
    const response = await fetch("/api/board", { headers: { "x-quorvane-key": key }, cache: "no-store" });
    if (response.status === 401) {
      setConnection("This page does not hold the daemon's key. Open it from Ombrin.");
      return;
    }
    if (!response.ok) {
      setConnection("The daemon answered with status " + response.status + ".");
      return;
    }
    const board = await response.json();
    const streams = Array.isArray(board.streams) ? board.streams.filter((s) => s && typeof s === "object") : [];
    const asks = Array.isArray(board.asks) ? board.asks.filter((a) => a && typeof a === "object") : [];
    renderStreams(streams, asks);
    renderAsks(asks, streams);
    setConnection("");
  } catch {
    setConnection("The daemon is not answering.");
  }
}

// ---- Updates (only inside the app, which provides window.ombrin) --------------------------------

function bridge() {
  const ombrin = window.ombrin;
  return ombrin && typeof ombrin.invoke === "function" ? ombrin : undefined;
}

function failureText(failure) {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

let updateError = "";

function renderUpdate(status) {
  $("update").hidden = false;
  $("update-current").textContent = "Ombrin " + text(status.current);
  const available = typeof status.available === "string" ? status.available : "";
  const installing = status.installing === true;
  $("update-offer").hidden = available === "" || !status.canUpdate;
  $("update-version").textContent = available ? "Ombrin " + available + " is available." : "";
  $("update-notes").textContent = text(status.notes);
  $("install-now").disabled = installing;
  $("install-idle").disabled = installing || status.whenIdle === true;
  let progress = "";
  if (installing) progress = "Installing Ombrin " + available + "\u2026";
  else if (status.whenIdle === true && available) progress = "Ombrin " + available + " goes in when Streams are idle.";
  $("update-progress").textContent = progress;
  $("update-error").textContent = updateError || text(status.error);
}

async function pollUpdate() {
  const ombrin = bridge();
  if (!ombrin) {
    $("update").hidden = true;
    return;
  }
  try {
    renderUpdate(await ombrin.invoke("update_status"));
  } catch (failure) {
    $("update").hidden = false;
    $("update-error").textContent = failureText(failure);
  }
}

async function install(whenIdle) {
  const ombrin = bridge();
  if (!ombrin) return;
  updateError = "";
  try {
    await ombrin.invoke("install_update", { whenIdle });
  } catch (failure) {
    updateError = failureText(failure);
  }
  await pollUpdate();
}

$("install-now").addEventListener("click", () => void install(false));
$("install-idle").addEventListener("click", () => void install(true));

// Ombrin announces every change of the update status, so the page asks only then, when it is shown, and
// after its own clicks: each ask is a command call through Ombrin, and the status rarely changes.
window.addEventListener("ombrin-update-status", () => {
  if (timers.length > 0) void pollUpdate();
});

window.addEventListener("hashchange", () => {
  key = readKey();
  void pollBoard();
});

// ---- Polling: only while the page is shown ------------------------------------------------------

// A hidden page has no one to show the board to, so it leaves the daemon and the app alone; shown
// again, it catches up at once instead of waiting for the next tick.
const timers = [];

function startPolling() {
  if (timers.length > 0) return;
  void pollBoard();
  void pollUpdate();
  timers.push(setInterval(pollBoard, BOARD_EVERY_MS));
}

function stopPolling() {
  for (const timer of timers.splice(0)) clearInterval(timer);
}

document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") stopPolling();
  else startPolling();
});

if (document.visibilityState !== "hidden") startPolling();
