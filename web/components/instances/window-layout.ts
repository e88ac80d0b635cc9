// Where the instances of a long list sit, so that only the rows near the screen are built. The list is a column
// of blocks (one per group, or one for the whole list); a block is an optional header, then its items in rows of
// `columns`. A row's height is the one measured when it was last built, else an estimate.

export interface WindowShape {
  columns: number;
  // The gap between two rows.
  gap: number;
  // A block's header height (0 when blocks have none) and the gap between it and the first row.
  header: number;
  headerGap: number;
  // The gap between two blocks.
  blockGap: number;
}

export type RowHeight = (block: number, row: number) => number;

// The rows [first, end) of one block that are built, and the heights of the stand-ins before and after them
// (null: none there). A block's grid puts its gap after a stand-in as after any row.
export interface BlockWindow {
  rows: number;
  first: number;
  end: number;
  before: number | null;
  after: number | null;
}

export const rowCount = (count: number, columns: number) => Math.ceil(count / Math.max(1, columns));

// For every block of `counts` items, the rows meeting the band [top, bottom) of list coordinates. An item given
// as `keep` (block, index) has its row built wherever it is, with the rows between.
export function windowRows(
  counts: readonly number[],
  shape: WindowShape,
  height: RowHeight,
  top: number,
  bottom: number,
  keep: { block: number; index: number } | null = null,
): BlockWindow[] {
  let y = 0;
  return counts.map((count, block) => {
    if (block > 0) y += shape.blockGap;
    y += shape.header;
    const rows = rowCount(count, shape.columns);
    if (rows === 0) return { rows, first: 0, end: 0, before: null, after: null };
    y += shape.headerGap;
    // tops[r]: where row r starts; tops[rows]: the block's end plus one gap.
    const tops = [y];
    for (let r = 0; r < rows; r++) tops.push(tops[r] + height(block, r) + shape.gap);
    let first = 0;
    while (first < rows && tops[first + 1] - shape.gap <= top) first++;
    let end = first;
    while (end < rows && tops[end] < bottom) end++;
    if (keep && keep.block === block && keep.index < count) {
      const row = Math.floor(keep.index / shape.columns);
      first = Math.min(first, row);
      end = Math.max(end, row + 1);
    }
    y = tops[rows] - shape.gap;
    const span = (from: number, to: number) => tops[to] - tops[from] - shape.gap;
    if (first === end) return { rows, first, end, before: span(0, rows), after: null };
    return {
      rows,
      first,
      end,
      before: first > 0 ? span(0, first) : null,
      after: end < rows ? span(end, rows) : null,
    };
  });
}

export const sameRows = (a: readonly BlockWindow[], b: readonly BlockWindow[]) =>
  a.length === b.length && a.every((s, i) => s.first === b[i].first && s.end === b[i].end);
