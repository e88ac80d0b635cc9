/*
 * Checks the stored list of installed content from single record to file on disk, and the rules
 * that turn a record into a path. Records are read strictly from JSON and written by two routes, a
 * tree and a direct text renderer, which must agree byte for byte. The ModsFile tests go through
 * load, save, record and modify on tolvar_mods.json in a temporary game folder, covering
 * replacement order, damaged files and concurrent writers. The last tests map type, world and file
 * name to a folder and path, refusing names or links that lead outside it.
 */
#include "services/mods/installed_content.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <thread>

#include "support/command_errors.hpp"
#include "support/sandbox.hpp"

namespace tolvar::mods {
namespace {

namespace stdfs = std::filesystem;
using content::ProjectType;

// A stored record with every key; `drop` leaves keys out, `extra` is spliced in before the closing brace.
std::string record_text(std::initializer_list<std::string_view> drop = {}, std::string_view extra = {}) {
  // Values are raw JSON text, so strings carry their own quotes and a test can splice in a value
  // of the wrong type. The order is the one the writer is expected to produce.
  static const std::vector<std::pair<std::string_view, std::string_view>> members{
      {"id", R"("0f8fad5b-d9cb-469f-a165-70867728950e")"},
      {"project_id", R"("P1")"},
      {"version_id", R"("V1")"},
      {"source", R"("modrinth")"},
      {"project_type", R"("resourcepack")"},
      {"name", R"("Pack")"},
      {"version_number", R"("1.0")"},
      {"loader", R"("fabric")"},
      {"minecraft_version", R"("1.20.1")"},
      {"author", R"("me")"},
      {"description", R"("d")"},
      {"icon_url", R"("https://i/x.png")"},
      {"file_name", R"("p.zip")"},
      {"enabled", "true"},
      {"installed_at", "1700000000"},
      {"dependencies", R"([{"dependency_type":"optional"}])"},
      {"sha1", R"("abc")"},
      {"world", R"("W")"},
      {"from_modpack", "true"}};
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (std::find(drop.begin(), drop.end(), key) != drop.end()) continue;
    // A length above 1 means a member already follows the opening brace, so the comma is right
    // even when the first keys are dropped.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + std::string(value);
  }
  // Nothing compares the extra text with the keys already written, which is how a test gets a
  // repeated key. The leading comma assumes that at least one member was kept.
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

// Parses the text straight into a record with the streaming reader; installed_mod_from_json, used
// further down, starts from a Json tree instead.
InstalledMod read_record(const std::string& text) {
  return json::read_text(text, read_installed_mod);
}

// Five keys may be absent: the type falls back to mod, from_modpack to false and the other three
// to no value. The extra "later" key shows that an unknown member, even a nested object, is
// skipped and not rejected.
TEST(InstalledModRecord, MissingDefaultedKeysReadAsTheirDefaults) {
  const InstalledMod m = read_record(
      record_text({"project_type", "from_modpack", "icon_url", "sha1", "world"}, R"("later":{"x":1})"));
  EXPECT_EQ(m.project_type, ProjectType::mod);
  EXPECT_FALSE(m.from_modpack);
  EXPECT_EQ(m.icon_url, std::nullopt);
  EXPECT_EQ(m.sha1, std::nullopt);
  EXPECT_EQ(m.world, std::nullopt);
  ASSERT_EQ(m.dependencies.size(), 1u);
  // The stored dependency holds nothing but its type, so it must equal a default one with only the
  // type changed.
  content::ModDependency optional;
  optional.dependency_type = content::DependencyType::optional;
  EXPECT_EQ(m.dependencies[0], optional);
}

TEST(InstalledModRecord, UnreadableRecords) {
  // Each case is a full record with one thing wrong. To change a value, the key is dropped and
  // spliced back in; "repeated key" drops nothing, so name occurs twice. Enum words are matched
  // exactly, so "Modrinth" and "shaders" both fail.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"no enabled", record_text({"enabled"})},
      {"no installed_at", record_text({"installed_at"})},
      {"no dependencies", record_text({"dependencies"})},
      {"capitalised source", record_text({"source"}, R"("source":"Modrinth")")},
      {"plural shader", record_text({"project_type"}, R"("project_type":"shaders")")},
      {"null for a text", record_text({"author"}, R"("author":null)")},
      {"repeated key", record_text({}, R"("name":"again")")},
      {"negative time", record_text({"installed_at"}, R"("installed_at":-1)")},
      {"dependency without type", record_text({"dependencies"}, R"("dependencies":[{"project_id":"x"}])")},
  };
  for (const auto& [what, text] : cases) {
    EXPECT_THROW(read_record(text), JsonError) << what;
  }
}

// Values that are not set are written as null and not left out, so the set of keys and their order
// stay the same for each record.
TEST(InstalledModRecord, WritesAllNineteenKeysInOrderWithNulls) {
  InstalledMod m = read_record(record_text());
  m.icon_url.reset();
  m.sha1.reset();
  m.world.reset();
  m.dependencies.clear();
  EXPECT_EQ(
      json::dump_compact(serialize_installed_mod(m)),
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","project_id":"P1","version_id":"V1",)"
      R"("source":"modrinth","project_type":"resourcepack","name":"Pack","version_number":"1.0",)"
      R"("loader":"fabric","minecraft_version":"1.20.1","author":"me","description":"d","icon_url":null,)"
      R"("file_name":"p.zip","enabled":true,"installed_at":1700000000,"dependencies":[],"sha1":null,)"
      R"("world":null,"from_modpack":true})");
  // And the written form reads back to the same record, through either reader.
  EXPECT_EQ(installed_mod_from_json(serialize_installed_mod(m)), m);
}

// Two writers exist for the list: one builds a Json tree that is then dumped, the other renders
// text directly. A change to escaping, number format or the handling of bad UTF-8 in one must be
// matched in the other.
TEST(InstalledModRecord, WrittenTextMatchesTheTreeInBothLayouts) {
  // Texts that need escapes, are not ASCII or are not UTF-8 at all.
  const std::vector<std::string> texts{"plain",
                                       "",
                                       "quote \" and back\\slash",
                                       "line\nbreak\ttab\r\b\f",
                                       "\x01\x1f control",
                                       "del \x7f",
                                       "caf\xc3\xa9",
                                       "\xf0\x9f\x8e\xae game",
                                       "bad \xff byte",
                                       "cut \xe2\x82",
                                       "\x80 alone",
                                       "\xed\xa0\x80 surrogate"};
  std::vector<InstalledMod> mods;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    InstalledMod m = read_record(record_text());
    m.name = texts[i];
    // The offsets put a different text in each field of a record and wrap round at the end. For i
    // = 11 the name is the surrogate text, the description is "plain" and the file name is just
    // ".jar".
    m.description = texts[(i + 1) % texts.size()];
    m.file_name = texts[(i + 2) % texts.size()] + ".jar";
    // Odd records get an icon and those divisible by 3 get a world, so record 3 has both, record 2
    // neither, and null and text are mixed in both fields.
    m.icon_url = i % 2 ? std::optional<std::string>(texts[i]) : std::nullopt;
    m.world = i % 3 ? std::nullopt : std::optional<std::string>(texts[i]);
    m.enabled = i % 2 == 0;
    // The first record takes the largest unsigned 64-bit value, 18446744073709551615, which would
    // come out wrong if either writer went through a signed or floating-point number.
    m.installed_at = i == 0 ? std::numeric_limits<std::uint64_t>::max() : i;
    // Gives lists of different lengths: none when i is 0, 4 or 8, two when i is 1, 5 or 9, and
    // otherwise the single one from record_text.
    if (i % 4 == 0) m.dependencies.clear();
    if (i % 4 == 1)
      m.dependencies.push_back({"P2", texts[i], content::DependencyType::incompatible, "Two", {}});
    mods.push_back(std::move(m));
  }
  // The empty list is tried as well, since an indented layout could easily differ there between
  // the two writers.
  for (const auto& list : {std::vector<InstalledMod>{}, mods}) {
    const Json tree = serialize_installed_mod_list(list);
    EXPECT_EQ(render_installed_mod_list(list), json::dump_compact(tree));
    EXPECT_EQ(render_installed_mod_list(list, true), json::dump_pretty(tree));
  }
}

// Sets only the id, game version, loader and game folder; the other fields keep their defaults.
instance::MinecraftInstance fabric_instance(const stdfs::path& game_dir) {
  instance::MinecraftInstance i;
  i.id = "inst";
  i.minecraft_version = "1.20.1";
  i.loader = instance::LoaderKind::fabric;
  i.game_dir = game_dir.string();
  return i;
}

// The same version is built with and without its project, to show which fields come from the
// project and what replaces them when the pointer is null.
TEST(BuildInstalledMod, WithAndWithoutProject) {
  test::TempDir dir;
  const instance::MinecraftInstance inst = fabric_instance(dir.path());
  content::ModVersion v;
  v.id = "V";
  v.project_id = "P";
  v.name = "Version name";
  v.version_number = "2.0";
  v.dependencies.resize(1);
  v.dependencies[0].project_id = "dep";
  content::ModProject p;
  p.name = "Project name";
  p.author = "A";
  p.summary = "S";
  p.description = "long";
  p.icon_url = "https://icon";

  // Times are whole seconds, so the record's time may equal either bound. Taking one reading
  // before the first build and one after the second brackets both without a fixed clock.
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const InstalledMod with = build_installed_mod(inst, v, &p, ProjectType::shader, "f.zip", "aa", false);
  const InstalledMod without = build_installed_mod(inst, v, nullptr, ProjectType::mod, "g.jar", "bb", true);
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));

  // Matches a random (version 4) UUID in lower case: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(with.id, uuid)) << with.id;
  EXPECT_NE(with.id, without.id);
  EXPECT_GE(with.installed_at, before);
  EXPECT_LE(without.installed_at, after);

  EXPECT_EQ(with.name, "Project name");
  EXPECT_EQ(with.author, "A");
  // The description is filled from the project's short summary and not from its long description,
  // "long".
  EXPECT_EQ(with.description, "S");
  EXPECT_EQ(with.icon_url, "https://icon");
  EXPECT_EQ(with.project_type, ProjectType::shader);
  EXPECT_FALSE(with.enabled);
  EXPECT_EQ(with.loader, "fabric");
  EXPECT_EQ(with.minecraft_version, "1.20.1");
  EXPECT_EQ(with.project_id, "P");
  EXPECT_EQ(with.version_id, "V");
  EXPECT_EQ(with.dependencies, v.dependencies);
  EXPECT_EQ(with.sha1, "aa");
  EXPECT_EQ(with.world, std::nullopt);

  // With no project the version's own name is used, the author and description are empty texts,
  // and the icon has no value.
  EXPECT_EQ(without.name, "Version name");
  EXPECT_EQ(without.author, "");
  EXPECT_EQ(without.description, "");
  EXPECT_EQ(without.icon_url, std::nullopt);
  EXPECT_EQ(without.file_name, "g.jar");
}

