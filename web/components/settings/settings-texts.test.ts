import { describe, expect, it, vi } from "vitest";
import { formatLastChecked } from "./about-settings";
import { createLatestSender } from "./appearance-settings";
import { gpuDetailLine, gpuMemoryText } from "./graphics-settings";
import { groupCleanupItems } from "./storage-settings";

describe("graphics card texts", () => {
  it.each([
    [1536, "1.5 GB VRAM"],
    [2048, "2 GB VRAM"],
    [1024, "1 GB VRAM"],
    [12288, "12 GB VRAM"],
    [1100, "1.1 GB VRAM"],
    [1023, "1023 MB VRAM"],
    [512, "512 MB VRAM"],
    [0, ""],
    [-5, ""],
    [null, ""],
  ])("%s MB → %j", (mb, text) => {
    expect(gpuMemoryText(mb)).toBe(text);
  });

  it.each([
    [{ vendor: "NVIDIA", dedicated_memory_mb: 8192 }, "NVIDIA · 8 GB VRAM"],
    [{ vendor: "Intel", dedicated_memory_mb: 0 }, "Intel"],
    [{ vendor: null, dedicated_memory_mb: 512 }, "512 MB VRAM"],
    [{ vendor: null, dedicated_memory_mb: null }, "Details unavailable"],
    [{ vendor: "", dedicated_memory_mb: 0 }, "Details unavailable"],
  ])("detail line %#", (gpu, text) => {
    expect(gpuDetailLine(gpu)).toBe(text);
  });
});

describe("formatLastChecked", () => {
  const now = new Date(2026, 4, 1, 12, 0, 0).getTime();
  it.each([
    [0, "just now"],
    [59_999, "just now"],
    [60_000, "1 min ago"],
    [59 * 60_000 + 59_999, "59 min ago"],
    [60 * 60_000, "1 h ago"],
    [23 * 3_600_000 + 3_599_999, "23 h ago"],
    [-30_000, "just now"], // a clock that moved back
  ])("%i ms ago → %s", (ago, text) => {
    expect(formatLastChecked(now - ago, now)).toBe(text);
  });

  it("a day or more shows the date and time", () => {
    const at = now - 24 * 3_600_000;
    expect(formatLastChecked(at, now)).toBe(new Date(at).toLocaleString());
  });
});

describe("overlay slider sender", () => {
  it("sends in sequence and at most once per 150 ms, ending on the last value shown", async () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const sender = createLatestSender(async (v) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      sent.push(v);
      await new Promise((r) => setTimeout(r, 40));
      inFlight--;
    });
    // A 100-step drag over one second.
    for (let v = 1; v <= 100; v++) {
      sender.push(v);
      await vi.advanceTimersByTimeAsync(10);
    }
    sender.flush();
    await vi.advanceTimersByTimeAsync(1_000);
    vi.useRealTimers();
    expect(maxInFlight).toBe(1);
    expect(sent.at(-1)).toBe(100);
    expect(sent.length).toBeLessThanOrEqual(8);
    expect(sent).toEqual([...sent].sort((a, b) => a - b));
  });

  it("a pointer drag sends nothing until it ends, then one call; unmounting sends a waiting value", async () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    const sender = createLatestSender(async (v) => {
      sent.push(v);
    });
    sender.hold();
    for (let v = 1; v <= 100; v++) {
      sender.push(v);
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(sent).toEqual([]);
    sender.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([100]);

    // Key steps right after: the 150 ms pause holds them; leaving the page sends the last at once.
    sender.push(42);
    sender.push(43);
    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([100]);
    sender.dispose();
    await vi.advanceTimersByTimeAsync(1_000);
    vi.useRealTimers();
    expect(sent).toEqual([100, 43]);
  });

  it("a value pushed while a call runs replaces the waiting one", async () => {
    const sent: number[] = [];
    let release!: () => void;
    const sender = createLatestSender(async (v) => {
      sent.push(v);
      if (v === 10) await new Promise<void>((r) => (release = r));
    });
    sender.push(10);
    sender.push(20);
    sender.push(30);
    sender.flush();
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([10, 30]);
  });
});

describe("clean-up groups", () => {
  it("groups by category in order of first occurrence, with known and unknown headings", () => {
    const item = (id: string, category: string, size: number) => ({
      id,
      category,
      label: id,
      size_bytes: size,
      default_selected: false,
    });
    const groups = groupCleanupItems([
      item("a", "logs", 10),
      item("b", "backups", 5),
      item("c", "logs", 20),
      item("d", "mystery", 1),
    ]);
    expect(groups.map((g) => [g.heading, g.items.map((i) => i.id), g.size])).toEqual([
      ["Logs", ["a", "c"], 30],
      ["Backups", ["b"], 5],
      ["mystery", ["d"], 1],
    ]);
  });
});
