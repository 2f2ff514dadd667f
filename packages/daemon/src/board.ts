// The board: every Stream with its state and the asks that wait for the user. The app polls it and
// the page shows it; nothing else reads it, so it lives in memory only.

export type StreamState = "idle" | "running" | "waiting" | "stalled" | "done";

export interface Stream {
  id: string;
  name: string;
  state: StreamState;
  /** ISO time of the Stream's last event; a new text for every event, so the app can tell turns apart. */
  lastEventAt: string;
  /** One line on what the Stream last did. */
  now: string;
  /** Why it stalled; present only while the state is "stalled". */
  stateReason?: string;
}

export interface Ask {
  id: string;
  streamId: string;
  title: string;
}

export interface BoardSnapshot {
  streams: Stream[];
  asks: Ask[];
}

export interface StreamChange {
  state: StreamState;
  now: string;
  stateReason?: string;
}

export type AnswerListener = (ask: Ask, answer: string) => void;

export class Board {
  readonly #streams = new Map<string, Stream>();
  readonly #asks: Ask[] = [];
  readonly #answerListeners: AnswerListener[] = [];
  readonly #clock: () => Date;
  #lastStamp = "";

  constructor(clock: () => Date = () => new Date()) {
    this.#clock = clock;
  }

  addStream(id: string, name: string, change: StreamChange): void {
    if (this.#streams.has(id)) throw new Error(`A Stream with the id ${id} exists already.`);
    this.#streams.set(id, { id, name, ...this.#fields(change), lastEventAt: this.#stamp() });
  }

  update(id: string, change: StreamChange): void {
    const stream = this.#stream(id);
    delete stream.stateReason;
    Object.assign(stream, this.#fields(change), { lastEventAt: this.#stamp() });
  }

  ask(streamId: string, id: string, title: string): void {
    this.#stream(streamId);
    if (this.#asks.some((ask) => ask.id === id)) throw new Error(`An ask with the id ${id} is open already.`);
    this.#asks.push({ id, streamId, title });
  }

  /** Closes an open ask with the user's answer; false when no such ask is open. */
  answer(askId: string, answer: string): boolean {
    const index = this.#asks.findIndex((ask) => ask.id === askId);
    if (index < 0) return false;
    const [ask] = this.#asks.splice(index, 1);
    for (const listener of this.#answerListeners) listener(ask, answer);
    return true;
  }

  onAnswer(listener: AnswerListener): void {
    this.#answerListeners.push(listener);
  }

  snapshot(): BoardSnapshot {
    return {
      streams: [...this.#streams.values()].map((stream) => ({ ...stream })),
      asks: this.#asks.map((ask) => ({ ...ask })),
    };
  }

  #stream(id: string): Stream {
    const stream = this.#streams.get(id);
    if (!stream) throw new Error(`There is no Stream with the id ${id}.`);
    return stream;
  }

  #fields(change: StreamChange): Omit<Stream, "id" | "name" | "lastEventAt"> {
    const fields: Omit<Stream, "id" | "name" | "lastEventAt"> = { state: change.state, now: change.now };
    if (change.state === "stalled") fields.stateReason = change.stateReason ?? "It stopped.";
    return fields;
  }

  /** The current time, nudged forward when two events fall into the same millisecond. */
  #stamp(): string {
    let time = this.#clock().getTime();
    if (this.#lastStamp !== "" && time <= Date.parse(this.#lastStamp)) time = Date.parse(this.#lastStamp) + 1;
    this.#lastStamp = new Date(time).toISOString();
    return this.#lastStamp;
  }
}
