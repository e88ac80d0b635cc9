import { afterEach, describe, expect, it } from "vitest";
import { MutationObserver } from "@tanstack/react-query";
import { setInvokeForTests } from "@/lib/api";
import { seededClient, staleKeys } from "./cache-probe";
import { contentKeys } from "./content";
import { instanceKeys } from "./instances";
import { launchMutations } from "./launch";

const seeded = () =>
  seededClient([
    instanceKeys.all,
    instanceKeys.validation("i1"),
    instanceKeys.validation("i2"),
    contentKeys.installedMods("i1"),
    contentKeys.modUpdates("i1"),
  ]);

describe("launch mutations", () => {
  afterEach(() => setInvokeForTests(undefined));

  it.each([
    ["fixInstance", { ready: true, issues: [] }, "fix_instance", ['["instances","i1","validation"]']],
    ["applyAllModUpdates", { updated: [1, 2, 3] }, "apply_all_mod_updates", ['["installed-mods","i1"]', '["mod-updates","i1"]']],
    ["applyAllModUpdates", { updated: [] }, "apply_all_mod_updates", []],
  ] as const)("%s answering %j refreshes %j", async (name, answer, command, stale) => {
    const calls: Array<[string, unknown]> = [];
    setInvokeForTests(async (cmd, args) => {
      calls.push([cmd, args]);
      return answer;
    });
    const qc = seeded();
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const options = launchMutations[name](qc, "i1") as any;
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const result = await new MutationObserver<any, any, any>(qc, options).mutate(undefined);
    expect(result).toEqual(answer);
    expect(calls).toEqual([[command, { instanceId: "i1" }]]);
    expect(staleKeys(qc)).toEqual(stale);
  });
});
