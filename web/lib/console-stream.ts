// The console's line stream: lines arrive one by one and reach the list at most every 100 ms, as one batch.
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
