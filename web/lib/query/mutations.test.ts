import { afterEach, describe, expect, it } from "vitest";
import { MutationObserver, QueryClient } from "@tanstack/react-query";
import { setInvokeForTests } from "@/lib/api";
import { accountKeys, accountMutations } from "./accounts";
import { seededClient, staleKeys } from "./cache-probe";
import { contentKeys, contentMutations, nextSearchOffset } from "./content";
import { instanceKeys, instanceMutations } from "./instances";
import { launchMutations, sharedLogText } from "./launch";
import { settingsKeys, settingsMutations } from "./settings";
import { skinKeys, skinMutations } from "./skins";
import { worldKeys, worldMutations } from "./worlds";

// Every area's mutations, by name.
const MUTATIONS = {
  ...instanceMutations,
  ...contentMutations,
  ...worldMutations,
  ...accountMutations,
  ...settingsMutations,
  ...skinMutations,
  ...launchMutations,
};

// Every key family a mutation could touch, seeded so that invalidations show up as stale entries.
const seeded = () =>
  seededClient([
    instanceKeys.all,
    instanceKeys.detail("i1"),
    instanceKeys.detail("i2"),
    instanceKeys.validation("i1"),
    instanceKeys.health("i2"),
    contentKeys.installedMods("i1"),
    contentKeys.installedMods("i2"),
    contentKeys.modUpdates("i1"),
    contentKeys.modpackUpdate("i1"),
    accountKeys.session,
    accountKeys.accounts,
    settingsKeys.backgroundImage,
    skinKeys.skin("p1"),
    skinKeys.library("p1"),
    skinKeys.library("p2"),
    skinKeys.ownedCapes,
    skinKeys.accountSkins,
    worldKeys.screenshots("i1"),
    settingsKeys.settings,
  ]);

const ALL_INSTANCE_KEYS = [
  '["instances"]',
  '["instances","i1"]',
  '["instances","i2"]',
  '["instances","i1","validation"]',
  '["instances","i2","health"]',
];
// Content changes also refresh the instance's validation report (its health report is not seeded for i1).
const REPORTS = ['["instances","i1","validation"]'];
const CONTENT = ['["installed-mods","i1"]', '["mod-updates","i1"]', ...REPORTS];
const LIBRARY = ['["skin-library","p1"]'];

type Row = [
  name: keyof typeof MUTATIONS,
  scope: string | undefined,
  value: unknown,
  command: string,
  args: Record<string, unknown>,
  stale: string[],
];

