// Where the launcher's self-update stands, and the operations that drive the native updater: check, download,
// install, skip, cancel and prepare a rollback. One store per page document.
import { create } from "zustand";
import { api, type LauncherSettings, type UpdateProgress, type UpdateStatus } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { formatBytes, formatEta, formatSpeed } from "@/lib/format";
import { toast } from "@/lib/stores/toast-store";

export type UpdateState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "up-to-date" }
  | { status: "available"; version: string }
  | { status: "downloading"; version: string; progress: number; downloaded: number; total: number | null; speed: number }
  | { status: "ready"; version: string }
  | { status: "installing"; version: string }
  | { status: "error"; message: string };

export type DownloadingState = Extract<UpdateState, { status: "downloading" }>;

export interface UpdateStore {
  state: UpdateState;
  info: UpdateStatus | null;
  lastCheckedAt: number | null;
  installRequested: boolean;
  bannerDismissed: boolean;
  autoInstallAt: number | null;
  autoInstallPostponed: boolean;
  notesOpen: boolean;
  set(state: UpdateState): void;
  dismissBanner(): void;
}

export const INITIAL_UPDATE_STORE = {
  state: { status: "idle" } as UpdateState,
  info: null,
  lastCheckedAt: null,
  installRequested: false,
  bannerDismissed: false,
  autoInstallAt: null,
  autoInstallPostponed: false,
  notesOpen: false,
};

export const useUpdateStore = create<UpdateStore>((set) => ({
  ...INITIAL_UPDATE_STORE,
  set: (state) => set({ state }),
  dismissBanner: () => set({ bannerDismissed: true, autoInstallPostponed: true, autoInstallAt: null }),
}));

const store = useUpdateStore;

// The text of a failure: the message of an error object, the failure itself when it is text, else `fallback`.
export function updateFailureText(reason: unknown, fallback: string): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  return fallback;
}

function fail(reason: unknown, silent: boolean, fallback: string, remembered: UpdateState | null): false {
  if (silent) {
    console.warn("Background update check failed:", reason);
    store.setState({ state: remembered?.status === "available" ? remembered : { status: "idle" } });
  } else {
    store.setState({ state: { status: "error", message: updateFailureText(reason, fallback) } });
  }
  return false;
}

// Progress of the running download, from "updater://progress"; subscribed once per document.
let progressSubscription: Promise<unknown> | null = null;
let lastSample: { at: number; downloaded: number } | null = null;

export function applyUpdateProgress(event: UpdateProgress, now: number = Date.now()): void {
  const { state } = store.getState();
  if (state.status !== "downloading" || state.version !== event.version) return;
  let speed = state.speed;
  if (lastSample && now > lastSample.at) {
    const instant = ((event.downloaded - lastSample.downloaded) * 1000) / (now - lastSample.at);
    speed = speed === 0 ? instant : 0.7 * speed + 0.3 * instant;
  }
  lastSample = { at: now, downloaded: event.downloaded };
  const total = event.total ?? null;
  const progress = total && total > 0 ? Math.round((event.downloaded / total) * 100) : 0;
  store.setState({ state: { ...state, downloaded: event.downloaded, total, progress, speed } });
}

function subscribeProgress(): void {
  if (progressSubscription) return;
  try {
    progressSubscription = getHost()
      .listen<UpdateProgress>("updater://progress", (event) => applyUpdateProgress(event.payload))
      .catch(() => {
        progressSubscription = null;
      });
  } catch {
    progressSubscription = null;
  }
}

async function download(status: UpdateStatus, silent: boolean): Promise<boolean> {
  subscribeProgress();
  lastSample = null;
  store.setState({
    state: { status: "downloading", version: status.version, progress: 0, downloaded: 0, total: null, speed: 0 },
  });
  try {
    const answer = await api.updates.download();
    store.setState({ info: answer, state: { status: "ready", version: answer.version } });
    return true;
  } catch (reason) {
    store.setState({ installRequested: false });
    return fail(reason, silent, "Couldn't download the update.", null);
  }
}

