import { describe, expect, it } from "vitest";
import { windowRows, type RowHeight, type WindowShape } from "./window-layout";

// 3 columns, 20 between rows; headers 30 high, 10 above the rows; 40 between blocks. Rows are 300 high.
const GROUPED: WindowShape = { columns: 3, gap: 20, header: 30, headerGap: 10, blockGap: 40 };
const FLAT: WindowShape = { ...GROUPED, header: 0, headerGap: 0, blockGap: 0 };
const even: RowHeight = () => 300;

const spans = (counts: number[], shape: WindowShape, top: number, bottom: number, height = even) =>
  windowRows(counts, shape, height, top, bottom).map((w) => [w.first, w.end]);

describe("built rows", () => {
  it.each<[string, number[], WindowShape, number, number, number[][]]>([
    ["the top of one block", [30], FLAT, 0, 800, [[0, 3]]],
    // row 3 spans 960..1260, row 5 ends at 1900
    ["the middle of one block", [30], FLAT, 1000, 1700, [[3, 6]]],
    ["a band inside a row's gap takes only the row after it", [30], FLAT, 305, 330, [[1, 2]]],
    // 7 items in 3 columns are 3 rows, the last one partial
    ["past the end builds nothing", [7], FLAT, 2000, 2800, [[3, 3]]],
    // block 0: header 0..30, rows 40..1000; block 1: header 1040..1070, rows from 1080
    ["the second block starts after the first's rows, a gap and its header", [9, 9], GROUPED, 1050, 1300, [[3, 3], [0, 1]]],
    // a collapsed block (0 items) is its header alone: block 2's rows start at 1040+30+40+30+10 = 1150
    ["a collapsed block keeps only its header", [9, 0, 3], GROUPED, 1100, 1160, [[3, 3], [0, 0], [0, 1]]],
  ])("%s", (_, counts, shape, top, bottom, expected) => {
    expect(spans(counts, shape, top, bottom)).toEqual(expected);
  });

  it("follows measured heights: a tall row pushes the rows after it down", () => {
    const tall: RowHeight = (_, row) => (row === 1 ? 900 : 300);
    // rows: 0..300, 320..1220, 1240..1540
    expect(spans([30], FLAT, 1230, 1300, tall)).toEqual([[2, 3]]);
    expect(spans([30], FLAT, 1230, 1300)).toEqual([[3, 5]]);
  });

  it("keeps the row of a held item built, with the rows between", () => {
    expect(windowRows([30], FLAT, even, 3000, 3400, { block: 0, index: 4 }).map((w) => [w.first, w.end])).toEqual([
      [1, 10],
    ]);
    // an index the block no longer has is ignored
    expect(windowRows([3], FLAT, even, 3000, 3400, { block: 0, index: 7 }).map((w) => [w.first, w.end])).toEqual([
      [1, 1],
    ]);
  });
});

describe("stand-ins", () => {
  it.each<[string, number, number, { before: number | null; after: number | null }]>([
    // 10 rows of 300 and 20 gaps; rows 2..4 built
    ["rows on both sides", 700, 1500, { before: 620, after: 1580 }],
    ["from the first row", 0, 1500, { before: null, after: 1580 }],
    ["nothing built is one stand-in for the whole block", 5000, 6000, { before: 3180, after: null }],
  ])("%s", (_, top, bottom, expected) => {
    const [w] = windowRows([30], FLAT, even, top, bottom);
    expect({ before: w.before, after: w.after }).toEqual(expected);
  });

  it("an empty block has none", () => {
    expect(windowRows([0], GROUPED, even, 0, 800)).toEqual([{ rows: 0, first: 0, end: 0, before: null, after: null }]);
  });
});
