// The console's line stream: lines arrive one by one and reach the list at most every 100 ms, as one batch;
// the saved log of the instance comes first, joined to the live lines without showing a line twice.
import type { LogLine } from "./api/types";
import { appendCapped, CONSOLE_LIMIT, toConsoleLine, type ConsoleLine } from "./launch-rules";

export const FLUSH_DELAY_MS = 100;

export class LineBatcher {
  private pending: ConsoleLine[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly flushTo: (apply: (list: ConsoleLine[]) => ConsoleLine[]) => void) {}

  push(entry: LogLine): void {
    this.pending.push(toConsoleLine(entry));
    // Only the newest CONSOLE_LIMIT can be shown; a long stall of the page keeps no more than twice that.
    if (this.pending.length >= 2 * CONSOLE_LIMIT) this.pending = this.pending.slice(-CONSOLE_LIMIT);
    if (this.timer === null) this.timer = setTimeout(() => this.flush(), FLUSH_DELAY_MS);
  }

  flush(): void {
    const batch = this.pending;
    this.pending = [];
    this.timer = null;
    if (batch.length > 0) this.flushTo((list) => appendCapped(list, batch));
  }

  // Drops what waits (a new game of the instance starts a clean console).
  clear(): void {
    this.pending = [];
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = [];
  }
}

// The lines a console shows, held outside React: the list view follows every change, the rest of the dialog
// only whether it is empty, so a batch re-renders the visible rows and nothing else.
export class LineStore {
  private list: ConsoleLine[] = [];
  private readonly listeners = new Set<() => void>();

  readonly lines = (): ConsoleLine[] => this.list;

  readonly isEmpty = (): boolean => this.list.length === 0;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  update(apply: (list: ConsoleLine[]) => ConsoleLine[]): void {
    const next = apply(this.list);
    if (next === this.list) return;
    this.list = next;
    for (const listener of [...this.listeners]) listener();
  }
}

const sameLine = (a: LogLine, b: LogLine) => a.line === b.line && a.stream === b.stream;

// Where the first live lines stand in the saved log. The live lines are heard from before the saved log is
// asked for, so the saved log's newest lines may be live lines heard already, or still on their way (a line is
// saved before its event is sent, and the answer may overtake events). Answers `shown`, how many of the heard
// lines the saved log holds, and `coming`, the saved lines after them whose live copies are still to come.
// Where repeated lines leave several answers, the one with the fewest lines still to come is taken, and among
// those the one that shows the fewest lines twice.
export function overlapOf(saved: readonly LogLine[], heard: readonly LogLine[]): { shown: number; coming: LogLine[] } {
  // The saved log ends among the heard lines: its last k lines are the first k heard.
  for (let k = Math.min(saved.length, heard.length); k > 0; k--) {
    let match = true;
    for (let i = 0; i < k && match; i++) match = sameLine(saved[saved.length - k + i], heard[i]);
    if (match) return { shown: k, coming: [] };
  }
  // The saved log goes on past every heard line: they stand whole inside it, as close to its end as they can.
  if (heard.length > 0) {
    for (let start = saved.length - heard.length - 1; start >= 0; start--) {
      let match = true;
      for (let i = 0; i < heard.length && match; i++) match = sameLine(saved[start + i], heard[i]);
      if (match) return { shown: heard.length, coming: saved.slice(start + heard.length) };
    }
  }
  return { shown: 0, coming: [] };
}

// The lines of one open console: the saved log once it answers, then the live lines in batches. Live lines
// heard before the answer wait for it, and those the saved log holds are left out, so each line shows once
// and in order.
export class ConsoleFeed {
  private readonly batcher: LineBatcher;
  // Live lines heard before the saved log answered; null once it has (or failed).
  private early: LogLine[] | null = [];
  private earlyCut = false;
  // A new game started before the answer: the saved log is of the old one.
  private restarted = false;
  // The saved log, when no live line was heard before it: the first one heard is placed against it.
  private unplaced: readonly LogLine[] | null = null;
  // Saved lines whose live copies are still on their way, and how many of them have come.
  private coming: LogLine[] = [];
  private came = 0;

  constructor(private readonly store: LineStore) {
    this.batcher = new LineBatcher((apply) => store.update(apply));
  }

  line(entry: LogLine): void {
    if (this.early) {
      this.early.push(entry);
      if (this.early.length >= 2 * CONSOLE_LIMIT) {
        this.early = this.early.slice(-CONSOLE_LIMIT);
        this.earlyCut = true;
      }
      return;
    }
    if (this.unplaced) {
      const { shown, coming } = overlapOf(this.unplaced, [entry]);
      this.unplaced = null;
      this.expect(coming);
      if (shown > 0) return;
    } else if (this.came < this.coming.length) {
      if (sameLine(this.coming[this.came], entry)) {
        this.came++;
        return;
      }
      this.expect([]);
    }
    this.batcher.push(entry);
  }

  // The saved log's answer, or null when it failed (then the live lines alone are shown).
  saved(lines: readonly LogLine[] | null): void {
    const early = this.early;
    if (!early) return;
    this.early = null;
    if (lines === null || this.restarted) {
      if (early.length > 0) this.store.update((list) => appendCapped(list, early.map(toConsoleLine)));
      return;
    }
    let fresh: LogLine[] = [];
    if (early.length === 0) {
      this.unplaced = lines;
    } else if (this.earlyCut) {
      fresh = early;
    } else {
      const { shown, coming } = overlapOf(lines, early);
      this.expect(coming);
      fresh = early.slice(shown);
    }
    this.store.update(() => appendCapped(appendCapped([], lines.map(toConsoleLine)), fresh.map(toConsoleLine)));
  }

  // A new game of the instance: a clean console.
  started(): void {
    this.batcher.clear();
    this.unplaced = null;
    this.expect([]);
    if (this.early) {
      this.early = [];
      this.earlyCut = false;
      this.restarted = true;
    }
    this.store.update(() => []);
  }

  close(): void {
    this.batcher.cancel();
  }

  private expect(coming: LogLine[]): void {
    this.coming = coming;
    this.came = 0;
  }
}
export interface ConsoleSource {
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  getLog(instanceId: string): Promise<LogLine[]>;
}

// Opens the feed of one instance's console into `store`: the live events first, then the saved log. Answers the
// function that closes it.
export function openConsoleFeed(instanceId: string, store: LineStore, source: ConsoleSource): () => void {
  let live = true;
  const feed = new ConsoleFeed(store);
  const unlisten: Array<() => void> = [];
  const subscribe = <T,>(name: string, handler: (payload: T) => void) =>
    source
      .listen<T>(name, (payload) => {
        if (live) handler(payload);
      })
      .then(
        (u) => (live ? unlisten.push(u) : u()),
        () => undefined,
      );
  const heard = Promise.all([
    subscribe<LogLine & { instance_id: string }>("launch://log", (e) => {
      if (e.instance_id === instanceId) feed.line({ line: e.line, stream: e.stream });
    }),
    subscribe<{ instance_id: string }>("launch://started", (e) => {
      if (e.instance_id === instanceId) feed.started();
    }),
  ]);
  void heard.then(() => {
    if (!live) return;
    source.getLog(instanceId).then(
      (lines) => {
        if (live) feed.saved(lines);
      },
      () => {
        if (live) feed.saved(null);
      },
    );
  });
  return () => {
    live = false;
    feed.close();
    unlisten.forEach((u) => u());
  };
}