const BUSY: ReadonlySet<UpdateState["status"]> = new Set(["checking", "downloading", "ready", "installing"]);

// Checks the feed; answers whether the check went through (or had nothing to do).
export async function checkForUpdates({ silent = false, download: fetch = true } = {}): Promise<boolean> {
  const current = store.getState();
  if (BUSY.has(current.state.status) || current.info?.rollback) return true;
  const remembered = current.state;
  store.setState({ state: { status: "checking" } });
  let answer: UpdateStatus | null;
  try {
    answer = await api.updates.check(!silent);
  } catch (reason) {
    return fail(reason, silent, "Couldn't check for updates.", remembered);
  }
  store.setState({ lastCheckedAt: Date.now() });
  if (answer === null) {
    store.setState({ info: null, state: { status: "up-to-date" } });
    return true;
  }
  const previous = store.getState().info;
  store.setState({ info: answer, ...(previous?.version !== answer.version ? { bannerDismissed: false } : {}) });
  if (answer.downloaded) {
    store.setState({ state: { status: "ready", version: answer.version } });
    return true;
  }
  if (fetch) return download(answer, silent);
  store.setState({ state: { status: "available", version: answer.version } });
  return true;
}

export async function installPendingUpdate(): Promise<void> {
  const { info, state } = store.getState();
  if (!info) return;
  if (state.status === "available") {
    store.setState({ installRequested: true, bannerDismissed: false });
    await download(info, false);
    return;
  }
  if (state.status !== "ready") return;
  store.setState({ autoInstallAt: null, state: { status: "installing", version: state.version } });
  try {
    await api.updates.install();
  } catch (reason) {
    store.setState({ state: { status: "error", message: updateFailureText(reason, "Couldn't install the update.") } });
  }
}

const CLEARED_OFFER = { info: null, autoInstallAt: null, installRequested: false, state: { status: "idle" } } as const;

// Stores the offered version as skipped and drops the offer; answers the new settings.
export async function skipPendingVersion(): Promise<LauncherSettings | undefined> {
  const { info } = store.getState();
  if (!info) return undefined;
  const settings = (await api.settings.get()) as unknown as LauncherSettings;
  const saved = (await api.settings.setUpdatePreferences({
    ...settings.updates,
    skipped_version: info.version,
  })) as unknown as LauncherSettings;
  await api.updates.discard();
  store.setState(CLEARED_OFFER);
  return saved;
}

export async function cancelPendingUpdate(): Promise<void> {
  await api.updates.discard();
  store.setState(CLEARED_OFFER);
}

export async function prepareRollback(version: string): Promise<UpdateStatus> {
  const answer = await api.updates.prepareRollback(version);
  store.setState({
    info: answer,
    bannerDismissed: false,
    autoInstallAt: null,
    installRequested: false,
    state: { status: "available", version: answer.version },
  });
  return answer;
}

export function downloadDetail(state: DownloadingState): string {
  const known = state.total !== null && state.total > 0;
  const parts = [known ? `${formatBytes(state.downloaded)} of ${formatBytes(state.total!)}` : formatBytes(state.downloaded)];
  if (state.speed > 0) parts.push(formatSpeed(state.speed));
  if (known) {
    const eta = formatEta(Math.max(0, state.total! - state.downloaded), state.speed);
    if (eta) parts.push(eta);
  }
  return parts.join(" · ");
}

// Restores an offer the native side still holds (after a reload of the page document).
export async function restorePendingUpdate(): Promise<void> {
  try {
    const pending = await api.updates.pending();
    if (!pending || store.getState().info) return;
    store.setState({
      info: pending,
      state: { status: pending.downloaded ? "ready" : "available", version: pending.version },
    });
  } catch {
    // Nothing held: the scheduler's checks find the offer again.
  }
}