// The game folder must stay declared before the instance: members are initialised in declaration
// order, and the instance takes its path from the folder.
struct ModsFile : ::testing::Test {
  test::TempDir game;
  instance::MinecraftInstance inst = fabric_instance(game.path());
  stdfs::path file() const { return game / "tolvar_mods.json"; }

  static InstalledMod item(std::string project, std::optional<std::string> world = std::nullopt,
                           std::string name = "") {
    InstalledMod m;
    m.id = new_record_id();
    m.project_id = std::move(project);
    m.world = std::move(world);
    m.name = std::move(name);
    return m;
  }
  // Reads the list back from disk on each call, so a comparison covers what was stored and its
  // order, not what a test holds in memory.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& m : load_installed_mods(inst)) out.push_back(m.name);
    return out;
  }
  // Finds the copies set aside from unreadable files. Only the start of the name is compared, so
  // the tests do not depend on what follows "invalid-".
  std::vector<stdfs::path> kept_files() const {
    std::vector<stdfs::path> out;
    for (const auto& e : stdfs::directory_iterator(game.path())) {
      if (e.path().filename().string().starts_with("tolvar_mods.json.invalid-")) out.push_back(e.path());
    }
    return out;
  }
};

// A record replaces those with the same project and the same world, and the new one goes to the
// end. Both comparisons are exact: "a" is a different project from "A", and an empty world is not
// the same as no world.
TEST_F(ModsFile, RecordReplacesSameProjectAndWorldAndMovesItLast) {
  EXPECT_TRUE(load_installed_mods(inst).empty());
  save_installed_mods(inst,
                      {item("A", std::nullopt, "a1"), item("A", std::nullopt, "a2"), item("D", "w1", "d-w1"),
                       item("B", std::nullopt, "b"), item("a", std::nullopt, "lower")});
  // Both a1 and a2 have to go, not just the first match, leaving d-w1, b, lower and then a3.
  record_installed_mod(inst, item("A", std::nullopt, "a3"));
  EXPECT_EQ(names(), (std::vector<std::string>{"d-w1", "b", "lower", "a3"}));
  record_installed_mod(inst, item("D", "w2", "d-w2"));
  record_installed_mod(inst, item("B", "", "b-empty-world"));
  EXPECT_EQ(names(), (std::vector<std::string>{"d-w1", "b", "lower", "a3", "d-w2", "b-empty-world"}));
  record_installed_mod(inst, item("D", "w1", "d-w1-new"));
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "lower", "a3", "d-w2", "b-empty-world", "d-w1-new"}));
}

