// The window's transport: WebKit script messages with reply. Each call posts {id, cmd, args} to the "tolvar"
// handler and awaits the envelope the native side replies with; events arrive by the native side calling
// window.__TOLVAR_EVENT__(name, payload), which the host library installs.
import { assetPath, settle, type Transport } from "./transport";

export interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  }
}

export function findWebkitHandler(scope: { webkit?: Window["webkit"] }): ScriptMessageHandler | undefined {
  return scope.webkit?.messageHandlers?.tolvar;
}

export function createWebkitTransport(handler: ScriptMessageHandler): Transport {
  let nextId = 1;
  return {
    kind: "webkit",
    async call(cmd, args) {
      const id = nextId++;
      let reply: unknown;
      try {
        reply = await handler.postMessage({ id, cmd, args });
      } catch (e) {
        throw e instanceof Error ? e.message : e;
      }
      return settle(reply);
    },
    // The window host sends every event to every page of the site; nothing to start.
    async watch() {},
    assetUrl: assetPath,
  };
}
