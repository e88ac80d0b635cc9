// One project of a loopback Modrinth's search page, as the page benches' fakes answer it.
export const searchHit = (i, description = `Summary of project ${i}`) => ({
  project_id: `p${i}`,
  project_type: "mod",
  slug: `p${i}`,
  title: `Project ${i}`,
  description,
  author: "Bench",
  icon_url: null,
  downloads: 1000 + i,
  follows: 1,
  categories: ["fabric"],
  versions: ["1.20.1"],
  display_categories: ["fabric"],
  license: "MIT",
  date_created: "2024-01-01T00:00:00Z",
  date_modified: "2024-01-01T00:00:00Z",
});
