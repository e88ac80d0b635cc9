import { describe, expect, it, vi } from "vitest";
import { createDevhostTransport, resolveToken } from "./devhost-transport";
import { EventHub, createHost } from "./host";
import { browserOps, nativeOps } from "./host-ops";
import { createWebkitTransport } from "./webkit-transport";

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    data,
  };
}

describe("devhost token", () => {
  it("comes from the address and is kept for later documents", () => {
    const store = memoryStore();
    expect(resolveToken("?token=abc123", store)).toBe("abc123");
    expect(resolveToken("?id=x&source=modrinth", store)).toBe("abc123");
    expect(resolveToken("", memoryStore())).toBe("");
  });

  it("still works when storage refuses", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(resolveToken("?token=t", refusing)).toBe("t");
    expect(resolveToken("", refusing)).toBe("");
  });
});

describe("WebKit transport", () => {
  function fakeHandler(reply: (message: { id: number; cmd: string; args: unknown }) => unknown) {
    const messages: { id: number; cmd: string; args: unknown }[] = [];
    return {
      messages,
      postMessage: async (message: unknown) => {
        const m = message as { id: number; cmd: string; args: unknown };
        messages.push(m);
        return reply(m);
      },
    };
  }

  it("posts {id, cmd, args} and settles object and text envelopes", async () => {
    const handler = fakeHandler((m) =>
      m.cmd === "as_text" ? JSON.stringify({ ok: true, value: [1, 2] }) : { ok: true, value: { echo: m.args } },
    );
    const t = createWebkitTransport(handler);
    await expect(t.call("get_instance", { id: "a" })).resolves.toEqual({ echo: { id: "a" } });
    await expect(t.call("as_text", {})).resolves.toEqual([1, 2]);
    expect(handler.messages).toEqual([
      { id: 1, cmd: "get_instance", args: { id: "a" } },
      { id: 2, cmd: "as_text", args: {} },
    ]);
  });

  it.each([
    { reply: { ok: false, error: { message: "m", technical: "t", retryable: true } }, rejection: { message: "m", technical: "t", retryable: true } },
    { reply: { ok: false, error: "Command nope not found" }, rejection: "Command nope not found" },
    { reply: JSON.stringify({ ok: false, error: "plain" }), rejection: "plain" },
  ])("rejects with the error value as sent: $rejection", async ({ reply, rejection }) => {
    const t = createWebkitTransport(fakeHandler(() => reply));
    await expect(t.call("x", {})).rejects.toEqual(rejection);
  });

  it("turns a malformed reply or a refused message into a text", async () => {
    await expect(createWebkitTransport(fakeHandler(() => 42)).call("x", {})).rejects.toMatch(/^Malformed reply/);
    await expect(createWebkitTransport(fakeHandler(() => "{nope")).call("x", {})).rejects.toMatch(/^Malformed reply/);
    const refused = createWebkitTransport({ postMessage: () => Promise.reject(new Error("handler gone")) });
    await expect(refused.call("x", {})).rejects.toBe("handler gone");
  });
});

describe("events", () => {
  const transport = createWebkitTransport({ postMessage: async () => ({ ok: true, value: null }) });

  it("reach every listener of their name until it unlistens", async () => {
    const hub = new EventHub();
    const host = createHost(transport, nativeOps(transport), hub);
    const seen: unknown[] = [];
    const unlisten = await host.listen("launch://exit", (e) => seen.push([e.event, e.payload]));
    const other = vi.fn();
    await host.listen("launch://log", other);
    hub.dispatch("launch://exit", { instance_id: "a", code: 0, crashed: false });
    unlisten();
    unlisten();
    hub.dispatch("launch://exit", { instance_id: "b" });
    expect(seen).toEqual([["launch://exit", { instance_id: "a", code: 0, crashed: false }]]);
    expect(other).not.toHaveBeenCalled();
  });

  it("keep flowing to other listeners when one throws", async () => {
    const hub = new EventHub();
    const host = createHost(transport, nativeOps(transport), hub);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await host.listen("network://status", () => {
      throw new Error("boom");
    });
    const good = vi.fn();
    await host.listen("network://status", good);
    hub.dispatch("network://status", { state: "online" });
    expect(good).toHaveBeenCalledWith(expect.objectContaining({ payload: { state: "online" } }));
    errors.mockRestore();
  });

  it("carry the window's resize and focus notifications", async () => {
    const hub = new EventHub();
    const host = createHost(transport, nativeOps(transport), hub);
    const focus = vi.fn();
    const resized = vi.fn();
    await host.window.onFocusChanged(focus);
    await host.window.onResized(resized);
    hub.dispatch("window://focus-changed", { focused: false });
    hub.dispatch("window://resized", { width: 1280, height: 800 });
    expect(focus).toHaveBeenCalledWith(false);
    expect(resized).toHaveBeenCalledWith({ width: 1280, height: 800 });
  });
});

