import { describe, expect, it } from "vitest";
import { DEFAULT_MOD_FILTERS } from "@/lib/stores/app-store";
import type { InstalledMod } from "@/lib/api";
import {
  bulkDoneText,
  bulkFailureText,
  CARD_GROUP_SIZE,
  categoryTag,
  chipLabel,
  groupsOf,
  importButtonText,
  importResultLine,
  installedProjectIds,
  defuseForParsing,
  keepsLoadedAddress,
  linkAction,
  loaderButtonLabel,
  moveEntry,
  newestFirst,
  packVersionText,
  profileSummary,
  projectHref,
  searchPlaceholder,
  searchQueryOf,
  sortInstalled,
} from "./rules";
import { runEach, toggleEach } from "./installed-content";

describe("version ordering", () => {
  const v = (id: string, date: string | null) => ({ id, date_published: date });
  it.each([
    ["newest first", [v("a", "2024-01-01T00:00:00Z"), v("b", "2024-03-01T00:00:00Z")], ["b", "a"]],
    ["equal dates keep the answered order", [v("x", "2024-02-01"), v("y", "2024-02-01"), v("z", "2024-05-01")], ["z", "x", "y"]],
    ["undated last, in answered order", [v("n1", null), v("d", "2023-01-01"), v("n2", null)], ["d", "n1", "n2"]],
    ["only undated", [v("n1", null), v("n2", null)], ["n1", "n2"]],
    ["empty", [], []],
  ])("%s", (_name, versions, ids) => {
    const input = [...versions];
    expect(newestFirst(versions).map((x) => x.id)).toEqual(ids);
    expect(versions).toEqual(input); // the answer itself is left alone
  });
});

describe("chips and loader buttons", () => {
  it.each([
    ["world-generation", "World Generation", "worldgen"],
    ["extra-large", "Extra Large", "kitchen-sink"],
    ["low-end", "Low End", "potato"],
    ["high-end", "High End", "high"],
    ["vanilla-like", "Vanilla Like", "vanilla-like"],
    ["game-mechanics", "Game Mechanics", "game-mechanics"],
    ["16x", "16x", "16x"],
    ["api", "Api", "api"],
  ])("%s reads %s and sends %s", (value, label, tag) => {
    expect(chipLabel(value)).toBe(label);
    expect(categoryTag(value)).toBe(tag);
  });

  it.each([
    ["neoforge", "Neoforge"],
    ["all", "All"],
    ["iris", "Iris"],
  ])("loader %s reads %s", (value, label) => expect(loaderButtonLabel(value)).toBe(label));

  it.each([
    ["mod", "Search mods..."],
    ["resourcepack", "Search resource packs..."],
    ["modpack", "Search modpacks..."],
  ])("placeholder of %s", (type, text) => expect(searchPlaceholder(type)).toBe(text));
});

describe("the query record per tab", () => {
  const instance = { loader: "fabric" as const, minecraft_version: "1.20.1" };
  const filters = { ...DEFAULT_MOD_FILTERS, loader: "forge", gameVersion: "1.19.2", categories: ["world-generation", "magic"] };
  it.each([
    ["mod with an instance uses the instance's", "mod", instance, "fabric", "1.20.1"],
    ["mod without an instance uses the filters", "mod", null, "forge", "1.19.2"],
    ["shader with an instance uses the filters", "shader", instance, "forge", "1.19.2"],
    ["modpack with an instance uses the filters", "modpack", instance, "forge", "1.19.2"],
    ["datapack sends the filters as they stand", "datapack", instance, "forge", "1.19.2"],
  ])("%s", (_name, projectType, inst, loader, gameVersion) => {
    expect(searchQueryOf({ ...filters, projectType }, "sodium", inst)).toEqual({
      query: "sodium",
      project_type: projectType,
      loader,
      game_version: gameVersion,
      categories: ["worldgen", "magic"],
      sort: "relevance",
      source: "modrinth",
    });
  });

  it("sends the debounced text, not the typed one", () => {
    expect(searchQueryOf({ ...DEFAULT_MOD_FILTERS, query: "sodi" }, "so", null).query).toBe("so");
  });
});

