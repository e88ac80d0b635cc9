import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { API_TABLE, TolvarApiError, api, buildArgs, invokeCommand, setInvokeForTests } from "./index";
import type { MethodEntry } from "./table";

const entries = Object.entries(API_TABLE).flatMap(([group, methods]) =>
  Object.entries(methods).map(([method, entry]) => ({ group, method, entry: entry as MethodEntry })),
);

function nativeCommandNames(): string[] {
  const devhost =
    process.env.TOLVAR_DEVHOST ?? fileURLToPath(new URL("../../../build/bin/tolvar-devhost", import.meta.url));
  if (!existsSync(devhost)) throw new Error(`no devhost at ${devhost}: build it first or set TOLVAR_DEVHOST`);
  return execFileSync(devhost, ["--list-commands"], { encoding: "utf8" }).split("\n").filter(Boolean);
}

describe("the api table", () => {
  it("has 24 groups and 146 methods calling 146 distinct well-formed commands", () => {
    expect(Object.keys(API_TABLE)).toHaveLength(24);
    expect(entries).toHaveLength(146);
    const commands = entries.map((e) => e.entry[0]);
    expect(new Set(commands).size).toBe(146);
    for (const command of commands) expect(command).toMatch(/^[a-z][a-z_]{5,30}$/);
  });

  it("has a method for every command of the native dispatcher", () => {
    const native = nativeCommandNames();
    const commands = new Set(entries.map((e) => e.entry[0]));
    expect(native.filter((name) => !commands.has(name))).toEqual([]);
  });
});

describe("calling a command", () => {
  let calls: { cmd: string; args: Record<string, unknown> }[];
  let answer: () => Promise<unknown>;

  beforeEach(() => {
    calls = [];
    answer = async () => null;
    setInvokeForTests(async (cmd, args) => {
      calls.push({ cmd, args });
      return answer();
    });
  });
  afterEach(() => setInvokeForTests(undefined));

  it("sends each method's command with its keys in order, absent values as null", async () => {
    for (const { group, method, entry } of entries) {
      const [command, ...params] = entry;
      calls = [];
      const fn = (api as unknown as Record<string, Record<string, (...a: unknown[]) => Promise<unknown>>>)[group][method];
      await fn(...params.map((_, i) => (typeof params[i] === "object" && "bytes" in params[i] ? [i] : `v${i}`)));
      expect(calls).toHaveLength(1);
      expect(calls[0].cmd).toBe(command);
      expect(Object.keys(calls[0].args)).toEqual(params.map((p) => (typeof p === "string" ? p : p.key)));
    }
  });

  it("fills in optional values and converts bytes", async () => {
    await api.launch.launch("inst-1");
    await api.skins.syncMineSkin("p", "s");
    await api.skins.listCapes();
    await api.instances.setIconBytes("inst-1", new Uint8Array([0x89, 0x50, 0x4e]));
    await api.mods.getVersions("modrinth", "AANobbMI", undefined, null, "mod");
    await api.collections.import("inst-1", "abc");
    await api.skins.addBytes("p", new Uint8Array([1, 2]).buffer, "classic");
    await api.instances.delete("inst-1", undefined as unknown as boolean);
    expect(calls).toEqual([
      { cmd: "launch_instance", args: { instanceId: "inst-1", targetServer: null } },
      { cmd: "sync_skin_to_mineskin", args: { profileId: "p", skinId: "s", force: false } },
      { cmd: "list_owned_capes", args: {} },
      { cmd: "set_instance_icon_bytes", args: { id: "inst-1", bytes: [137, 80, 78] } },
      {
        cmd: "get_mod_versions",
        args: { source: "modrinth", projectId: "AANobbMI", loader: null, gameVersion: null, projectType: "mod" },
      },
      { cmd: "import_modrinth_collection", args: { instanceId: "inst-1", collection: "abc", selectedProjectIds: null } },
      { cmd: "add_saved_skin_bytes", args: { profileId: "p", bytes: [1, 2], variant: "classic", name: null } },
      { cmd: "delete_instance", args: { id: "inst-1", deleteFiles: null } },
    ]);
    expect(JSON.stringify(calls[0].args)).toBe('{"instanceId":"inst-1","targetServer":null}');
  });

  it("passes results through untouched and sends an empty object when given no arguments", async () => {
    const result = { id: "x", last_played: null, nested: [1, { a: true }] };
    answer = async () => result;
    await expect(invokeCommand("get_instance", { id: "x" })).resolves.toBe(result);
    await invokeCommand("list_instances");
    expect(calls[1]).toEqual({ cmd: "list_instances", args: {} });
  });

  it.each([
    {
      name: "a native error record keeps its three values",
      reason: { message: "This instance isn't running.", technical: "no process for abc", retryable: false },
      expected: ["This instance isn't running.", "no process for abc", false],
    },
    {
      name: "a retryable record stays retryable",
      reason: { message: "The request timed out.", technical: "timeout", retryable: true },
      expected: ["The request timed out.", "timeout", true],
    },
    {
      name: "a record without retryable leaves it missing",
      reason: { message: "m", technical: "t" },
      expected: ["m", "t", undefined],
    },
    {
      name: "a plain text becomes the technical text",
      reason: "invalid args `id` for command `get_instance`: command get_instance missing required key id",
      expected: [
        "Something went wrong.",
        "invalid args `id` for command `get_instance`: command get_instance missing required key id",
        false,
      ],
    },
    {
      name: "an object with a message but no technical text is not a record",
      reason: { message: "half" },
      expected: ["Something went wrong.", '{"message":"half"}', false],
    },
    { name: "nothing at all", reason: undefined, expected: ["Something went wrong.", "undefined", false] },
    { name: "null", reason: null, expected: ["Something went wrong.", "null", false] },
  ])("rejects with a TolvarApiError: $name", async ({ reason, expected }) => {
    answer = () => Promise.reject(reason);
    const error = await api.launch.kill("abc").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TolvarApiError);
    expect(error).toBeInstanceOf(Error);
    const e = error as TolvarApiError;
    expect([e.message, e.technical, e.retryable]).toEqual(expected);
    expect(String(e)).toContain(expected[0] as string);
  });
});

describe("buildArgs", () => {
  it("never omits a key", () => {
    expect(JSON.stringify(buildArgs(["a", { key: "b", absent: "null" }], []))).toBe('{"a":null,"b":null}');
  });
});
