import { describe, expect, it } from "vitest";
import { groupSuggestions, instanceListView, visibleGroup, type SortMode } from "./instance-list";

type Row = {
  id: string;
  name: string;
  minecraft_version: string;
  loader: "vanilla" | "fabric" | "forge" | "neoforge" | "quilt";
  created_at: number;
  last_played: number | null;
  favorite: boolean;
  group: string | null;
};

const inst = (id: string, o: Partial<Row> = {}): Row => ({
  id,
  name: id,
  minecraft_version: "1.20.1",
  loader: "vanilla",
  created_at: 100,
  last_played: null,
  favorite: false,
  group: null,
  ...o,
});

// b: played most recently; c: never played but created last; a: favourite, oldest; d: favourite, newer.
const LIST = [
  inst("Bravo", { created_at: 200, last_played: 900 }),
  inst("charlie", { created_at: 800 }),
  inst("Alpha", { created_at: 50, last_played: 100, favorite: true }),
  inst("Delta", { created_at: 300, last_played: 500, favorite: true }),
  inst("echo", { created_at: 400, last_played: 600 }),
];

const ids = (rows: readonly Row[]) => rows.map((r) => r.id);

describe("sorting", () => {
  it.each<[SortMode, string[]]>([
    // never-played charlie sorts by created_at 800, between Bravo (900) and echo (600)
    ["recent", ["Delta", "Alpha", "Bravo", "charlie", "echo"]],
    ["name", ["Alpha", "Delta", "Bravo", "charlie", "echo"]],
    ["created", ["Delta", "Alpha", "charlie", "echo", "Bravo"]],
  ])("%s puts favourites first, each half in the mode's order", (mode, expected) => {
    expect(ids(instanceListView(LIST, "", mode).shown)).toEqual(expected);
  });
});

describe("search", () => {
  it.each([
    ["  FAB ", ["Bravo"]],
    ["1.21", ["echo"]],
    ["char", ["charlie"]],
    ["zzz", []],
  ])("%j keeps the instances whose name, version or loader contains it", (text, expected) => {
    const list = LIST.map((i) =>
      i.id === "Bravo" ? { ...i, loader: "fabric" as const } : i.id === "echo" ? { ...i, minecraft_version: "1.21.1" } : i,
    );
    expect(ids(instanceListView(list, text, "name").shown)).toEqual(expected);
  });
});

describe("groups", () => {
  it("are shown only when some instance of the whole list names one that is not blank", () => {
    expect(instanceListView(LIST, "", "name").groups).toBeNull();
    const blankOnly = LIST.map((i) => ({ ...i, group: "   " }));
    expect(instanceListView(blankOnly, "", "name").groups).toBeNull();
    // The grouped instance is filtered out, the list is still shown in groups.
    const oneGrouped = LIST.map((i) => (i.id === "echo" ? { ...i, group: "Mods" } : i));
    expect(instanceListView(oneGrouped, "alpha", "name").groups).toEqual([{ name: "", instances: [oneGrouped[2]] }]);
  });

  it("are keyed by the trimmed name in locale order, spaces-only joins Ungrouped, which comes last", () => {
    const list = [
      inst("a", { group: " survival " }),
      inst("b", { group: "   " }),
      inst("c", { group: "Creative" }),
      inst("d", { group: "survival", favorite: true }),
      inst("e"),
    ];
    const groups = instanceListView(list, "", "name").groups!;
    expect(groups.map((g) => [g.name, ids(g.instances)])).toEqual([
      ["Creative", ["c"]],
      ["survival", ["d", "a"]],
      ["", ["b", "e"]],
    ]);
  });

  it("collapsed keeps its header and count but no instances", () => {
    const group = { name: "", instances: [inst("x"), inst("y")] };
    expect(visibleGroup(group, new Set([""]))).toEqual({ label: "Ungrouped", count: 2, collapsed: true, instances: [] });
    expect(visibleGroup(group, new Set(["other"])).instances).toHaveLength(2);
  });

  it("suggestions are the distinct trimmed names in character-code order", () => {
    const list = [inst("a", { group: " b" }), inst("b", { group: "B" }), inst("c", { group: "b " }), inst("d", { group: " " })];
    expect(groupSuggestions(list)).toEqual(["B", "b"]);
  });
});