describe("texts with counts", () => {
  const mod = (id: string, name: string) => ({ id, name }) as InstalledMod;
  const installed = [mod("a", "Sodium"), mod("b", "Lithium")];
  it.each([
    [["a"], "1 mod: Sodium"],
    [["a", "b"], "2 mods: Sodium, Lithium"],
    [["gone", "b"], "2 mods: a mod that was removed, Lithium"],
    [[], "0 mods: "],
  ])("profile %j", (ids, text) => expect(profileSummary({ id: "p", name: "P", mod_ids: ids }, installed)).toBe(text));

  it.each([
    [0, "Import  mods"],
    [1, "Import 1 mod"],
    [3, "Import 3 mods"],
  ])("import button with %i", (n, text) => expect(importButtonText(n)).toBe(text));

  it.each([
    [1, 0, "Installed 1 mod."],
    [2, 1, "Installed 2 mods, skipped 1."],
    [0, 3, "Installed 0 mods, skipped 3."],
  ])("import result %i/%i", (installedCount, skipped, text) => expect(importResultLine(installedCount, skipped)).toBe(text));

  it.each([
    ["enable", 1, "Enabled 1 item."],
    ["disable", 2, "Disabled 2 items."],
    ["update", 3, "Updated 3 items."],
    ["uninstall", 1, "Uninstalled 1 item."],
  ] as const)("bulk %s of %i", (verb, n, text) => expect(bulkDoneText(verb, n)).toBe(text));

  it("bulk failures name every failed item", () =>
    expect(bulkFailureText("disable", ["A", "B"])).toBe("Failed to disable: A, B"));

  it.each([
    [{ version_number: "1.0", game_versions: [], loaders: [] }, "1.0 — ? (unknown loader)"],
    [{ version_number: "2.1", game_versions: ["1.20.1", "1.20"], loaders: ["fabric"] }, "2.1 — 1.20.1 (fabric)"],
  ])("modpack version %j", (v, text) => expect(packVersionText(v)).toBe(text));
});

describe("page rules", () => {
  it.each([
    [{ id: "AAA", source: "modrinth", project_type: "mod" }, "/mods/details?id=AAA&source=modrinth"],
    [{ id: "B B", source: "modrinth", project_type: "datapack" }, "/mods/details?id=B%20B&source=modrinth&type=datapack"],
  ])("card link of %j", (hit, href) => expect(projectHref(hit)).toBe(href));

  it.each([
    ["#install", "jump"],
    [null, "jump"],
    ["https://example.org/x", "shell"],
    ["HTTP://example.org", "shell"],
    ["mailto:a@b.c", "shell"],
    ["javascript:alert(1)", "none"],
    ["/etc/passwd", "none"],
    ["file:///home/x", "none"],
    ["docs/readme.md", "none"],
  ] as const)("link %s → %s", (href, action) => expect(linkAction(href)).toBe(action));

  it.each([
    ["<img src=x onerror=alert(1)//>", "<img src=x x-onerror=alert(1)//>"],
    ["<svg><g/onload=alert(2)//<p>", "<svg><g/x-onload=alert(2)//<p>"],
    [`<a title="onclick=x >" ONMOUSEOVER='y'>on</a>`, `<a title="onclick=x >" x-ONMOUSEOVER='y'>on</a>`],
    ["<div\nonclick = \"x\" data-on=1>", "<div\nx-onclick = \"x\" data-on=1>"],
    [`<BASE href="https://evil.test/"><p>base</p>`, `<x-base href="https://evil.test/"><p>base</p>`],
    ["<!-- <img onerror=x> --> a < b, onload=1 <3", "<!-- <img onerror=x> --> a < b, onload=1 <3"],
    ["<img src='a.png' alt=\"one\" online>", "<img src='a.png' alt=\"one\" x-online>"],
    ["<p>unclosed <img onerror=", "<p>unclosed <img x-onerror="],
  ])("defuses %j before parsing", (html, defused) => expect(defuseForParsing(html)).toBe(defused));

  it.each([
    ["img", "src", "https://cdn.test/a.png", true],
    ["img", "src", "http://cdn.test/a.png", false],
    ["img", "src", "data:image/png;base64,AAAA", false],
    ["img", "src", " DATA:image/svg+xml,<svg/>", false],
    ["img", "src", "da\tta:image/png;base64,AAAA", false],
    ["IMG", "SRC", "data:image/png;base64,AAAA", false],
    ["img", "srcset", "https://a.test/1.png 1x, https://a.test/2.png 2x", true],
    ["img", "srcset", "https://a.test/1.png 1x, data:image/png;base64,AAAA 2x", false],
    ["source", "srcset", "http://a.test/1.png", false],
    ["image", "xlink:href", "data:image/png;base64,AAAA", false],
    ["image", "href", "https://a.test/1.png", true],
    ["feImage", "href", "http://a.test/1.png", false],
    ["video", "src", "https://a.test/v.webm", false],
    ["audio", "src", "data:audio/wav;base64,AAAA", false],
    ["source", "src", "https://a.test/v.webm", false],
    ["track", "src", "https://a.test/t.vtt", false],
    ["video", "poster", "https://a.test/p.png", true],
    ["video", "poster", "data:image/png;base64,AAAA", false],
    ["table", "background", "http://a.test/bg.png", false],
    ["a", "href", "https://example.org/", true],
    ["a", "href", "data:text/html,<script>1</script>", false],
    ["img", "alt", "data: not an address", true],
  ] as const)("%s %s=%s kept: %s", (tag, attr, value, kept) => expect(keepsLoadedAddress(tag, attr, value)).toBe(kept));

  it.each([
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 1, null],
    [0, -1, null],
    [2, 3, null],
  ])("move %i → %i", (from, to, result) => expect(moveEntry(["a", "b", "c"], from, to)).toEqual(result));

  it.each([
    [0, []],
    [5, [5]],
    [12, [12]],
    [25, [12, 12, 1]],
  ])("%i cards in groups", (count, sizes) => {
    const cards = Array.from({ length: count }, (_, i) => i);
    const groups = groupsOf(cards, CARD_GROUP_SIZE);
    expect(groups.map((g) => g.length)).toEqual(sizes);
    expect(groups.flat()).toEqual(cards);
  });

  it("sorts installed items by date (newest first) or by name", () => {
    const items = [
      { id: "1", name: "beta", installed_at: 10 },
      { id: "2", name: "Alpha", installed_at: 30 },
      { id: "3", name: "gamma", installed_at: 20 },
    ] as InstalledMod[];
    expect(sortInstalled(items, "date").map((m) => m.id)).toEqual(["2", "3", "1"]);
    expect(sortInstalled(items, "name").map((m) => m.name)).toEqual(["Alpha", "beta", "gamma"]);
  });

  it("counts a modpack as installed only on the instance made from it", () => {
    const items = [
      { project_id: "sodium", project_type: "mod" },
      { project_id: "pack-a", project_type: "modpack" }, // recorded by an older build from a dropped .mrpack
    ] as InstalledMod[];
    expect([...installedProjectIds(items, { modpack_project_id: null })]).toEqual(["sodium"]);
    expect([...installedProjectIds(items, { modpack_project_id: "pack-b" })]).toEqual(["sodium", "pack-b"]);
    expect([...installedProjectIds([], undefined)]).toEqual([]);
  });
});

