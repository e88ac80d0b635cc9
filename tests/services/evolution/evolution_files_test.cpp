/*
 * Checks the JSON files kept for an instance's evolution: snapshot records, migration history and
 * the marker of a migration in progress. The readers take a file whole or not at all, so one
 * malformed entry or stray text after the JSON gives an empty list, or no marker, and not a
 * partial result. The files lie below the data directory in paths built from the instance id. The
 * snapshot and history writers set a file they cannot read aside under another name before they
 * replace it. Records stay in append order on disk, and newest-first order is made on loading.
 */
#include <gtest/gtest.h>

#include "services/evolution/evolution_files.hpp"
#include "support/sandbox.hpp"

namespace tolvar::evolution {
namespace {

namespace stdfs = std::filesystem;

// Leaves loader_version out altogether; the reader accepts that just as it accepts null.
const char* kRecord =
    R"({"id":"a","created_at":5,"reason":"r","minecraft_version":"1.20.1","loader":"fabric",)"
    R"("zip_path":"/z.zip","size_bytes":9})";

// Adds raw text to a record that still lacks created_at, loader and size_bytes. Building text and
// not a Json value lets duplicate keys and numbers beyond 64 bits reach the reader as written.
std::string with(const std::string& fields) {
  return R"({"id":"a","reason":"r","minecraft_version":"1.20.1","zip_path":"/z.zip",)" + fields + "}";
}

TEST(SnapshotRecords, ReaderTakesTheWholeFileOrNothing) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // An unknown key and a null loader_version are accepted, but a good record followed by one
  // without size_bytes gives 0, not 1. Loader names are case-sensitive, a repeated key refuses the
  // file, and 18446744073709551616 is 2^64, one more than an unsigned 64-bit field holds. Blank
  // space after the array is fine, other text is not.
  const std::vector<Case> cases = {
      {std::string("[") + kRecord + "]", 1},
      {"[" + with(R"("created_at":1,"loader":"vanilla","loader_version":null,"size_bytes":0,"x":[1])") + "]",
       1},
      {"[" + with(R"("created_at":1,"loader":"forge","loader_version":"47.2.0","size_bytes":0)") + "]  \n",
       1},
      {"[]", 0},
      {std::string("[") + kRecord + "," + with(R"("created_at":1,"loader":"vanilla")") + "]", 0},  // no size
      {"{}", 0},
      {"[" + with(R"("created_at":-1,"loader":"vanilla","size_bytes":0)") + "]", 0},
      {"[" + with(R"("created_at":1.5,"loader":"vanilla","size_bytes":0)") + "]", 0},
      {"[" + with(R"("created_at":"1","loader":"vanilla","size_bytes":0)") + "]", 0},
      {"[" + with(R"("created_at":1,"loader":null,"size_bytes":0)") + "]", 0},
      {"[" + with(R"("created_at":1,"loader":"Fabric","size_bytes":0)") + "]", 0},
      {"[" + with(R"("created_at":1,"loader":"vanilla","size_bytes":0,"size_bytes":0)") + "]", 0},
      {"[" + with(R"("created_at":18446744073709551616,"loader":"vanilla","size_bytes":0)") + "]", 0},
      {std::string("[") + kRecord + "] x", 0},
      {"", 0},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::write_text(dir / "snapshots.json", c.text);
    EXPECT_EQ(read_snapshot_records(dir / "snapshots.json").size(), c.count) << c.text;
  }
  EXPECT_TRUE(read_snapshot_records(dir / "missing.json").empty());
  // A folder in the file's place cannot be read as text, and must give an empty list like a
  // missing file, not an exception.
  stdfs::create_directory(dir / "folder.json");
  EXPECT_TRUE(read_snapshot_records(dir / "folder.json").empty());
}

TEST(SnapshotRecords, WriterLayoutAndRoundTrip) {
  test::TempDir dir;
  // The folder "deep" does not exist yet, so the first save has to create it.
  const auto file = dir / "deep" / "snapshots.json";
  save_snapshot_records(file, {});
  EXPECT_EQ(test::read_text(file), "[]");

  SnapshotRecord r{"a", 5, "r", "1.20.1", instance::LoaderKind::fabric, std::nullopt, "/z.zip", 9};
  save_snapshot_records(file, {r});
  // The layout is fixed to the byte: two-space indent, keys in this order, no newline at the end,
  // and an absent loader_version written as null instead of being left out.
  EXPECT_EQ(
      test::read_text(file),
      "[\n  {\n    \"id\": \"a\",\n    \"created_at\": 5,\n    \"reason\": \"r\",\n"
      "    \"minecraft_version\": \"1.20.1\",\n    \"loader\": \"fabric\",\n    \"loader_version\": null,\n"
      "    \"zip_path\": \"/z.zip\",\n    \"size_bytes\": 9\n  }\n]");
  EXPECT_EQ(read_snapshot_records(file), std::vector<SnapshotRecord>{r});
}

TEST(SnapshotRecords, ListsNewestFirstStablyAndUnsigned) {
  test::TempDir data;
  auto rec = [](std::string id, std::uint64_t t) {
    return SnapshotRecord{std::move(id), t, "r", "1", instance::LoaderKind::vanilla, std::nullopt, "z", 0};
  };
  // Above 2^63, so a signed comparison would see a negative number and put "e" last instead of
  // first.
  const std::uint64_t big = (std::uint64_t{1} << 63) + 7;
  save_snapshot_records(snapshots_file(data.path(), "i"),
                        {rec("a", 100), rec("b", 300), rec("c", 200), rec("d", 300), rec("e", big)});
  std::vector<std::string> ids;
  for (const auto& r : load_snapshot_records(data.path(), "i")) ids.push_back(r.id);
  // "b" and "d" share the time 300 and keep their file order, which only a stable sort guarantees.
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "b", "d", "c", "a"}));
  // The file keeps its append order.
  EXPECT_EQ(read_snapshot_records(snapshots_file(data.path(), "i"))[0].id, "a");
}