TEST_F(ModsFile, RecordingManyAppliesTheReplaceRuleToEachInTurn) {
  // Recording nothing must not create the file.
  record_installed_mods(inst, {});
  EXPECT_FALSE(stdfs::exists(file()));
  save_installed_mods(inst, {item("A", std::nullopt, "a0"), item("C", std::nullopt, "c")});
  // Taken in turn, a1 replaces a0, b is appended, and a2 then replaces a1 from the same batch.
  // What is left is c, b, a2.
  record_installed_mods(inst,
                        {item("A", std::nullopt, "a1"), item("B", "w", "b"), item("A", std::nullopt, "a2")});
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "b", "a2"}));
}

// Compares the exact bytes: two-space indent, no newline at the end, and an empty list as plain
// brackets.
TEST_F(ModsFile, WritesTwoSpaceLayoutAndEmptyListAsBrackets) {
  save_installed_mods(inst, {});
  EXPECT_EQ(test::read_text(file()), "[]");
  InstalledMod m = item("P", std::nullopt, "n");
  m.id = "i";
  m.installed_at = 5;
  record_installed_mod(inst, m);
  EXPECT_EQ(
      test::read_text(file()),
      "[\n  {\n    \"id\": \"i\",\n    \"project_id\": \"P\",\n    \"version_id\": \"\",\n"
      "    \"source\": \"modrinth\",\n    \"project_type\": \"mod\",\n    \"name\": \"n\",\n"
      "    \"version_number\": \"\",\n    \"loader\": \"\",\n    \"minecraft_version\": \"\",\n"
      "    \"author\": \"\",\n    \"description\": \"\",\n    \"icon_url\": null,\n"
      "    \"file_name\": \"\",\n    \"enabled\": true,\n    \"installed_at\": 5,\n"
      "    \"dependencies\": [],\n    \"sha1\": null,\n    \"world\": null,\n    \"from_modpack\": false\n"
      "  }\n]");
}