const ROWS: Row[] = [
  ["createInstance", undefined, { name: "A" }, "create_instance", { request: { name: "A" } }, ALL_INSTANCE_KEYS],
  ["deleteInstance", undefined, { id: "i1", deleteFiles: true }, "delete_instance", { id: "i1", deleteFiles: true }, ALL_INSTANCE_KEYS],
  ["duplicateInstance", undefined, { id: "i1", newName: "B" }, "duplicate_instance", { id: "i1", newName: "B" }, ALL_INSTANCE_KEYS],
  ["updateModpack", "i1", "v9", "update_modpack", { instanceId: "i1", versionId: "v9" }, [...ALL_INSTANCE_KEYS, '["modpack-update","i1"]', '["installed-mods","i1"]']],
  ["installMod", "i1", { project_id: "P" }, "install_mod", { request: { project_id: "P" } }, CONTENT],
  ["updateMod", "i1", "m1", "update_mod", { instanceId: "i1", modId: "m1" }, CONTENT],
  ["identifyModBytes", "i1", [1, 300], "identify_mod_bytes", { instanceId: "i1", bytes: [1, 44] }, CONTENT],
  ["identifyModFile", "i1", "/a.jar", "identify_mod_file", { instanceId: "i1", filePath: "/a.jar" }, CONTENT],
  ["scanUntrackedMods", "i1", undefined, "scan_untracked_mods", { instanceId: "i1" }, CONTENT],
  ["setModEnabled", "i1", { modId: "m1", enabled: false }, "set_mod_enabled", { instanceId: "i1", modId: "m1", enabled: false }, ['["installed-mods","i1"]', ...REPORTS]],
  ["setModsEnabled", "i1", [{ mod_id: "m1", enabled: false }], "set_mods_enabled", { instanceId: "i1", changes: [{ mod_id: "m1", enabled: false }] }, ['["installed-mods","i1"]', ...REPORTS]],
  ["uninstallMod", "i1", "m1", "uninstall_mod", { instanceId: "i1", modId: "m1" }, ['["installed-mods","i1"]', ...REPORTS]],
  ["installModpack", undefined, { source: "modrinth", projectId: "P", versionId: "V" }, "install_modpack", { source: "modrinth", projectId: "P", versionId: "V" }, ALL_INSTANCE_KEYS],
  ["setBackgroundImage", undefined, "/bg.png", "set_background_image", { filePath: "/bg.png" }, ['["background-image"]']],
  ["resetBackgroundImage", undefined, undefined, "reset_background_image", {}, ['["background-image"]']],
  ["addSkin", "p1", { filePath: "/s.png", variant: "slim" }, "add_saved_skin", { profileId: "p1", filePath: "/s.png", variant: "slim", name: null }, LIBRARY],
  ["addSkinBytes", "p1", { bytes: [137], variant: "classic", name: "X" }, "add_saved_skin_bytes", { profileId: "p1", bytes: [137], variant: "classic", name: "X" }, LIBRARY],
  ["addSkinFromUrl", "p1", { url: "http://127.0.0.1/s.png", variant: "classic" }, "add_skin_from_url", { profileId: "p1", url: "http://127.0.0.1/s.png", variant: "classic", name: null }, LIBRARY],
  ["importSkinByUsername", "p1", "Notch", "import_skin_by_username", { profileId: "p1", username: "Notch" }, LIBRARY],
  ["renameSkin", "p1", { skinId: "s1", name: null }, "rename_saved_skin", { profileId: "p1", skinId: "s1", name: null }, LIBRARY],
  ["setSkinFavorite", "p1", { skinId: "s1", favorite: true }, "set_skin_favorite", { profileId: "p1", skinId: "s1", favorite: true }, LIBRARY],
  ["deleteSkin", "p1", "s1", "delete_saved_skin", { profileId: "p1", skinId: "s1" }, LIBRARY],
  ["syncMineSkin", "p1", { skinId: "s1", force: false }, "sync_skin_to_mineskin", { profileId: "p1", skinId: "s1", force: false }, LIBRARY],
  ["selectSkin", "p1", "s1", "select_saved_skin", { profileId: "p1", skinId: "s1" }, [...LIBRARY, '["skin","p1"]']],
  ["clearActiveSkin", "p1", undefined, "clear_active_skin", { profileId: "p1" }, [...LIBRARY, '["skin","p1"]']],
  ["exportSkin", "p1", { skinId: "s1", destPath: "/out.png" }, "export_saved_skin", { profileId: "p1", skinId: "s1", destPath: "/out.png" }, []],
  ["setActiveCape", undefined, "c1", "set_active_cape", { capeId: "c1" }, ['["owned-capes"]']],
  ["clearActiveCape", undefined, undefined, "clear_active_cape", {}, ['["owned-capes"]']],
  ["signInOffline", undefined, "Steve", "login_offline", { username: "Steve" }, ['["auth-accounts"]']],
  ["signInMicrosoft", undefined, undefined, "login_microsoft", {}, ['["auth-accounts"]']],
  ["applyCrashFix", "i1", { type: "remove_mod", file: "a.jar" }, "apply_crash_fix", { instanceId: "i1", action: { type: "remove_mod", file: "a.jar" } }, [...ALL_INSTANCE_KEYS, '["installed-mods","i1"]']],
];

async function run(qc: QueryClient, name: keyof typeof MUTATIONS, scope: string | undefined, value: unknown) {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const options = (MUTATIONS[name] as any)(qc, scope);
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  return new MutationObserver<any, any, any>(qc, options).mutate(value);
}