TEST(EvolutionFolder, IsTheSanitizedIdBelowEvolution) {
  const stdfs::path data = "/d";
  // The colon and the backslash each become an underscore, so the id stays a single folder name.
  EXPECT_EQ(evolution_folder(data, "a:b\\c"), stdfs::path("/d/evolution/a_b_c"));
  // The mapping is not one to one: both ids become a_b_c and therefore share a folder.
  EXPECT_EQ(evolution_folder(data, "a:b\\c"), evolution_folder(data, "a_b:c"));
  // With its slash replaced, the leading ".." is only part of a name and no longer climbs out of
  // the evolution folder.
  EXPECT_EQ(evolution_folder(data, "../x"), stdfs::path("/d/evolution/.._x"));
  const auto id = new_evolution_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // In a UUID written without hyphens the digit at index 12 is the version, here 4 for a random
  // one.
  EXPECT_EQ(id[12], '4');
}

// Saving over a file that does not parse must not lose its content: the old bytes move to a name
// with an ".invalid-" suffix before the new file is written.
TEST(EvolutionFiles, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
  test::TempDir data;
  const auto file = snapshots_file(data.path(), "i");
  test::write_text(file, "[{\"id\": broken");
  save_snapshot_records(file, {});
  EXPECT_EQ(test::read_text(file), "[]");
  std::vector<std::string> kept;
  for (const auto& e : stdfs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with("snapshots.json.invalid-"))
      kept.push_back(test::read_text(e.path()));
  // Comparing the whole list proves that there is exactly one copy and that its bytes are
  // unchanged.
  EXPECT_EQ(kept, std::vector<std::string>{"[{\"id\": broken"});

  // A readable file is just replaced.
  save_snapshot_records(file, {});
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(file.parent_path())) ++files;
  // These are snapshots.json and the copy from the first save; the second save found a readable
  // "[]" and added nothing.
  EXPECT_EQ(files, 2u);

  const auto history = history_file(data.path(), "i");
  // Valid JSON, but the entry has none of its required fields, so the file counts as unreadable
  // all the same.
  test::write_text(history, "[{}]");
  MigrationHistoryEntry entry;
  entry.id = "h";
  append_migration_history(data.path(), "i", entry);
  // The append starts from an empty history here, so the new entry stands alone.
  EXPECT_EQ(load_migration_history(history), std::vector<MigrationHistoryEntry>{entry});
  bool history_kept = false;
  for (const auto& e : stdfs::directory_iterator(history.parent_path()))
    history_kept |= e.path().filename().string().starts_with("history.json.invalid-");
  EXPECT_TRUE(history_kept);
}

