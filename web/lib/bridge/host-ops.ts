// The window host's own operations that the pages use (dialogs, shell, window, application and system facts).
// In the window they are "plugin:<area>|<command>" calls checked by the host's grant table; in a browser on the
// devhost they fall back to what a browser tab can do.
import type { Transport } from "./transport";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface HostOps {
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  openInShell(target: string): Promise<void>;
  window(command: WindowCommand): Promise<unknown>;
  appVersion(): Promise<string>;
  appName(): Promise<string>;
  os(fact: "platform" | "version" | "arch"): Promise<string>;
}

export type WindowCommand =
  | "minimize"
  | "toggle_maximize"
  | "internal_toggle_maximize"
  | "close"
  | "unminimize"
  | "set_focus"
  | "start_dragging"
  | "is_maximized"
  | "is_minimized"
  | "is_focused";

function dialogArgs(options: OpenDialogOptions & { directory?: boolean }) {
  return {
    options: {
      title: options.title ?? null,
      directory: options.directory ?? false,
      multiple: false,
      filters: options.filters ?? [],
      defaultPath: options.defaultPath ?? null,
    },
  };
}

export function nativeOps(transport: Transport): HostOps {
  const call = (name: string, args: Record<string, unknown> = {}) => transport.call(name, args);
  return {
    openDialog: async (options) => (await call("plugin:dialog|open", dialogArgs(options))) as string | null,
    saveDialog: async (options) =>
      (await call("plugin:dialog|save", dialogArgs({ ...options, directory: false }))) as string | null,
    openInShell: async (target) => {
      await call("plugin:shell|open", { path: target });
    },
    window: (command) => call(`plugin:window|${command}`),
    appVersion: async () => String(await call("plugin:app|version")),
    appName: async () => String(await call("plugin:app|name")),
    os: async (fact) => String(await call(`plugin:os|${fact}`)),
  };
}

export interface BrowserScope {
  prompt(message: string, value?: string): string | null;
  open(url: string, target: string, features: string): unknown;
  navigator: { userAgent: string };
  document: { hasFocus(): boolean };
}

// A browser tab cannot move or close the window or show native dialogs: window calls do nothing, dialogs ask
// for a path in a prompt, and the shell opens addresses in a new tab.
export function browserOps(scope: BrowserScope, version: string, name: string): HostOps {
  return {
    openDialog: async (options) =>
      scope.prompt(options.title ?? (options.directory ? "Folder path" : "File path"), options.defaultPath) || null,
    saveDialog: async (options) => scope.prompt(options.title ?? "Save as", options.defaultPath) || null,
    openInShell: async (target) => {
      if (!target) throw "Refused to open an empty address";
      if (/^(https?|mailto):/i.test(target)) scope.open(target, "_blank", "noopener,noreferrer");
    },
    window: async (command) => {
      if (command === "is_maximized" || command === "is_minimized") return false;
      if (command === "is_focused") return scope.document.hasFocus();
      return null;
    },
    appVersion: async () => version,
    appName: async () => name,
    os: async (fact) => {
      if (fact === "platform") return "linux";
      if (fact === "arch") return /aarch64|arm64/i.test(scope.navigator.userAgent) ? "aarch64" : "x86_64";
      return "";
    },
  };
}
