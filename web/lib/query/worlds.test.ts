import { afterEach, describe, expect, it } from "vitest";
import { MutationObserver, type QueryClient } from "@tanstack/react-query";
import { setInvokeForTests, type ServerListEntry } from "@/lib/api";
import { seededClient, staleKeys } from "./cache-probe";
import { currentServerIndex, SERVER_GONE, worldKeys, worldMutations } from "./worlds";

const entry = (index: number, name: string, address: string): ServerListEntry => ({ index, name, address, icon_base64: null });
const LIST = [entry(0, "Hub", "hub:1"), entry(1, "Box", "box:2"), entry(2, "Hub", "hub:1")];

async function run(qc: QueryClient, name: keyof typeof worldMutations, value: unknown) {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const options = (worldMutations[name] as any)(qc, "i1");
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  return new MutationObserver<any, any, any>(qc, options).mutate(value);
}

const seeded = () => seededClient([worldKeys.servers("i1"), worldKeys.worlds("i1"), worldKeys.screenshots("i1")]);

describe("server entries after the game rewrote the list", () => {
  it.each([
    ["still in place", { index: 1, name: "Box", address: "box:2" }, 1],
    ["its own place wins over an earlier twin", { index: 2, name: "Hub", address: "hub:1" }, 2],
    ["moved", { index: 0, name: "Box", address: "box:2" }, 1],
    ["renamed meanwhile", { index: 1, name: "Boxy", address: "box:2" }, -1],
    ["re-addressed meanwhile", { index: 1, name: "Box", address: "box:3" }, -1],
    ["beyond the list", { index: 7, name: "Box", address: "box:2" }, 1],
  ])("%s", (_name, ref, index) => expect(currentServerIndex(LIST, ref)).toBe(index));
});

describe("world and server mutations", () => {
  afterEach(() => setInvokeForTests(undefined));

  it.each([
    ["removeServer", { index: 0, name: "Box", address: "box:2" }, ["remove_server", { instanceId: "i1", index: 1 }]],
    [
      "updateServer",
      { entry: { index: 0, name: "Box", address: "box:2" }, name: "B", address: "b:3" },
      ["update_server", { instanceId: "i1", index: 1, name: "B", address: "b:3" }],
    ],
    ["addServer", { name: "N", address: "n:1" }, ["add_server", { instanceId: "i1", name: "N", address: "n:1" }]],
  ] as const)("%s sends the entry's current index and caches the answered list", async (name, value, call) => {
    const answer = [entry(0, "New", "new:1")];
    const calls: unknown[] = [];
    setInvokeForTests(async (cmd, args) => {
      if (cmd === "list_servers") return [entry(0, "Hub", "hub:1"), entry(1, "Box", "box:2")];
      calls.push([cmd, args]);
      return answer;
    });
    const qc = seeded();
    await run(qc, name, value);
    expect(calls).toEqual([call]);
    expect(qc.getQueryData(worldKeys.servers("i1"))).toEqual(answer);
    expect(staleKeys(qc)).toEqual([]);
  });

  it.each([
    ["removeServer", { index: 1, name: "Gone", address: "g:1" }],
    ["updateServer", { entry: { index: 1, name: "Gone", address: "g:1" }, name: "B", address: "b:3" }],
  ] as const)("%s of an entry no longer listed changes nothing and shows the fresh list", async (name, value) => {
    const fresh = [entry(0, "Hub", "hub:1")];
    const calls: string[] = [];
    setInvokeForTests(async (cmd) => {
      calls.push(cmd);
      return fresh;
    });
    const qc = seeded();
    await expect(run(qc, name, value)).rejects.toMatchObject({ message: SERVER_GONE });
    expect(calls).toEqual(["list_servers"]);
    expect(qc.getQueryData(worldKeys.servers("i1"))).toEqual(fresh);
  });

  it("a failed save leaves the cached list alone", async () => {
    setInvokeForTests(async () => {
      throw { message: "Couldn't save the server list.", technical: "t", retryable: false };
    });
    const qc = seeded();
    await expect(run(qc, "addServer", { name: "N", address: "n:1" })).rejects.toMatchObject({
      message: "Couldn't save the server list.",
    });
    expect(qc.getQueryData(worldKeys.servers("i1"))).toBe("seed");
  });

  it.each([
    ["deleteWorld", ["delete_world", { instanceId: "i1", folderName: "w" }], ['["worlds","i1"]']],
    ["backupWorld", ["backup_world", { instanceId: "i1", folderName: "w" }], []],
  ] as const)("%s calls its command and refreshes what it shows", async (name, call, stale) => {
    const calls: unknown[] = [];
    setInvokeForTests(async (cmd, args) => {
      calls.push([cmd, args]);
      return null;
    });
    const qc = seeded();
    await run(qc, name, "w");
    expect(calls).toEqual([call]);
    expect(staleKeys(qc)).toEqual(stale);
  });
});
