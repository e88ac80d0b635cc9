// The devhost's transport: calls as POST /__tolvar/invoke with the session token, events from one shared
// Server-Sent Events stream, batched: each message carries the array of payloads of a run of events with its
// name, handed on one by one in order. The token comes from the page address (?token=) and is kept in session storage so
// that navigation inside the site keeps it.
import { assetPath, settle, type EventReceiver, type Transport } from "./transport";

const TOKEN_KEY = "tolvar:devhostToken";

interface TokenStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function resolveToken(search: string, store: TokenStore | undefined): string {
  const fromUrl = new URLSearchParams(search).get("token");
  if (fromUrl) {
    try {
      store?.setItem(TOKEN_KEY, fromUrl);
    } catch {
      // Storage refused (private mode): the token still works for this document.
    }
    return fromUrl;
  }
  try {
    return store?.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

export interface DevhostEnvironment {
  token: string;
  fetch: typeof fetch;
  EventSource: typeof EventSource;
}

export function createDevhostTransport(env: DevhostEnvironment, receive: EventReceiver): Transport {
  let source: EventSource | undefined;
  let opened: Promise<void> | undefined;
  const watched = new Set<string>();

  function stream(): Promise<void> {
    if (!opened) {
      const s = new env.EventSource(`/__tolvar/events?token=${encodeURIComponent(env.token)}&batch=1`);
      source = s;
      // Resolves on the first open, or on the first failure so a subscriber is never left waiting; the
      // stream reconnects by itself.
      opened = new Promise((resolve) => {
        s.addEventListener("open", () => resolve(), { once: true });
        s.addEventListener("error", () => resolve(), { once: true });
      });
    }
    return opened;
  }

  return {
    kind: "devhost",
    async call(cmd, args) {
      let response: Response;
      try {
        response = await env.fetch("/__tolvar/invoke", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Tolvar-Token": env.token },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (e) {
        throw `The devhost could not be reached: ${e instanceof Error ? e.message : String(e)}`;
      }
      const text = await response.text();
      if (!response.ok) throw `The devhost answered ${response.status}: ${text}`;
      return settle(text);
    },
    async watch(name) {
      const ready = stream();
      if (!watched.has(name)) {
        watched.add(name);
        source!.addEventListener(name, (e) => {
          let payloads: unknown;
          try {
            payloads = JSON.parse((e as MessageEvent<string>).data);
          } catch {
            return;
          }
          if (!Array.isArray(payloads)) return;
          for (const payload of payloads) receive(name, payload);
        });
      }
      await ready;
    },
    assetUrl(path) {
      return `${assetPath(path)}&token=${encodeURIComponent(env.token)}`;
    },
  };
}