describe("bulk runs", () => {
  it("run one at a time, collect failures and count only items with work done", async () => {
    let running = 0;
    const order: string[] = [];
    const result = await runEach(
      [{ name: "A" }, { name: "B" }, { name: "C" }, { name: "D" }],
      async (item) => {
        expect(running).toBe(0);
        running++;
        await new Promise((r) => setTimeout(r, 1));
        running--;
        order.push(item.name);
        if (item.name === "B") throw new Error("missing");
        if (item.name === "D") return false;
      },
    );
    expect(order).toEqual(["A", "B", "C", "D"]);
    expect(result).toEqual({ done: 2, failed: ["B"] });
  });

  it("turn the whole selection on or off in one call, failures by each item's outcome", async () => {
    const items = [
      { id: "a", name: "A" },
      { id: "b", name: "B" },
      { id: "c", name: "C" },
      { id: "d", name: "D" },
    ];
    const calls: unknown[] = [];
    const error = { message: "A file operation failed.", technical: "t", retryable: false };
    const result = await toggleEach(items, false, async (changes) => {
      calls.push(changes);
      // d was off already: no error, nothing changed.
      return changes.map((c) => ({ mod_id: c.mod_id, error: c.mod_id === "b" ? error : null, changed: c.mod_id === "a" || c.mod_id === "c" }));
    });
    expect(calls).toEqual([
      [
        { mod_id: "a", enabled: false },
        { mod_id: "b", enabled: false },
        { mod_id: "c", enabled: false },
        { mod_id: "d", enabled: false },
      ],
    ]);
    expect(result).toEqual({ done: 2, failed: ["B"] });
    // A call refused as a whole fails every item.
    expect(
      await toggleEach(items, true, async () => {
        throw error;
      }),
    ).toEqual({ done: 0, failed: ["A", "B", "C", "D"] });
  });
});