TEST_F(ModsFile, DamagedFileReadsEmptyAndIsKeptAsideByTheFirstChange) {
  // One bad record makes the whole file unreadable: the good first element is not rescued, and the
  // list reads as empty.
  const std::string second_without_enabled = "[" + record_text() + "," + record_text({"enabled"}) + "]";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"empty file", ""},
      {"object", record_text()},
      {"text after the array", "[" + record_text() + "] x"},
      {"byte-order mark", "\xEF\xBB\xBF[" + record_text() + "]"},
      {"second element without enabled", second_without_enabled},
      {"truncated", "[" + record_text().substr(0, 40)},
  };
  // Loading alone answers an empty list; the copy is checked after the first change. It must hold
  // the original bytes, so that the user's data can still be recovered after the new list has
  // replaced it.
  for (const auto& [what, text] : cases) {
    // Clears the copy left by the previous case, so that a count of one below belongs to this
    // case.
    for (const auto& kept : kept_files()) stdfs::remove(kept);
    test::write_text(file(), text);
    EXPECT_TRUE(load_installed_mods(inst).empty()) << what;
    record_installed_mod(inst, item("N", std::nullopt, "new"));
    EXPECT_EQ(names(), std::vector<std::string>{"new"}) << what;
    const auto kept = kept_files();
    ASSERT_EQ(kept.size(), 1u) << what;
    EXPECT_EQ(test::read_text(kept[0]), text) << what;
    // A readable file is replaced without keeping a copy.
    record_installed_mod(inst, item("M"));
    EXPECT_EQ(kept_files().size(), 1u) << what;
  }
}

