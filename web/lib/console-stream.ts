// The console's line stream: lines arrive one by one and reach the list at most every 100 ms, as one batch.
import type { LogLine } from "./api/types";
import { appendCapped, toConsoleLine, type ConsoleLine } from "./launch-rules";

export const FLUSH_DELAY_MS = 100;

export class LineBatcher {
  private pending: ConsoleLine[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly flushTo: (apply: (list: ConsoleLine[]) => ConsoleLine[]) => void) {}

  push(entry: LogLine): void {
    this.pending.push(toConsoleLine(entry));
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
