import { afterEach, describe, expect, it } from "vitest";
import { MutationObserver } from "@tanstack/react-query";
import { setInvokeForTests } from "@/lib/api";
import { seededClient, staleKeys } from "./cache-probe";
import { instanceKeys, migrationKeys, migrationMutations } from "./instances";

const seeded = () =>
  seededClient([
    instanceKeys.all,
    instanceKeys.detail("i1"),
    migrationKeys.snapshots("i1"),
    migrationKeys.snapshots("i2"),
    migrationKeys.history("i1"),
    migrationKeys.interrupted("i1"),
  ]);

const INSTANCES = ['["instances"]', '["instances","i1"]'];

describe("version-change mutations", () => {
  afterEach(() => setInvokeForTests(undefined));

  it.each([
    ["executeMigration", { source_version: "1.20.1", extra: [1] }, "execute_instance_migration", { instanceId: "i1", plan: { source_version: "1.20.1", extra: [1] } }, INSTANCES],
    ["createSnapshot", undefined, "create_instance_snapshot", { instanceId: "i1" }, ['["evolution-snapshots","i1"]']],
    ["deleteSnapshot", "s1", "delete_instance_snapshot", { instanceId: "i1", snapshotId: "s1" }, ['["evolution-snapshots","i1"]']],
    ["rollbackSnapshot", "s1", "rollback_instance_snapshot", { instanceId: "i1", snapshotId: "s1" }, INSTANCES],
    ["resolveInterrupted", true, "resolve_interrupted_migration", { instanceId: "i1", restore: true }, ['["interrupted-migration","i1"]', ...INSTANCES]],
    ["resolveInterrupted", false, "resolve_interrupted_migration", { instanceId: "i1", restore: false }, ['["interrupted-migration","i1"]']],
  ] as const)("%s(%j) sends its command as given and refreshes what it changed", async (name, value, command, args, stale) => {
    const calls: Array<[string, unknown]> = [];
    setInvokeForTests(async (cmd, a) => {
      calls.push([cmd, a]);
      return null;
    });
    const qc = seeded();
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    await new MutationObserver<any, any, any>(qc, (migrationMutations[name] as any)(qc, "i1")).mutate(value);
    expect(calls).toEqual([[command, args]]);
    expect(staleKeys(qc)).toEqual([...stale].sort());
  });
});
