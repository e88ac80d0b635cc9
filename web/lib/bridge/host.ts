// The host library the pages stand on, published as window.__TOLVAR__: command calls, event subscriptions,
// local file addresses, dialogs, shell, window, application, system facts and the clipboard. It picks its
// transport when installed: WebKit script messages inside the window, else the devhost's HTTP + SSE.
//
// Contract with the window host (native side):
// - Calls: window.webkit.messageHandlers.tolvar.postMessage({id, cmd, args}) where `cmd` is a command name or a
//   host operation "plugin:<area>|<command>" and `args` a JSON object. The native side answers every message
//   exactly once with the envelope {ok: true, value} or {ok: false, error} (an object or its JSON text).
// - Events: the native side calls window.__TOLVAR_EVENT__(name, payload) in every page of the site, payload a
//   JSON value. Events sent before this library loads are dropped.
import { browserOps, nativeOps, type HostOps, type OpenDialogOptions, type SaveDialogOptions } from "./host-ops";
import { createDevhostTransport, resolveToken } from "./devhost-transport";
import type { EventReceiver, Transport } from "./transport";
import { createWebkitTransport, findWebkitHandler } from "./webkit-transport";

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

export interface TolvarHost {
  readonly transport: Transport["kind"];
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten>;
  convertFileSrc(path: string): string;
  dialog: {
    open(options?: OpenDialogOptions): Promise<string | null>;
    save(options?: SaveDialogOptions): Promise<string | null>;
  };
  shell: { open(target: string): Promise<void> };
  window: {
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    // The title bar's double-click: maximize or restore.
    internalToggleMaximize(): Promise<void>;
    close(): Promise<void>;
    unminimize(): Promise<void>;
    setFocus(): Promise<void>;
    startDragging(): Promise<void>;
    isMaximized(): Promise<boolean>;
    isMinimized(): Promise<boolean>;
    isFocused(): Promise<boolean>;
    onResized(handler: (size: { width: number; height: number }) => void): Promise<Unlisten>;
    onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
  };
  app: { getVersion(): Promise<string>; getName(): Promise<string> };
  os: { platform(): Promise<string>; version(): Promise<string>; arch(): Promise<string> };
  clipboard: { writeText(text: string): Promise<void> };
}

// Window-state notifications the window host sends through the event channel.
export const WINDOW_RESIZED = "window://resized";
export const WINDOW_FOCUS_CHANGED = "window://focus-changed";

export class EventHub {
  // The handlers of each name as a list replaced on every change, so a dispatch walks it without a copy
  // (a game's output arrives as thousands of events a second).
  private handlers = new Map<string, ReadonlyArray<(event: HostEvent) => void>>();
  private nextId = 1;

  add(name: string, handler: (event: HostEvent) => void): () => void {
    const entry = (event: HostEvent) => handler(event);
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), entry]);
    return () => {
      const rest = (this.handlers.get(name) ?? []).filter((h) => h !== entry);
      if (rest.length > 0) this.handlers.set(name, rest);
      else this.handlers.delete(name);
    };
  }

  dispatch: EventReceiver = (name, payload) => {
    const list = this.handlers.get(name);
    if (!list) return;
    const event: HostEvent = { event: name, id: this.nextId++, payload };
    for (const handler of list) {
      try {
        handler(event);
      } catch (e) {
        console.error(`listener of ${name} failed`, e);
      }
    }
  };
}

export interface ClipboardScope {
  navigator?: { clipboard?: { writeText(text: string): Promise<void> } };
}

export function createHost(transport: Transport, ops: HostOps, hub: EventHub, clip: ClipboardScope = {}): TolvarHost {
  const listen = async <T,>(name: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> => {
    const remove = hub.add(name, handler as (event: HostEvent) => void);
    try {
      await transport.watch(name);
    } catch {
      // Subscriptions fail silently; the handler stays registered for when delivery starts.
    }
    return remove;
  };
  const win = async (command: Parameters<HostOps["window"]>[0]) => {
    await ops.window(command);
  };
  return {
    transport: transport.kind,
    invoke: (cmd, args) => transport.call(cmd, args ?? {}),
    listen,
    convertFileSrc: (path) => transport.assetUrl(path),
    dialog: {
      open: (options = {}) => ops.openDialog(options),
      save: (options = {}) => ops.saveDialog(options),
    },
    shell: { open: (target) => ops.openInShell(target) },
    window: {
      minimize: () => win("minimize"),
      toggleMaximize: () => win("toggle_maximize"),
      internalToggleMaximize: () => win("internal_toggle_maximize"),
      close: () => win("close"),
      unminimize: () => win("unminimize"),
      setFocus: () => win("set_focus"),
      startDragging: () => win("start_dragging"),
      isMaximized: async () => Boolean(await ops.window("is_maximized")),
      isMinimized: async () => Boolean(await ops.window("is_minimized")),
      isFocused: async () => Boolean(await ops.window("is_focused")),
      onResized: (handler) =>
        listen<{ width: number; height: number }>(WINDOW_RESIZED, (e) => handler(e.payload)),
      onFocusChanged: (handler) =>
        listen<{ focused: boolean }>(WINDOW_FOCUS_CHANGED, (e) => handler(Boolean(e.payload?.focused))),
    },
    app: { getVersion: () => ops.appVersion(), getName: () => ops.appName() },
    os: { platform: () => ops.os("platform"), version: () => ops.os("version"), arch: () => ops.os("arch") },
    clipboard: {
      writeText: async (text) => {
        const clipboard = clip.navigator?.clipboard;
        if (!clipboard) throw "The clipboard is not available";
        await clipboard.writeText(text);
      },
    },
  };
}

declare global {
  interface Window {
    __TOLVAR__?: TolvarHost;
    __TOLVAR_EVENT__?: EventReceiver;
  }
}

const APP_VERSION = process.env.NEXT_PUBLIC_TOLVAR_VERSION ?? "";
const APP_NAME = "Tolvar Launcher";

// Installs the host library once per document and answers it. Only meaningful in a browser.
export function installHost(): TolvarHost {
  if (window.__TOLVAR__) return window.__TOLVAR__;
  const hub = new EventHub();
  const handler = findWebkitHandler(window);
  let host: TolvarHost;
  if (handler) {
    const transport = createWebkitTransport(handler);
    host = createHost(transport, nativeOps(transport), hub, window);
  } else {
    let store: Storage | undefined;
    try {
      store = window.sessionStorage;
    } catch {
      store = undefined;
    }
    const token = resolveToken(window.location.search, store);
    const transport = createDevhostTransport(
      { token, fetch: window.fetch.bind(window), EventSource: window.EventSource },
      hub.dispatch,
    );
    host = createHost(transport, browserOps(window, APP_VERSION, APP_NAME), hub, window);
    window.addEventListener("resize", () =>
      hub.dispatch(WINDOW_RESIZED, { width: window.innerWidth, height: window.innerHeight }),
    );
    window.addEventListener("focus", () => hub.dispatch(WINDOW_FOCUS_CHANGED, { focused: true }));
    window.addEventListener("blur", () => hub.dispatch(WINDOW_FOCUS_CHANGED, { focused: false }));
  }
  window.__TOLVAR_EVENT__ = hub.dispatch;
  window.__TOLVAR__ = host;
  return host;
}

export function getHost(): TolvarHost {
  if (typeof window === "undefined") throw "The native bridge is only available in the window";
  return window.__TOLVAR__ ?? installHost();
}