// Shows once an install on close that failed when the launcher last closed.
export async function reportFailedInstall(): Promise<void> {
  try {
    const failed = await api.updates.takeFailedInstall();
    if (failed) toast.error(`The update to ${failed.version} couldn't be installed when the launcher closed. ${failed.message}`);
  } catch (reason) {
    console.warn("The failed install on close was not read:", reason);
  }
}

// Version order: numeric core, then pre-release identifiers; build metadata is ignored. -1, 0 or 1.
export function compareVersions(a: string, b: string): number {
  const split = (v: string) => {
    const plain = v.split("+", 1)[0];
    const dash = plain.indexOf("-");
    const core = (dash < 0 ? plain : plain.slice(0, dash)).split(".").map((p) => {
      const digits = /^\d+/.exec(p);
      return digits ? Number.parseInt(digits[0], 10) : 0;
    });
    return { core, pre: dash < 0 ? [] : plain.slice(dash + 1).split(".") };
  };
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < Math.max(x.core.length, y.core.length); i++) {
    const d = (x.core[i] ?? 0) - (y.core[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  if (x.pre.length === 0 || y.pre.length === 0) return Math.sign(y.pre.length - x.pre.length);
  const numeric = /^\d+$/;
  for (let i = 0; ; i++) {
    if (i >= x.pre.length || i >= y.pre.length) return Math.sign(x.pre.length - y.pre.length);
    const p = x.pre[i];
    const q = y.pre[i];
    const pn = numeric.test(p);
    const qn = numeric.test(q);
    if (pn && qn) {
      const d = Number(p) - Number(q);
      if (d !== 0) return Math.sign(d);
    } else if (pn !== qn) {
      return pn ? -1 : 1;
    } else if (p !== q) {
      return p < q ? -1 : 1;
    }
  }
}

// The automatic checks of one set of update settings. Answers the function that ends the schedule.
export interface ScheduleConfig {
  mode: string | null;
  intervalMinutes: number;
  // The channel differs from the one of the previous schedule (or there was none).
  channelChanged: boolean;
}

export interface ScheduleDeps {
  check(options: { silent: boolean; download: boolean }): Promise<boolean>;
  lastCheckedAt(): number | null;
  now(): number;
  // Calls the handler on every focus change of the window; answers the unsubscribe.
  onFocus(handler: (focused: boolean) => void): () => void;
}

export const FIRST_CHECK_DELAY_MS = 5_000;
export const RETRY_DELAY_MS = 300_000;
export const FOCUS_CHECK_AGE_MS = 600_000;

export function startUpdateSchedule(config: ScheduleConfig, deps: ScheduleDeps): () => void {
  if (!config.mode || config.mode === "off") return () => undefined;
  const period = config.intervalMinutes > 0 ? config.intervalMinutes * 60_000 : null;
  const options = { silent: true, download: config.mode !== "notify" };
  let ended = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const schedule = (ms: number) => {
    clear();
    timer = setTimeout(() => void run(), ms);
  };
  const run = async () => {
    clear();
    const ok = await deps.check(options);
    if (ended) return;
    if (!ok) schedule(RETRY_DELAY_MS);
    else if (period !== null) schedule(period);
  };

  const last = deps.lastCheckedAt();
  if (last !== null && !config.channelChanged) {
    if (period !== null) schedule(Math.max(FIRST_CHECK_DELAY_MS, period - (deps.now() - last)));
  } else {
    schedule(FIRST_CHECK_DELAY_MS);
  }
  const stopFocus =
    period === null
      ? () => undefined
      : deps.onFocus((focused) => {
          const at = deps.lastCheckedAt();
          if (focused && !ended && at !== null && deps.now() - at > FOCUS_CHECK_AGE_MS) void run();
        });
  return () => {
    ended = true;
    clear();
    stopFocus();
  };
}

// The text of a failure for the settings' update panel: an error's message, else `fallback`.
export function errorText(reason: unknown, fallback: string): string {
  return reason instanceof Error ? reason.message : fallback;
}
