// What a host transport does for the page library: send one call and get its envelope's outcome, and feed
// native events to one receiver. Both transports (WebKit script messages, devhost HTTP + SSE) implement it.

// The answer of one call, as both hosts send it.
export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

export type EventReceiver = (name: string, payload: unknown) => void;

export interface Transport {
  readonly kind: "webkit" | "devhost";
  // Resolves with the envelope's value; rejects with its error value exactly as sent (a CommandError object or
  // a plain text), or with a text describing a transport failure.
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Starts delivery of `name` to the receiver; resolves once events of that name will arrive.
  watch(name: string): Promise<void>;
  // A local file path as an address the page may load (pictures of the data and screenshot folders).
  assetUrl(path: string): string;
}

export function settle(envelope: unknown): unknown {
  let value = envelope;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      throw `Malformed reply from the window host: ${envelope}`;
    }
  }
  if (value && typeof value === "object" && "ok" in value) {
    const e = value as Envelope;
    if (e.ok === true) return e.value;
    if (e.ok === false) throw e.error;
  }
  throw `Malformed reply from the window host: ${JSON.stringify(envelope)}`;
}

export function assetPath(path: string): string {
  return `/__tolvar/asset?path=${encodeURIComponent(path)}`;
}
