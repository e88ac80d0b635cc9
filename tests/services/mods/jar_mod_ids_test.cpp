/*
 * Builds small archives and folders in temporary directories and checks which mod ids are read
 * from them. The JarIds cases go through one archive at a time: entries are zipped, read back with
 * read_jar_mod_ids and compared with the ids expected. The folder test runs scan_mod_jar_ids over
 * a whole game directory and hands its result to find_entry_by_mod_id. The last test covers
 * normalize_mod_id, the spelling rule that lookups rely on.
 */
#include "services/mods/jar_mod_ids.hpp"

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/sandbox.hpp"

namespace tolvar::mods {
namespace {

namespace stdfs = std::filesystem;
using Ids = std::vector<std::string>;

struct JarIds : ::testing::Test {
  test::TempDir dir;
  // Writes the entries to t.jar and reads that file straight back, so a case states only entry
  // names and contents. Calls within one test share the path.
  Ids ids_of(const std::vector<test::ZipEntry>& entries) {
    const stdfs::path jar = dir / "t.jar";
    test::write_zip(jar, entries);
    return read_jar_mod_ids(jar);
  }
};

TEST_F(JarIds, MetadataFormsTable) {
  // Holds three modId lines, of which only the one under [[mods]] may count. The line before any
  // table header and the one under [[dependencies.examplemod]] must be passed over. The comments
  // after the header and the value, and the single CRLF ending, must not disturb the match.
  const std::string forge_template =
      "modLoader=\"javafml\"\n"
      "modId=\"beforemods\"\n"
      "[[mods]] #mandatory\n"
      "modId=\"examplemod\" #mandatory\r\n"
      "displayName=\"Example\"\n"
      "[[dependencies.examplemod]]\n"
      "    modId=\"forge\"\n";
  // Each case is a label, the archive's entries and the ids expected. Ids come back in lower case
  // and sorted: id "ModB" with provides "ModA" gives moda, modb, and the number 5 in the list is
  // skipped. Metadata that cannot be read gives an empty list, not an exception.
  const std::vector<std::tuple<std::string, std::vector<test::ZipEntry>, Ids>> cases{
      {"fabric id and provides",
       {{"fabric.mod.json", R"({"id":"ModB","provides":["ModA",5]})"}},
       {"moda", "modb"}},
      {"fabric provides not a list", {{"fabric.mod.json", R"({"id":"x","provides":"y"})"}}, {"x"}},
      {"fabric not an object", {{"fabric.mod.json", R"(["id"])"}}, {}},
      {"fabric broken json", {{"fabric.mod.json", R"({"id":"x",)"}}, {}},
      {"quilt pointer",
       {{"quilt.mod.json", R"({"quilt_loader":{"id":"MyMod"},"id":"not-this"})"}},
       {"mymod"}},
      {"mods.toml template", {{"META-INF/mods.toml", forge_template}}, {"examplemod"}},
      {"mods.toml single quotes and blanks",
       {{"META-INF/mods.toml", "[[mods]]\n  modId   =  'other'  \n"}},
       {"other"}},
      {"mods.toml modIdX is another key",
       {{"META-INF/mods.toml", "[[mods]]\nmodIdX=\"no\"\nmodid=\"no\"\n"}},
       {}},
      {"neoforge toml",
       {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"neo\"\n[[mods]]\nmodId=\"Two\"\n"}},
       {"neo", "two"}},
      {"fabric and forge declare the same id",
       {{"fabric.mod.json", R"({"id":"same"})"}, {"META-INF/mods.toml", "[[mods]]\nmodId=\"SAME\"\n"}},
       {"same"}},
      {"entry names are case-sensitive", {{"Fabric.mod.json", R"({"id":"x"})"}}, {}},
      {"not UTF-8", {{"fabric.mod.json", "{\"id\":\"x\xff\"}"}}, {}},
      // Fabric Loader reads a raw line break inside a string; Quilt metadata stays strict.
      {"fabric raw line break in a string",
       {{"fabric.mod.json", test::read_text(stdfs::path(TOLVAR_FIXTURES_DIR) / "mods" /
                                            "chat_heads_raw_newline.fabric.mod.json")}},
       {"chat_heads"}},
      {"fabric raw line break and a trailing comma",
       {{"fabric.mod.json", "{\"id\":\"x\",\"d\":\"a\nb\",}"}},
       {}},
      {"quilt raw line break", {{"quilt.mod.json", "{\"quilt_loader\":{\"id\":\"q\",\"d\":\"a\nb\"}}"}}, {}},
      {"broken metadata leaves the others",
       {{"fabric.mod.json", "{"}, {"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}},
       {"q"}},
  };
  for (const auto& [what, entries, expected] : cases) {
    EXPECT_EQ(ids_of(entries), expected) << what;
  }
}

TEST_F(JarIds, EntryOfOneMebibyteIsReadOneByteMoreIsNot) {
  // Pads a 12-character JSON object with spaces, which leaves it valid, so size is all that
  // differs between the cases. The size must be at least 12, or the unsigned subtraction wraps
  // around.
  const auto padded = [](std::size_t size) {
    std::string text = R"({"id":"big"})";
    text.append(size - text.size(), ' ');
    return text;
  };
  EXPECT_EQ(ids_of({{"fabric.mod.json", padded(1048576)}}), Ids{"big"});
  EXPECT_EQ(ids_of({{"fabric.mod.json", padded(1048577)}}), Ids{});
  // An oversized entry costs only its own id; the Quilt entry beside it is still read.
  EXPECT_EQ(ids_of({{"fabric.mod.json", padded(1048577), 0, true},
                    {"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}}),
            Ids{"q"});
}

TEST(ScanModJarIds, ListsJarsOfTheModsFolderOnlySortedByName) {
  test::TempDir game;
  instance::MinecraftInstance inst;
  inst.game_dir = game.path().string();
  EXPECT_TRUE(scan_mod_jar_ids(inst).empty());  // no mods folder

  const stdfs::path mods = game / "mods";
  stdfs::create_directories(mods / ".disabled");
  test::write_zip(mods / "B.jar", {{"fabric.mod.json", R"({"id":"b"})"}});
  // The extension is matched whatever its case, while the file name is reported as written.
  test::write_zip(mods / "a.JAR", {{"fabric.mod.json", R"({"id":"a"})"}});
  test::write_zip(mods / ".disabled" / "off.jar", {{"fabric.mod.json", R"({"id":"off"})"}});
  test::write_zip(mods / "x.jar.disabled", {{"fabric.mod.json", R"({"id":"x"})"}});
  test::write_text(mods / "notes.txt", "hi");
  // A jar that does not open as a zip stays in the result with no ids.
  test::write_text(mods / "broken.jar", "not a zip");
  // A directory is left out even when its name ends in .jar.
  stdfs::create_directories(mods / "old.jar");
  // A link to a jar is listed under its own name with the ids of its target.
  stdfs::create_symlink(mods / "B.jar", mods / "link.jar");

  // The order is by byte value, so "B.jar" comes before "a.JAR" because capital letters sort
  // before small ones.
  const std::vector<JarModIds> expected{
      {"B.jar", {"b"}}, {"a.JAR", {"a"}}, {"broken.jar", {}}, {"link.jar", {"b"}}};
  const auto jars = scan_mod_jar_ids(inst);
  EXPECT_EQ(jars, expected);

  // The sought id is normalized first, so " B " finds "b". Both B.jar and link.jar carry that id
  // and the first one is returned, as a pointer into jars, which must outlive it.
  EXPECT_EQ(find_entry_by_mod_id(jars, " B "), &jars[0]);
  EXPECT_EQ(find_entry_by_mod_id(jars, "off"), nullptr);
}

TEST(NormalizeModId, TrimsLowersAndReadsUnderscoreAsHyphen) {
  // The no-break space and its like take several bytes in UTF-8, so trimming has to go by whole
  // characters and not by single bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"  Fabric_API\t", "fabric-api"},
      {"\u00A0Sodium\u3000", "sodium"},          // no-break and ideographic space
      {"\u2028lithium\u0085", "lithium"},        // line separator, next line
      {"\u200Bzero\u200B", "\u200Bzero\u200B"},  // zero-width space is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_mod_id(in), out) << in;
  const std::vector<JarModIds> jars{
      {"x.jar", {"other"}}, {"y.jar", {"fabric-api"}}, {"z.jar", {"fabric_api"}}};
  // The entries of y.jar and z.jar normalize to the same id, and the earlier one wins. The next
  // check shows that a mere prefix of an id does not match.
  EXPECT_EQ(find_entry_by_mod_id(jars, "FABRIC_api"), &jars[1]);
  EXPECT_EQ(find_entry_by_mod_id(jars, "fabric"), nullptr);
}

}  // namespace
}  // namespace tolvar::mods
