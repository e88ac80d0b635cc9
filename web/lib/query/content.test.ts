import { afterEach, describe, expect, it } from "vitest";
import { MutationObserver, QueryClient } from "@tanstack/react-query";
import { setInvokeForTests } from "@/lib/api";
import { seededClient, staleKeys } from "./cache-probe";
import { contentKeys, contentMutations } from "./content";

const seeded = () =>
  seededClient([
    contentKeys.installedMods("i1"),
    contentKeys.installedMods("i2"),
    contentKeys.modUpdates("i1"),
    contentKeys.modProfiles("i1"),
    contentKeys.modProfiles("i2"),
    contentKeys.resourcepackOrder("i1"),
    contentKeys.collectionPreview("abc"),
  ]);

type Row = [name: keyof typeof contentMutations, value: unknown, command: string, args: Record<string, unknown>, stale: string[]];

const ROWS: Row[] = [
  ["importCollection", { collection: "abc", selectedProjectIds: ["P1"] }, "import_modrinth_collection",
    { instanceId: "i1", collection: "abc", selectedProjectIds: ["P1"] }, ['["installed-mods","i1"]', '["mod-updates","i1"]']],
  ["createModProfile", { name: "Perf", modIds: ["m2", "m1"] }, "create_mod_profile",
    { instanceId: "i1", name: "Perf", modIds: ["m2", "m1"] }, ['["mod-profiles","i1"]']],
  ["deleteModProfile", "p1", "delete_mod_profile", { instanceId: "i1", profileId: "p1" }, ['["mod-profiles","i1"]']],
  ["applyModProfile", { profileId: "p1", enabled: false }, "apply_mod_profile",
    { instanceId: "i1", profileId: "p1", enabled: false }, ['["installed-mods","i1"]']],
  ["setResourcepackOrder", ["b.zip", "c.zip", "a.zip"], "set_resourcepack_order",
    { instanceId: "i1", orderedFiles: ["b.zip", "c.zip", "a.zip"] }, ['["resourcepack-order","i1"]']],
];

async function run(qc: QueryClient, name: keyof typeof contentMutations, value: unknown) {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const options = (contentMutations[name] as any)(qc, "i1");
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  return new MutationObserver<any, any, any>(qc, options).mutate(value);
}

describe("content mutations of profiles, pack order and collections", () => {
  afterEach(() => setInvokeForTests(undefined));

  it.each(ROWS)("%s calls its command and refreshes only its instance's keys", async (name, value, command, args, stale) => {
    const calls: Array<[string, unknown]> = [];
    setInvokeForTests(async (cmd, a) => {
      calls.push([cmd, a]);
      return null;
    });
    const qc = seeded();
    await run(qc, name, value);
    expect(calls).toEqual([[command, args]]);
    expect(staleKeys(qc)).toEqual([...stale].sort());
  });

  it.each(ROWS.map((r) => [r[0], r[1]] as const))("%s leaves the cache alone when it fails", async (name, value) => {
    setInvokeForTests(async () => {
      throw { message: "No.", technical: "t", retryable: false };
    });
    const qc = seeded();
    await expect(run(qc, name, value)).rejects.toMatchObject({ message: "No." });
    expect(staleKeys(qc)).toEqual([]);
  });
});