// Reading treats a folder at the file's path as an empty list, but a change must fail with a file
// error. The folder and its content must survive, so it is not cleared away to make room.
TEST_F(ModsFile, FolderInThePlaceOfTheFileIsAFileErrorAndStays) {
  stdfs::create_directories(file() / "inner");
  EXPECT_TRUE(load_installed_mods(inst).empty());
  const CommandError e = test::command_error_of([&] { record_installed_mod(inst, item("A")); });
  EXPECT_EQ(e.kind, ErrorKind::file);
  EXPECT_EQ(e.message, "A file operation failed.");
  EXPECT_TRUE(stdfs::is_directory(file() / "inner"));
}

TEST_F(ModsFile, ModifySavesOnlyWhenAskedAndPassesErrorsOn) {
  record_installed_mod(inst, item("A", std::nullopt, "a"));
  const auto before = stdfs::last_write_time(file());
  // Returning false means do not save. The caller still gets the list as the callback left it,
  // empty here, while the file keeps its record and its write time.
  auto list = modify_installed_mods(inst, [](std::vector<InstalledMod>& mods) {
    mods.clear();
    return false;
  });
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(names(), std::vector<std::string>{"a"});
  EXPECT_EQ(stdfs::last_write_time(file()), before);
  // The callback's own error must reach the caller as a CommandError and not be swallowed or
  // turned into a failed save.
  EXPECT_THROW(modify_installed_mods(inst,
                                     [](std::vector<InstalledMod>&) -> bool {
                                       throw make_command_error(ErrorKind::conflict, "no", "no");
                                     }),
               CommandError);
}

