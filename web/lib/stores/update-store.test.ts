import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvokeForTests, TolvarApiError } from "@/lib/api";
import {
  applyUpdateProgress,
  checkForUpdates,
  compareVersions,
  downloadDetail,
  INITIAL_UPDATE_STORE,
  installPendingUpdate,
  startUpdateSchedule,
  useUpdateStore,
  type ScheduleConfig,
} from "./update-store";

describe("compareVersions", () => {
  // Each list is in ascending order; neighbours compare as less, equal pairs are marked.
  const ascending: string[][] = [
    ["1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"],
    ["1.0.0-alpha", "1.0.0-alpha.1"],
    [
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
    ],
    ["1.0.0", "2.0.0", "2.1.0", "2.1.1"],
    ["0.2.2", "0.2.10", "0.3.0", "0.3.1"],
  ];
  it.each(ascending.map((list) => [list.join(" < "), list]))("orders %s", (_, list) => {
    for (let i = 0; i + 1 < list.length; i++) {
      expect(compareVersions(list[i], list[i + 1]), `${list[i]} < ${list[i + 1]}`).toBe(-1);
      expect(compareVersions(list[i + 1], list[i]), `${list[i + 1]} > ${list[i]}`).toBe(1);
    }
  });

  it.each([
    ["1.0.0", "1.0.0+build.5"],
    ["1.0.0-beta+exp.sha.5114f85", "1.0.0-beta"],
    ["1.0", "1.0.0"],
    ["v1.2.3", "0.2.3"], // no leading digits: the first number reads 0
    ["1.0.0-x-y", "1.0.0-x-y"],
  ])("%s = %s", (a, b) => {
    expect(compareVersions(a, b)).toBe(0);
    expect(compareVersions(b, a)).toBe(0);
  });

  it("reads numbers from their leading digits and pre-releases after the first dash", () => {
    expect(compareVersions("1.2a.0", "1.2.0")).toBe(0);
    expect(compareVersions("1.0.0-rc-2", "1.0.0-rc-10")).toBe(1); // "rc-2" and "rc-10" compare as text
    expect(compareVersions("1.0.0-2", "1.0.0-a")).toBe(-1);
  });
});

