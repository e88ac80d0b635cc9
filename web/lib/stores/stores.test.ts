import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_MOD_FILTERS, defaultInstanceId, loadPersistedInstanceId, useAppStore } from "./app-store";
import { toast, useToastStore } from "./toast-store";

describe("app store", () => {
  beforeEach(() => {
    const map = new Map<string, string>();
    vi.stubGlobal("localStorage", { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => map.set(k, v) });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("persists a chosen instance but not a cleared one", () => {
    const s = useAppStore.getState();
    expect(loadPersistedInstanceId()).toBeNull();
    s.setSelectedInstanceId("abc");
    s.setSelectedInstanceId(null);
    expect(useAppStore.getState().selectedInstanceId).toBeNull();
    expect(loadPersistedInstanceId()).toBe("abc");
  });

  it("a page without a selection takes the remembered instance while it is listed, else the first", () => {
    const list = [{ id: "a" }, { id: "b" }];
    expect(defaultInstanceId([])).toBeNull();
    expect(defaultInstanceId(list)).toBe("a");
    useAppStore.getState().setSelectedInstanceId("b");
    expect(defaultInstanceId(list)).toBe("b");
    expect(defaultInstanceId([{ id: "c" }])).toBe("c");
  });

  it("merges and resets filters, and keeps the banner dismissed", () => {
    const s = useAppStore.getState();
    s.setModFilters({ projectType: "shader", query: "sodium" });
    expect(useAppStore.getState().modFilters).toEqual({ ...DEFAULT_MOD_FILTERS, projectType: "shader", query: "sodium" });
    s.resetModFilters();
    expect(useAppStore.getState().modFilters).toEqual(DEFAULT_MOD_FILTERS);
    s.dismissOfflineBanner();
    expect(useAppStore.getState().offlineBannerDismissed).toBe(true);
  });

  it("a failing storage is ignored and reads as nothing", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("x");
      },
      setItem: () => {
        throw new Error("x");
      },
    });
    expect(() => useAppStore.getState().setSelectedInstanceId("z")).not.toThrow();
    expect(loadPersistedInstanceId()).toBeNull();
  });
});

describe("toasts", () => {
  afterEach(() => vi.useRealTimers());

  it("keep their order, default to info, and leave after four seconds", () => {
    vi.useFakeTimers();
    useToastStore.getState().push("plain");
    toast.success("a");
    toast.error("b");
    expect(useToastStore.getState().toasts.map((t) => [t.message, t.variant])).toEqual([
      ["plain", "info"],
      ["a", "success"],
      ["b", "error"],
    ]);
    const first = useToastStore.getState().toasts[0].id;
    useToastStore.getState().dismiss(first);
    expect(useToastStore.getState().toasts).toHaveLength(2);
    vi.advanceTimersByTime(3999);
    expect(useToastStore.getState().toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(useToastStore.getState().toasts).toHaveLength(0);
  });
});