TEST(InProgressMarker, ReadsOnlyAWellFormedMarker) {
  test::TempDir data;
  EXPECT_FALSE(read_in_progress_marker(data.path(), "i"));
  // Looking for a marker must not create the folder as a side effect.
  EXPECT_FALSE(stdfs::exists(data / "evolution"));
  const std::string rest = R"("source_version":"1.20.1","target_version":"1.21","snapshot_id":"s")";
  struct Case {
    std::string text;
    bool ok;
  };
  // Only the first text is accepted, with its unknown key. The others have a start time that is
  // fractional, negative, a string or missing, a repeated snapshot_id, or a second JSON value
  // after the first.
  for (const Case& c : std::vector<Case>{
           {"{\"started_at\":7," + rest + ",\"extra\":{}}", true},
           {"{\"started_at\":7.5," + rest + "}", false},
           {"{\"started_at\":-7," + rest + "}", false},
           {"{\"started_at\":\"7\"," + rest + "}", false},
           {"{" + rest + "}", false},
           {"{\"started_at\":7," + rest + ",\"snapshot_id\":\"t\"}", false},
           {"{\"started_at\":7," + rest + "}{}", false},
       }) {
    test::write_text(marker_file(data.path(), "i"), c.text);
    EXPECT_EQ(read_in_progress_marker(data.path(), "i").has_value(), c.ok) << c.text;
  }
  const InProgressMarker m{7, "1.20.1", "1.21", "s"};
  // The last text of the loop is still on disk and is malformed, so the write that follows
  // replaces an existing bad file.
  EXPECT_EQ(read_in_progress_marker(data.path(), "i"), std::nullopt);
  write_in_progress_marker(data.path(), "i", m);
  EXPECT_EQ(read_in_progress_marker(data.path(), "i"), m);
  EXPECT_EQ(json::dump_compact(serialize_in_progress_marker(m)),
            R"({"started_at":7,"source_version":"1.20.1","target_version":"1.21","snapshot_id":"s"})");
  remove_in_progress_marker(data.path(), "i");
  // Removing a marker that is already gone must not throw.
  remove_in_progress_marker(data.path(), "i");
  EXPECT_FALSE(read_in_progress_marker(data.path(), "i"));
}

// Entries differ only in id and timestamp, so a test on order or count depends on nothing else.
// The snapshot id is set twice because the entry and its report each carry one.
MigrationHistoryEntry entry(std::string id, std::uint64_t timestamp) {
  MigrationHistoryEntry e;
  e.id = std::move(id);
  e.timestamp = timestamp;
  e.source_version = "1.20.1";
  e.target_version = "1.21";
  e.source_loader = instance::LoaderKind::fabric;
  e.target_loader = instance::LoaderKind::quilt;
  e.snapshot_id = "s";
  e.report.mods_updated = 3;
  e.report.worlds_preserved = 2;
  e.report.snapshot_id = "s";
  return e;
}

TEST(MigrationHistory, AppendsKeepEverythingAndListNewestFirst) {
  test::TempDir data;
  // An instance that has never migrated has an empty history, not an error.
  EXPECT_TRUE(list_instance_migration_history(data.path(), "i").empty());
  for (auto [id, t] :
       std::vector<std::pair<const char*, int>>{{"a", 100}, {"b", 300}, {"c", 200}, {"d", 300}})
    append_migration_history(data.path(), "i", entry(id, t));
  std::vector<std::string> ids;
  for (const auto& e : list_instance_migration_history(data.path(), "i")) ids.push_back(e.id);
  // "b" comes before "d" at the same time 300 because it was appended first.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "c", "a"}));
  const Json first = serialize_history_entry(list_instance_migration_history(data.path(), "i")[0]);
  EXPECT_EQ(first["source_loader"], "fabric");
  EXPECT_EQ(first["target_loader"], "quilt");
  std::vector<std::string> keys;
  for (auto it = first["report"].begin(); it != first["report"].end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the format; an alphabetical one would put mods_disabled
  // first.
  EXPECT_EQ(keys, (std::vector<std::string>{"mods_unchanged", "mods_updated", "mods_disabled", "mods_unknown",
                                            "resourcepacks_compatible", "resourcepacks_unknown",
                                            "shaders_compatible", "shaders_unknown", "worlds_preserved",
                                            "snapshot_id"}));
}

TEST(MigrationHistory, OneBadEntryEmptiesTheList) {
  test::TempDir data;
  const auto file = history_file(data.path(), "i");
  Json good = serialize_history_entry(entry("a", 1));
  good["extra"] = true;
  // Puts a good entry before the one under test, so a reader that merely skipped bad entries would
  // return 1 where 0 is expected.
  auto check = [&](Json second, bool ok) {
    test::write_text(file, Json::array({good, std::move(second)}).dump());
    EXPECT_EQ(load_migration_history(file).size(), ok ? 2u : 0u);
  };
  check(good, true);
  Json no_report = good;
  no_report.erase("report");
  check(no_report, false);
  Json no_worlds = good;
  no_worlds["report"].erase("worlds_preserved");
  check(no_worlds, false);
  Json too_big = good;
  // This is 2^32, one more than an unsigned 32-bit counter can hold; it must be refused, not
  // wrapped to 0.
  too_big["report"]["mods_updated"] = 4294967296ULL;
  check(too_big, false);
  Json bad_loader = good;
  bad_loader["target_loader"] = "Quilt";
  check(bad_loader, false);
}

}  // namespace
}  // namespace tolvar::evolution