describe("update schedule", () => {
  let checks: { at: number; download: boolean }[];
  let answer: boolean;
  let lastCheckedAt: number | null;
  let focus: ((focused: boolean) => void) | null;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000_000);
    checks = [];
    answer = true;
    lastCheckedAt = null;
    focus = null;
  });
  afterEach(() => vi.useRealTimers());

  const start = (config: Partial<ScheduleConfig> = {}) =>
    startUpdateSchedule(
      { mode: "automatic", intervalMinutes: 30, channelChanged: false, ...config },
      {
        check: async ({ download }) => {
          checks.push({ at: Date.now() - 1_000_000_000, download });
          if (answer) lastCheckedAt = Date.now();
          return answer;
        },
        lastCheckedAt: () => lastCheckedAt,
        now: () => Date.now(),
        onFocus: (h) => {
          focus = h;
          return () => (focus = null);
        },
      },
    );

  it("checks 5 s after start, then every interval; notify checks without download", async () => {
    start({ mode: "notify" });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(checks).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(checks).toEqual([
      { at: 5_000, download: false },
      { at: 5_000 + 1_800_000, download: false },
    ]);
  });

  it("retries a failed check after 5 minutes, even with a longer interval", async () => {
    answer = false;
    start();
    await vi.advanceTimersByTimeAsync(5_000 + 300_000);
    expect(checks.map((c) => c.at)).toEqual([5_000, 305_000]);
  });

  it("interval 0: one check after 5 s, none later and no focus checks", async () => {
    start({ intervalMinutes: 0 });
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(checks.map((c) => c.at)).toEqual([5_000]);
    expect(focus).toBeNull();
  });

  it("off or unknown mode schedules nothing", async () => {
    start({ mode: "off" });
    start({ mode: null });
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(checks).toEqual([]);
  });

  it("continues from the last check on the same channel; a changed channel checks after 5 s", async () => {
    lastCheckedAt = Date.now() - 20 * 60_000;
    const stop = start();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(checks.map((c) => c.at)).toEqual([600_000]);
    stop();

    checks = [];
    lastCheckedAt = Date.now() - 60_000;
    start({ channelChanged: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(checks).toHaveLength(1);
  });

  it("never waits less than 5 s for an overdue check", async () => {
    lastCheckedAt = Date.now() - 3 * 3_600_000;
    start();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(checks).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks).toHaveLength(1);
  });

  it("checks on focus only when the last check is over 10 minutes old", async () => {
    start();
    await vi.advanceTimersByTimeAsync(5_000);
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    focus!(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    focus!(false);
    focus!(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(checks).toHaveLength(2);
    // The focus check replaced the pending timer: the next one is a full period after it.
    await vi.advanceTimersByTimeAsync(29 * 60_000);
    expect(checks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checks).toHaveLength(3);
  });

  it("an ended schedule stops its timer, its listener and what a running check would schedule", async () => {
    let release!: (ok: boolean) => void;
    const stop = startUpdateSchedule(
      { mode: "automatic", intervalMinutes: 30, channelChanged: true },
      {
        check: () => new Promise((r) => (release = r)),
        lastCheckedAt: () => null,
        now: () => Date.now(),
        onFocus: (h) => {
          focus = h;
          return () => (focus = null);
        },
      },
    );
    await vi.advanceTimersByTimeAsync(5_000);
    stop();
    release(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(focus).toBeNull();
  });
});

describe("update store operations", () => {
  let calls: string[];
  let answers: Record<string, () => unknown>;

  beforeEach(() => {
    useUpdateStore.setState({ ...INITIAL_UPDATE_STORE });
    calls = [];
    answers = {};
    setInvokeForTests(async (cmd, args) => {
      calls.push(`${cmd} ${JSON.stringify(args)}`);
      const answer = answers[cmd];
      if (!answer) throw new Error(`unexpected ${cmd}`);
      return answer();
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    setInvokeForTests(undefined);
    vi.restoreAllMocks();
  });

  const offer = (version: string, downloaded = false) => ({
    version,
    current_version: "0.2.2",
    notes: null,
    pub_date: null,
    channel: "stable",
    rollback: false,
    downloaded,
  });

  it("a silent check that fails keeps an available offer; a manual one shows the native text", async () => {
    answers.updater_check = () => offer("0.3.0");
    expect(await checkForUpdates({ silent: true, download: false })).toBe(true);
    expect(useUpdateStore.getState().state).toEqual({ status: "available", version: "0.3.0" });
    expect(calls).toEqual(['updater_check {"manual":false}']);

    answers.updater_check = () => {
      throw { message: "The update server took too long to answer.", technical: "timeout" };
    };
    expect(await checkForUpdates({ silent: true, download: false })).toBe(false);
    expect(useUpdateStore.getState().state).toEqual({ status: "available", version: "0.3.0" });

    expect(await checkForUpdates()).toBe(false);
    expect(useUpdateStore.getState().state).toEqual({
      status: "error",
      message: "The update server took too long to answer.",
    });
  });

  it("does nothing while an update is ready or a rollback is offered", async () => {
    useUpdateStore.setState({ state: { status: "ready", version: "0.3.0" }, info: offer("0.3.0", true) as never });
    expect(await checkForUpdates()).toBe(true);
    useUpdateStore.setState({ state: { status: "idle" }, info: { ...offer("0.2.1"), rollback: true } as never });
    expect(await checkForUpdates()).toBe(true);
    expect(calls).toEqual([]);
  });

  it("a new version brings a dismissed banner back; the same one does not", async () => {
    answers.updater_check = () => offer("0.3.0");
    await checkForUpdates({ download: false });
    useUpdateStore.getState().dismissBanner();
    useUpdateStore.setState({ state: { status: "idle" } });
    await checkForUpdates({ download: false });
    expect(useUpdateStore.getState().bannerDismissed).toBe(true);
    answers.updater_check = () => offer("0.3.1");
    useUpdateStore.setState({ state: { status: "idle" } });
    await checkForUpdates({ download: false });
    expect(useUpdateStore.getState().bannerDismissed).toBe(false);
    expect(useUpdateStore.getState().autoInstallPostponed).toBe(true);
  });

  it("install from an offer downloads, tracks progress of that version only, and a failed download clears the request", async () => {
    answers.updater_check = () => offer("0.3.0");
    await checkForUpdates({ download: false });
    let finish!: (v: unknown) => void;
    answers.updater_download = () => new Promise((r) => (finish = r));
    const installing = installPendingUpdate();
    await Promise.resolve();
    expect(useUpdateStore.getState().installRequested).toBe(true);
    applyUpdateProgress({ version: "0.3.0", downloaded: 1_000, total: 4_000 }, 10_000);
    applyUpdateProgress({ version: "0.3.0", downloaded: 2_000, total: 4_000 }, 11_000);
    applyUpdateProgress({ version: "0.9.9", downloaded: 3_999, total: 4_000 }, 11_500);
    applyUpdateProgress({ version: "0.3.0", downloaded: 3_000, total: 4_000 }, 12_000);
    const state = useUpdateStore.getState().state;
    expect(state).toMatchObject({ status: "downloading", progress: 75, downloaded: 3_000, total: 4_000 });
    expect(state.status === "downloading" && state.speed).toBe(1_000); // 1000, then 0.7·1000 + 0.3·1000
    finish(offer("0.3.0", true));
    await installing;
    expect(useUpdateStore.getState().state).toEqual({ status: "ready", version: "0.3.0" });

    useUpdateStore.setState({ state: { status: "available", version: "0.3.0" } });
    answers.updater_download = () => {
      throw new TolvarApiError("The downloaded update failed its signature check and was discarded.", "sig");
    };
    await installPendingUpdate();
    expect(useUpdateStore.getState()).toMatchObject({
      installRequested: false,
      state: { status: "error", message: "The downloaded update failed its signature check and was discarded." },
    });
  });

  it.each([
    [{ downloaded: 1_288_490, total: 41_943_040, speed: 0 }, "1.2 MB of 40.0 MB"],
    [{ downloaded: 1_048_576, total: 3_145_728, speed: 1_048_576 }, "1.0 MB of 3.0 MB · 1.0 MB/s · 2s left"],
    [{ downloaded: 2_048, total: null, speed: 1_024 }, "2.0 KB · 1.0 KB/s"],
  ])("downloadDetail %#", (figures, text) => {
    expect(downloadDetail({ status: "downloading", version: "1", progress: 0, ...figures })).toBe(text);
  });
});
