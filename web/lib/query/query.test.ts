import { describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import type { AuthSession, DownloadTask } from "@/lib/api";
import { accountEffects, accountKeys } from "./accounts";
import { seededClient, staleKeys } from "./cache-probe";
import { createQueryClient } from "./client";
import { contentEffects, contentKeys } from "./content";
import { applyProgress, downloadsView, percentOf, tableFromList } from "./downloads";
import { instanceEffects, instanceKeys, migrationKeys, versionKeys } from "./instances";
import { gameExited, gameStarted, launchKeys, runningFromAnswer, runningFromList } from "./launch";
import { networkKeys } from "./network";
import { settingsEffects, settingsKeys } from "./settings";
import { staleTimeOf } from "./shared";
import { skinEffects, skinKeys } from "./skins";
import { systemKeys } from "./system";
import { worldEffects, worldKeys } from "./worlds";

describe("query keys", () => {
  it.each([
    [instanceKeys.all, ["instances"], 10_000],
    [instanceKeys.detail("a"), ["instances", "a"], 0],
    [instanceKeys.detail(null), ["instances", "none"], 0],
    [instanceKeys.validation("a"), ["instances", "a", "validation"], 5_000],
    [instanceKeys.validation(undefined), ["instances", "none", "validation"], 5_000],
    [instanceKeys.health("a"), ["instances", "a", "health"], 30_000],
    [accountKeys.session, ["auth-session"], 60_000],
    [accountKeys.accounts, ["auth-accounts"], 60_000],
    [networkKeys.status, ["network-status"], 15_000],
    [systemKeys.memory, ["system-memory"], Infinity],
    [versionKeys.minecraft, ["minecraft-versions"], 3_600_000],
    [contentKeys.installedMods("x"), ["installed-mods", "x"], 0],
    [contentKeys.modUpdates("x"), ["mod-updates", "x"], 300_000],
    [skinKeys.library("p"), ["skin-library", "p"], 0],
    [versionKeys.loader("fabric", "1.21.1"), ["loader-versions", "fabric", "1.21.1"], 0],
    [versionKeys.loaderGames("quilt"), ["loader-game-versions", "quilt"], 3_600_000],
    [contentKeys.modpackUpdate("x"), ["modpack-update", "x"], 600_000],
    [contentKeys.modSearch({ query: "a" }), ["mod-search", { query: "a" }], 60_000],
    [skinKeys.accountSkins, ["account-skins"], 60_000],
    [skinKeys.ownedCapes, ["owned-capes"], 60_000],
    [settingsKeys.backgroundImage, ["background-image"], 60_000],
    [settingsKeys.settings, ["settings"], 60_000],
    [systemKeys.gpus, ["system-gpus"], Infinity],
    [worldKeys.screenshots("x"), ["screenshots", "x"], 0],
    [worldKeys.serverPing("h:1"), ["server-ping", "h:1"], 15_000],
    [migrationKeys.interrupted("x"), ["interrupted-migration", "x"], 60_000],
    [migrationKeys.snapshots("x"), ["evolution-snapshots", "x"], 0],
    [launchKeys.crashAnalysis("x"), ["crash-analysis", "x"], Infinity],
  ])("%j is %j with stale time %s", (key, expected, stale) => {
    expect(key).toEqual(expected);
    expect(staleTimeOf(key)).toBe(stale);
  });

  it("the client retries once, never on focus, and never waits for the network", () => {
    const defaults = createQueryClient().getDefaultOptions();
    expect(defaults.queries).toMatchObject({ retry: 1, refetchOnWindowFocus: false, networkMode: "always" });
    expect(defaults.mutations).toMatchObject({ networkMode: "always" });
  });
});

const seeded = () =>
  seededClient([
    instanceKeys.all,
    instanceKeys.detail("a"),
    instanceKeys.validation("a"),
    instanceKeys.health("b"),
    contentKeys.installedMods("a"),
    contentKeys.installedMods("b"),
    contentKeys.modUpdates("a"),
    contentKeys.modpackUpdate("a"),
    accountKeys.session,
    accountKeys.accounts,
    settingsKeys.backgroundImage,
    skinKeys.library("p"),
    skinKeys.skin("p"),
    worldKeys.screenshots("a"),
  ]);

describe("invalidations", () => {
  it.each<[string, (qc: QueryClient) => Promise<unknown> | void, string[]]>([
    [
      "instance list change reaches every instance key",
      (qc) => instanceEffects.changed(qc),
      ['["instances","a","validation"]', '["instances","a"]', '["instances","b","health"]', '["instances"]'],
    ],
    [
      "modpack update",
      (qc) => contentEffects.modpackUpdated(qc, "a"),
      [
        '["installed-mods","a"]',
        '["instances","a","validation"]',
        '["instances","a"]',
        '["instances","b","health"]',
        '["instances"]',
        '["modpack-update","a"]',
      ],
    ],
    // The reports that judge the content follow it; the list and the other instance's reports stay.
    [
      "content install",
      (qc) => contentEffects.installed(qc, "a"),
      ['["installed-mods","a"]', '["instances","a","validation"]', '["mod-updates","a"]'],
    ],
    ["content toggle", (qc) => contentEffects.changed(qc, "b"), ['["installed-mods","b"]', '["instances","b","health"]']],
    ["background", (qc) => settingsEffects.backgroundChanged(qc), ['["background-image"]']],
    ["skin library", (qc) => skinEffects.libraryChanged(qc, "p"), ['["skin-library","p"]']],
    ["active skin", (qc) => skinEffects.activeSkinChanged(qc, "p"), ['["skin","p"]', '["skin-library","p"]']],
    ["screenshots", (qc) => worldEffects.screenshotsChanged(qc, "a"), ['["screenshots","a"]']],
  ])("%s", async (_name, run, expected) => {
    const qc = seeded();
    await run(qc);
    expect(staleKeys(qc)).toEqual([...expected].sort());
  });

  it("a new session is written at once and the accounts are refetched", async () => {
    const qc = seeded();
    const session: AuthSession = { session_type: "offline", profile: { id: "1", name: "Steve" } };
    await accountEffects.sessionReplaced(qc, session);
    expect(qc.getQueryData(accountKeys.session)).toEqual(session);
    expect(staleKeys(qc)).toEqual(['["auth-accounts"]']);
    await accountEffects.sessionReplaced(qc, null);
    expect(qc.getQueryData(accountKeys.session)).toBeNull();
  });

  it("a removal writes the remaining accounts and refetches the session", async () => {
    const qc = seeded();
    await accountEffects.accountsReplaced(qc, []);
    expect(qc.getQueryData(accountKeys.accounts)).toEqual([]);
    expect(staleKeys(qc)).toEqual(['["auth-session"]']);
  });
});

const task = (id: string, name: string, status: DownloadTask["status"], extra: Partial<DownloadTask> = {}) => ({
  id,
  name,
  instance_id: "inst",
  url: `http://127.0.0.1/${id}`,
  downloaded_bytes: 0,
  total_bytes: 0,
  speed_bps: 0,
  status,
  error: null,
  ...extra,
});

describe("downloads table", () => {
  it("an event keeps the listed instance and address and replaces the rest", () => {
    const table = tableFromList([task("1", "Minecraft client", "downloading")]);
    const next = applyProgress(table, {
      task_id: "1",
      name: "Minecraft client",
      downloaded_bytes: 50,
      total_bytes: 100,
      speed_bps: 10,
      status: "failed",
      error: "The download connection dropped.",
    });
    expect(next.get("1")).toEqual(
      task("1", "Minecraft client", "failed", {
        downloaded_bytes: 50,
        total_bytes: 100,
        speed_bps: 10,
        error: "The download connection dropped.",
      }),
    );
    expect(table.get("1")!.status).toBe("downloading");
  });

  it("an event before the list shows no instance and an empty address", () => {
    const next = applyProgress(new Map(), {
      task_id: "9",
      name: "Java 21",
      downloaded_bytes: 1,
      total_bytes: 2,
      speed_bps: 0,
      status: "downloading",
      error: null,
    });
    expect(next.get("9")).toMatchObject({ instance_id: null, url: "" });
  });

  it("lists every task by name, keeps finished ones, and picks the active ones", () => {
    const view = downloadsView(
      tableFromList([
        task("a", "b-lib", "completed"),
        task("b", "a-lib", "queued"),
        task("c", "a-lib", "paused"),
        task("d", "c-assets", "downloading"),
        task("e", "d", "cancelled"),
        task("f", "e", "verifying"),
      ]),
    );
    expect(view.tasks.map((t) => t.name)).toEqual(["a-lib", "a-lib", "b-lib", "c-assets", "d", "e"]);
    expect(view.active.map((t) => t.id)).toEqual(["b", "c", "d"]);
  });

  it.each([
    [0, 0, 0],
    [50, 200, 25],
    [2, 3, 67],
  ])("%s of %s bytes is %s%%", (done, total, pct) =>
    expect(percentOf({ downloaded_bytes: done, total_bytes: total })).toBe(pct),
  );
});

describe("running games table", () => {
  it("adds on start, drops on exit, ignores unknown exits", () => {
    let t = runningFromList([{ instance_id: "a", started_at: 1, pid: 42 }]);
    t = gameStarted(t, { instance_id: "b", started_at: 5 });
    expect(t.get("b")).toEqual({ instance_id: "b", started_at: 5, pid: null });
    const same = gameExited(t, { instance_id: "zzz" });
    expect(same).toBe(t);
    t = gameExited(t, { instance_id: "a" });
    expect([...t.keys()]).toEqual(["b"]);
  });

  it("keeps the events that arrived while the list was on its way", () => {
    const listed = [
      { instance_id: "a", started_at: 1, pid: 42 },
      { instance_id: "c", started_at: 2, pid: 43 },
    ];
    const t = runningFromAnswer(listed, [
      { kind: "started", instance_id: "b", started_at: 5 },
      { kind: "exit", instance_id: "c" },
      // The list already holds this start: its pid stays.
      { kind: "started", instance_id: "a", started_at: 1 },
    ]);
    expect([...t.values()]).toEqual([
      { instance_id: "a", started_at: 1, pid: 42 },
      { instance_id: "b", started_at: 5, pid: null },
    ]);
    expect(runningFromAnswer([], [{ kind: "started", instance_id: "g", started_at: 1 }]).has("g")).toBe(true);
  });
});