class FakeEventSource {
  static last: FakeEventSource;
  listeners = new Map<string, ((e: unknown) => void)[]>();
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(name: string, fn: (e: unknown) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  fire(name: string, e: unknown = {}) {
    for (const fn of this.listeners.get(name) ?? []) fn(e);
  }
}

describe("devhost transport", () => {
  it("posts calls with the token and reads the envelope", async () => {
    const requests: { url: string; init: RequestInit }[] = [];
    const fetch = async (url: string, init: RequestInit) => {
      requests.push({ url, init });
      return new Response('{"ok":false,"error":"Command nope not found"}', { status: 200 });
    };
    const t = createDevhostTransport(
      { token: "tok", fetch: fetch as unknown as typeof globalThis.fetch, EventSource: FakeEventSource as never },
      () => {},
    );
    await expect(t.call("nope", { a: null })).rejects.toBe("Command nope not found");
    expect(requests[0].url).toBe("/__tolvar/invoke");
    expect(requests[0].init.headers).toMatchObject({ "X-Tolvar-Token": "tok" });
    expect(JSON.parse(requests[0].init.body as string)).toEqual({ cmd: "nope", args: { a: null } });
  });

  it("reports a refused or unreachable devhost as text", async () => {
    const forbidden = createDevhostTransport(
      { token: "", fetch: (async () => new Response("forbidden", { status: 403 })) as never, EventSource: FakeEventSource as never },
      () => {},
    );
    await expect(forbidden.call("x", {})).rejects.toBe("The devhost answered 403: forbidden");
    const down = createDevhostTransport(
      {
        token: "",
        fetch: (async () => {
          throw new TypeError("Failed to fetch");
        }) as never,
        EventSource: FakeEventSource as never,
      },
      () => {},
    );
    await expect(down.call("x", {})).rejects.toMatch(/could not be reached: Failed to fetch/);
  });

  it("opens one batched event stream, resolves a subscription once it is open, unpacks batches in order", async () => {
    const received: unknown[] = [];
    const t = createDevhostTransport(
      { token: "a b", fetch: (async () => new Response("")) as never, EventSource: FakeEventSource as never },
      (name, payload) => received.push([name, payload]),
    );
    let ready = false;
    const watching = t.watch("download://progress").then(() => (ready = true));
    const source = FakeEventSource.last;
    expect(source.url).toBe("/__tolvar/events?token=a%20b&batch=1");
    await Promise.resolve();
    expect(ready).toBe(false);
    source.fire("open");
    await watching;
    await t.watch("download://progress");
    expect(FakeEventSource.last).toBe(source);
    source.fire("download://progress", { data: '[{"task_id":"t1"},{"task_id":"t2"}]' });
    source.fire("download://progress", { data: "not json" });
    source.fire("download://progress", { data: '{"task_id":"t3"}' });
    source.fire("download://progress", { data: '[{"task_id":"t4"}]' });
    expect(received).toEqual([
      ["download://progress", { task_id: "t1" }],
      ["download://progress", { task_id: "t2" }],
      ["download://progress", { task_id: "t4" }],
    ]);
    expect(t.assetUrl("/home/u/a b.png")).toBe("/__tolvar/asset?path=%2Fhome%2Fu%2Fa%20b.png&token=a%20b");
  });
});

describe("host operations", () => {
  it("go to the window host as plugin calls with their arguments", async () => {
    const calls: [string, unknown][] = [];
    const transport = createWebkitTransport({
      postMessage: async (m) => {
        const { cmd, args } = m as { cmd: string; args: unknown };
        calls.push([cmd, args]);
        return { ok: true, value: cmd === "plugin:window|is_maximized" ? true : cmd === "plugin:app|version" ? "0.2.2" : "/tmp/x" };
      },
    });
    const host = createHost(transport, nativeOps(transport), new EventHub());
    await host.dialog.open({ directory: true, title: "Choose" });
    await host.dialog.save({ filters: [{ name: "Zip", extensions: ["zip"] }], defaultPath: "a.zip" });
    await host.shell.open("https://example.org");
    await host.window.minimize();
    expect(await host.window.isMaximized()).toBe(true);
    expect(await host.app.getVersion()).toBe("0.2.2");
    expect(host.convertFileSrc("/p/s.png")).toBe("/__tolvar/asset?path=%2Fp%2Fs.png");
    expect(calls).toEqual([
      ["plugin:dialog|open", { options: { title: "Choose", directory: true, multiple: false, filters: [], defaultPath: null } }],
      [
        "plugin:dialog|save",
        { options: { title: null, directory: false, multiple: false, filters: [{ name: "Zip", extensions: ["zip"] }], defaultPath: "a.zip" } },
      ],
      ["plugin:shell|open", { path: "https://example.org" }],
      ["plugin:window|minimize", {}],
      ["plugin:window|is_maximized", {}],
      ["plugin:app|version", {}],
    ]);
  });

  it("fall back to what a browser tab can do on the devhost", async () => {
    const opened: string[] = [];
    const ops = browserOps(
      {
        prompt: (_m, v) => v ?? "",
        open: (url) => opened.push(url),
        navigator: { userAgent: "Mozilla/5.0 (X11; Linux x86_64)" },
        document: { hasFocus: () => true },
      },
      "0.2.2",
      "Tolvar Launcher",
    );
    await expect(ops.openInShell("")).rejects.toBeTruthy();
    await ops.openInShell("https://modrinth.com/mod/sodium");
    await ops.openInShell("/home/u/.local/share/com.tolvarlauncher.app/instances");
    expect(opened).toEqual(["https://modrinth.com/mod/sodium"]);
    expect(await ops.openDialog({})).toBeNull();
    expect(await ops.openDialog({ defaultPath: "/tmp/a" })).toBe("/tmp/a");
    expect(await ops.window("is_maximized")).toBe(false);
    expect(await ops.appVersion()).toBe("0.2.2");
    expect(await ops.os("arch")).toBe("x86_64");
  });
});