describe("mutation hooks", () => {
  afterEach(() => setInvokeForTests(undefined));

  it.each(ROWS)("%s(%s) calls its command and invalidates what it shows", async (name, scope, value, command, args, stale) => {
    const calls: Array<[string, unknown]> = [];
    setInvokeForTests(async (cmd, a) => {
      calls.push([cmd, a]);
      return null;
    });
    const qc = seeded();
    await run(qc, name, scope, value);
    expect(calls).toEqual([[command, args]]);
    expect(staleKeys(qc)).toEqual([...stale].sort());
  });

  it.each(ROWS.map((r) => [r[0], r[1], r[2]] as const))("%s leaves the cache alone when the command fails", async (name, scope, value) => {
    setInvokeForTests(async () => {
      throw { message: "No.", technical: "t", retryable: false };
    });
    const qc = seeded();
    await expect(run(qc, name, scope, value)).rejects.toMatchObject({ name: "TolvarApiError", message: "No." });
    expect(staleKeys(qc)).toEqual([]);
  });

  it("an updated instance refreshes the list and then the returned instance", async () => {
    setInvokeForTests(async () => ({ id: "i2", name: "Renamed" }));
    const qc = seeded();
    await run(qc, "updateInstance", undefined, { id: "i1", name: "Renamed" });
    expect(staleKeys(qc)).toEqual([...ALL_INSTANCE_KEYS].sort());
  });

  it("account changes write the answer and refetch the other half", async () => {
    const steve = { session_type: "offline", profile: { id: "s", name: "Steve" } };
    setInvokeForTests(async (cmd) => (cmd === "switch_account" ? steve : cmd === "remove_account" ? [steve] : null));
    let qc = seeded();
    await run(qc, "switchAccount", undefined, "s");
    expect(qc.getQueryData(accountKeys.session)).toEqual(steve);
    expect(staleKeys(qc)).toEqual(['["auth-accounts"]']);

    qc = seeded();
    await run(qc, "removeAccount", undefined, "a");
    expect(qc.getQueryData(accountKeys.accounts)).toEqual([steve]);
    expect(staleKeys(qc)).toEqual(['["auth-session"]']);

    qc = seeded();
    await run(qc, "signOut", undefined, undefined);
    expect(qc.getQueryData(accountKeys.session)).toBeNull();
    expect(staleKeys(qc)).toEqual(['["auth-accounts"]']);
  });

  it.each([
    ["signInOffline", "Steve", "login_offline", { username: "Steve" }],
    ["signInMicrosoft", undefined, "login_microsoft", {}],
  ] as const)("%s makes the answered account the session and refetches the accounts", async (name, value, command, args) => {
    const steve = { session_type: "offline", profile: { id: "s", name: "Steve" } };
    const calls: Array<[string, unknown]> = [];
    setInvokeForTests(async (cmd, a) => {
      calls.push([cmd, a]);
      return steve;
    });
    const qc = seeded();
    expect(await run(qc, name, undefined, value)).toEqual(steve);
    expect(calls).toEqual([[command, args]]);
    expect(qc.getQueryData(accountKeys.session)).toEqual(steve);
    expect(staleKeys(qc)).toEqual(['["auth-accounts"]']);
  });

  it("deleting screenshots counts the outcomes and refreshes the list either way", async () => {
    const deleted: string[] = [];
    setInvokeForTests(async (cmd, a) => {
      expect(cmd).toBe("delete_screenshot");
      if (a.filename === "b.png") throw { message: "A file operation failed.", technical: "x", retryable: false };
      deleted.push(String(a.filename));
      return null;
    });
    const qc = seeded();
    expect(await run(qc, "deleteScreenshots", "i1", ["a.png", "b.png", "c.png"])).toEqual({ deleted: 2, failed: 1 });
    expect(deleted.sort()).toEqual(["a.png", "c.png"]);
    expect(staleKeys(qc)).toEqual(['["screenshots","i1"]']);
  });
});

describe("search paging", () => {
  const page = (hits: number, total: number) => ({ hits: Array.from({ length: hits }), total_hits: total });
  it.each([
    ["no page yet", [], 0],
    ["20 of 20", [page(20, 20)], undefined],
    ["20 of 45", [page(20, 45)], 20],
    ["40 of 45", [page(20, 45), page(20, 45)], 40],
    ["45 of 45", [page(20, 45), page(20, 45), page(5, 45)], undefined],
    ["total grown meanwhile", [page(20, 45), page(20, 60)], 40],
    ["an empty page ends the list", [page(20, 45), page(0, 45)], undefined],
  ])("%s", (_name, pages, next) => expect(nextSearchOffset(pages)).toBe(next));
});

describe("shared log text", () => {
  it.each([
    [{ log_url: "L", crash_report_url: "C" }, "Log: L\nCrash report: C", "L"],
    [{ log_url: null, crash_report_url: "C" }, "Crash report: C", "C"],
    [{ log_url: "L", crash_report_url: null }, "Log: L", "L"],
  ])("%j", (shared, text, link) => expect(sharedLogText(shared)).toEqual({ text, link }));
});