// Each record is a read, change and write of the whole file, so two writers must not overlap. The
// threads name the same folder in four ways; exclusion tied to the raw path text would let
// differently spelled writers overwrite each other's records.
TEST_F(ModsFile, ConcurrentRecordsThroughDifferentSpellingsLoseNothing) {
  const std::vector<std::string> spellings{game.path().string(), game.path().string() + "/",
                                           (game.path() / "." / "").string(),
                                           (game.path() / "x" / "..").string()};
  // The folder x has to exist before the threads start, because a path through "x/.." can only be
  // followed on disk if x is there.
  stdfs::create_directories(game / "x");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Threads 0 and 4
    // share a spelling, while 0 and 1 use different ones.
    threads.emplace_back([&, t] {
      instance::MinecraftInstance mine = inst;
      mine.game_dir = spellings[t % spellings.size()];
      for (int i = 0; i < 20; ++i)
        record_installed_mod(mine, item("p" + std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> projects;
  for (const auto& m : load_installed_mods(inst)) projects.insert(m.project_id);
  // 8 threads with 20 distinct projects each give 160; a smaller set means that some write was
  // lost.
  EXPECT_EQ(projects.size(), 160u);
}

TEST(ContentFolders, ByTypeAndWorld) {
  const stdfs::path g = "/g";
  // Only datapacks use the world: for a modpack it is ignored. A world name is made into a single
  // folder name, so "../x" becomes ".._x" and cannot climb out of saves, a trailing dot is
  // dropped, and no world at all becomes "_".
  const std::vector<std::tuple<ProjectType, std::optional<std::string>, stdfs::path>> cases{
      {ProjectType::mod, std::nullopt, "/g/mods"},
      {ProjectType::modpack, "ignored", "/g/mods"},
      {ProjectType::resourcepack, std::nullopt, "/g/resourcepacks"},
      {ProjectType::shader, std::nullopt, "/g/shaderpacks"},
      {ProjectType::datapack, "My World", "/g/saves/My World/datapacks"},
      {ProjectType::datapack, std::nullopt, "/g/saves/_/datapacks"},
      {ProjectType::datapack, "../x", "/g/saves/.._x/datapacks"},
      {ProjectType::datapack, ".hidden world.", "/g/saves/.hidden world/datapacks"},
  };
  for (const auto& [type, world, expected] : cases) {
    EXPECT_EQ(content_folder(g, type, world), expected) << content::to_word(type);
    EXPECT_EQ(disabled_content_folder(g, type, world), expected / ".disabled") << content::to_word(type);
  }
}

TEST(JoinContentFile, StaysInsideAndNeverAnswersTheFolder) {
  const stdfs::path base = "/g/mods";
  // Both slashes and backslashes separate parts, and empty or "." parts are dropped, so "./a//b"
  // gives a/b and "/abs/x" stays under the base. Characters such as ":" and "?" become "_". Any
  // ".." part refuses the whole name, even "a/../b", which would end up inside. A name with no
  // parts left is refused too, since it would mean the folder itself.
  const std::vector<std::pair<std::string, std::optional<stdfs::path>>> cases{
      {"a.jar", base / "a.jar"},
      {"sub/file.jar", base / "sub/file.jar"},
      {"./a//b", base / "a/b"},
      {"/abs/x", base / "abs/x"},
      {"C:\\Windows\\x", base / "C_/Windows/x"},
      {"file?.jar", base / "file_.jar"},
      {"mod.jar.", base / "mod.jar"},
      {" a ", base / "a"},
      {"...", base / "_"},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"//./", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(join_content_file(base, name), expected) << '"' << name << '"';
  }
  // The user sees only the short message; the reason for the refusal is kept in the technical
  // text.
  const CommandError e = invalid_file_name_error();
  EXPECT_EQ(e.kind, ErrorKind::invalid_input);
  EXPECT_EQ(e.message, "Invalid file name.");
  EXPECT_EQ(e.technical, "path traversal blocked");
}

// Records edited by hand, joined against folders resolved once: each answer is join_content_file's.
TEST(ContentFiles, JoinsEachRecordAsTheGuardDoesWithLinksJudgedPerName) {
  // Sets up links that stay within their folder and links that leave it, so the answers depend on
  // where a link leads and not on whether the name is a link.
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path mods = game / "mods";
  stdfs::create_directories(mods / ".disabled");
  test::write_text(dir / "outside.jar", "outside");
  test::write_text(mods / "real.jar", "jar");
  stdfs::create_symlink(dir / "outside.jar", mods / "out.jar");
  stdfs::create_symlink("real.jar", mods / "in.jar");
  stdfs::create_symlink("../real.jar", mods / ".disabled" / "up.jar");  // leaves .disabled for mods/
  stdfs::create_directory_symlink(dir.path(), mods / "escape");

  const auto mod = [](std::string file_name, ProjectType type = ProjectType::mod,
                      std::optional<std::string> world = std::nullopt) {
    InstalledMod m;
    m.file_name = std::move(file_name);
    m.project_type = type;
    m.world = std::move(world);
    return m;
  };
  struct Case {
    InstalledMod mod;
    bool enabled;
    std::optional<stdfs::path> expected;
  };
  // An accepted link is answered by its own path, not its target. up.jar is refused only when
  // disabled: the link sits in .disabled and leads to mods, which is outside the disabled folder,
  // while no such name exists in mods itself. A file need not exist to get a path, as sub/x.jar
  // shows.
  const std::vector<Case> cases{
      {mod("real.jar"), true, mods / "real.jar"},
      {mod("real.jar"), false, mods / ".disabled/real.jar"},
      {mod("in.jar"), true, mods / "in.jar"},
      {mod("up.jar"), true, mods / "up.jar"},
      {mod("file?.jar"), true, mods / "file_.jar"},
      {mod("sub/x.jar"), false, mods / ".disabled/sub/x.jar"},
      {mod("p.zip", ProjectType::resourcepack), false, game / "resourcepacks/.disabled/p.zip"},
      {mod("d.zip", ProjectType::datapack, "My World"), true, game / "saves/My World/datapacks/d.zip"},
      {mod("out.jar"), true, std::nullopt},
      {mod("up.jar"), false, std::nullopt},
      {mod("escape/outside.jar"), true, std::nullopt},
      {mod("../game/mods/real.jar"), true, std::nullopt},
      {mod("a\\..\\b.jar"), true, std::nullopt},
      {mod(""), true, std::nullopt},
      {mod("."), false, std::nullopt},
      {mod("/"), true, std::nullopt},
  };
  // One object serves all the cases, so enabled and disabled folders of several types are used
  // through it side by side and must not be mixed up.
  ContentFiles files(game);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mod.file_name + (c.enabled ? " on" : " off"));
    EXPECT_EQ(files.file(c.mod, c.enabled), c.expected);
  }
  // A name that became a link leading out after its folder was first used is refused.
  ASSERT_TRUE(files.file(mod("later.jar"), true).has_value());
  // The name was accepted a moment ago when nothing existed there. An answer remembered by name
  // would still accept it, so the link has to be looked at again on each call, even though the
  // folder is already resolved.
  stdfs::create_symlink(dir / "outside.jar", mods / "later.jar");
  EXPECT_FALSE(files.file(mod("later.jar"), true).has_value());
}

}  // namespace
}  // namespace tolvar::mods
