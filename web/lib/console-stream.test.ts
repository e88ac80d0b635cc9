import { afterEach, describe, expect, it, vi } from "vitest";
import type { LogLine } from "./api/types";
import { LineStore, openConsoleFeed, overlapOf, type ConsoleSource } from "./console-stream";

const out = (line: string): LogLine => ({ line, stream: "stdout" });
const lines = (...texts: string[]) => texts.map(out);

// A host whose events the test sends and whose saved log answers when the test says.
function fakeSource() {
  const handlers = new Map<string, (payload: unknown) => void>();
  let answer: { resolve: (l: LogLine[]) => void; reject: (e: unknown) => void } | null = null;
  const asked: string[] = [];
  const source: ConsoleSource = {
    listen: <T,>(name: string, handler: (payload: T) => void) => {
      handlers.set(name, handler as (payload: unknown) => void);
      return Promise.resolve(() => handlers.delete(name));
    },
    getLog: (id) => {
      asked.push(`getLog ${id} after ${[...handlers.keys()].sort().join(",")}`);
      return new Promise<LogLine[]>((resolve, reject) => (answer = { resolve, reject }));
    },
  };
  const emit = (line: string, instance_id = "a", stream = "stdout") =>
    handlers.get("launch://log")?.({ instance_id, line, stream });
  return {
    source,
    asked,
    emit,
    emitAll: (...texts: string[]) => texts.forEach((t) => emit(t)),
    started: (instance_id = "a") => handlers.get("launch://started")?.({ instance_id, started_at: 1 }),
    answer: async (saved: LogLine[] | Error) => {
      await vi.advanceTimersByTimeAsync(0);
      if (saved instanceof Error) answer?.reject(saved);
      else answer?.resolve(saved);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

async function open() {
  vi.useFakeTimers();
  const store = new LineStore();
  const host = fakeSource();
  const close = openConsoleFeed("a", store, host.source);
  await vi.advanceTimersByTimeAsync(0);
  const shown = async () => {
    await vi.advanceTimersByTimeAsync(200);
    return store.lines().map((l) => l.line);
  };
  return { store, host, close, shown };
}

describe("console feed", () => {
  afterEach(() => vi.useRealTimers());

  it("asks for the saved log once both events are heard", async () => {
    const { host } = await open();
    expect(host.asked).toEqual(["getLog a after launch://log,launch://started"]);
  });

  // [what happened, lines heard before the answer, the saved log, lines heard after it, what shows]
  it.each([
    ["lines queued when the saved log arrives holding them", ["1", "2", "3"], ["1", "2", "3"], ["4"], ["1", "2", "3", "4"]],
    ["a quick crash, the saved log holding an older session's tail too", ["b", "c"], ["x", "a", "b", "c"], [], ["x", "a", "b", "c"]],
    ["lines written after the saved log was read", ["2", "3", "4"], ["1", "2"], ["5"], ["1", "2", "3", "4", "5"]],
    ["the saved log overtaking the events of its last lines", ["1", "2"], ["0", "1", "2", "3", "4"], ["3", "4", "5"], ["0", "1", "2", "3", "4", "5"]],
    ["the saved log's last line still on its way, nothing heard before", [], ["1", "2", "3"], ["3", "4"], ["1", "2", "3", "4"]],
    ["no overlap at all", ["7"], ["1", "2"], ["8"], ["1", "2", "7", "8"]],
    ["a line repeated after the saved one it equals", [], ["a", "b"], ["c", "b"], ["a", "b", "c", "b"]],
  ])("shows each line once, in order: %s", async (_name, before, saved, afterwards, expected) => {
    const { host, shown } = await open();
    host.emitAll(...before);
    // Within the batch's 100 ms: the heard lines are still queued.
    await vi.advanceTimersByTimeAsync(50);
    await host.answer(lines(...saved));
    host.emitAll(...afterwards);
    expect(await shown()).toEqual(expected);
  });

  it("shows the live lines when the saved log fails, and ignores other instances", async () => {
    const { host, shown } = await open();
    host.emit("mine");
    host.emit("theirs", "b");
    await host.answer(new Error("no log"));
    host.emit("next");
    expect(await shown()).toEqual(["mine", "next"]);
  });

  it("drops the old session's saved log when a new game starts before it answers", async () => {
    const { host, shown } = await open();
    host.emitAll("old 1");
    host.started();
    host.emitAll("new 1");
    await host.answer(lines("old 0", "old 1"));
    host.emitAll("new 2");
    expect(await shown()).toEqual(["new 1", "new 2"]);
    host.started();
    expect(await shown()).toEqual([]);
  });

  it("keeps nothing of the stream after closing", async () => {
    const { host, close, shown } = await open();
    await host.answer(lines("1"));
    host.emit("2");
    close();
    host.emit("3");
    expect(await shown()).toEqual(["1"]);
  });
});

describe("overlap of the saved log and the heard lines", () => {
  it.each([
    ["the longest tail among repeats", ["a", "a", "a"], ["a", "a"], 2, []],
    ["nothing heard", ["a"], [], 0, []],
    ["heard lines inside the log, nearest its end", ["a", "b", "a", "b", "c"], ["a", "b"], 2, ["c"]],
    ["a stream that differs", ["a"], [{ line: "a", stream: "stderr" }], 0, []],
  ] as const)("%s", (_name, saved, heard, shown, coming) => {
    const h = heard.map((x) => (typeof x === "string" ? out(x) : x));
    const result = overlapOf(lines(...saved), h);
    expect(result.shown).toBe(shown);
    expect(result.coming.map((l) => l.line)).toEqual(coming);
  });
});
