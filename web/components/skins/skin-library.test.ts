import { describe, expect, it } from "vitest";
import type { SavedSkinView } from "@/lib/api";
import { listedSkins } from "./skin-library";

const skin = (id: string, name: string | null, added_at: number, favorite = false): SavedSkinView => ({
  id,
  name,
  variant: "classic",
  added_at,
  favorite,
  mineskin: null,
  data_url: "",
});

const library = [
  skin("a", "Zebra", 10),
  skin("b", null, 30, true),
  skin("c", "apple", 20),
  skin("d", null, 30),
  skin("e", "Éclair", 5, true),
];

describe("listed skins", () => {
  it.each([
    ["my", "", "recent", ["b", "d", "c", "a", "e"]], // equal times keep the sent order
    ["my", "", "name", ["b", "d", "c", "e", "a"]], // no name first, then locale order
    ["favorites", "", "recent", ["b", "e"]],
    ["my", "  UNTIT ", "recent", ["b", "d"]],
    ["favorites", "ecl", "name", []], // the search compares characters as they are
    ["my", "app", "name", ["c"]],
  ] as const)("%s, search %j, sort %s", (tab, search, sort, ids) => {
    expect(listedSkins(library, tab, search, sort).map((s) => s.id)).toEqual(ids);
  });
});
