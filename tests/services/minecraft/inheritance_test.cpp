/*
 * Checks how a version file that names a parent is joined with it. `merge_parent_version` is
 * tested alone on one pair, field by field; the other tests store small files with `store` and
 * `file` and follow whole chains. `resolve_version_chain` may download an absent parent and throws
 * when a chain can't be completed, while `load_local_version` uses stored files alone and answers
 * with an empty result.
 */
#include "services/minecraft/inheritance.hpp"

#include "minecraft_fixture.hpp"
#include "services/minecraft/version_store.hpp"
#include "util/command_error.hpp"

namespace tolvar::minecraft {
namespace {

using InheritanceTest = MinecraftFixture;

// Goes through text so that the tests use the same reader as for stored files, including its
// handling of absent fields.
VersionDetail parse(const Json& v) {
  return deserialize_version_detail(v.dump());
}

Json lib(const std::string& name) {
  return Json{{"name", name}};
}

TEST(MergeParentVersion, FieldByField) {
  const VersionDetail parent =
      parse(Json{{"id", "1.20.1"},
                 {"mainClass", "net.minecraft.client.main.Main"},
                 {"arguments", {{"game", {"--username"}}, {"jvm", {"-Xss1M"}}}},
                 {"libraries", {lib("a:shared:1"), lib("a:parent:1")}},
                 {"downloads",
                  {{"client", {{"url", "c"}, {"sha1", "s"}, {"size", 1}}},
                   {"server", {{"url", "s"}, {"sha1", "s"}, {"size", 1}}}}},
                 {"assetIndex", {{"id", "5"}, {"sha1", "s"}, {"size", 1}, {"url", "u"}}},
                 {"assets", "5"},
                 {"javaVersion", {{"majorVersion", 17}}},
                 {"type", "release"}});

  // An empty `mainClass` counts as not given, so the parent's is taken. This child also leaves out
  // the arguments, downloads, Java version and type, which must then come from the parent.
  VersionDetail empty_main = parse(Json{{"id", "fabric"},
                                        {"mainClass", ""},
                                        {"inheritsFrom", "1.20.1"},
                                        {"minecraftArguments", "--old"},
                                        {"libraries", {lib("a:shared:1")}}});
  VersionDetail merged = merge_parent_version(parent, empty_main);
  EXPECT_EQ(merged.id, "fabric");
  EXPECT_EQ(merged.main_class, "net.minecraft.client.main.Main");
  // The two argument styles are separate fields: the child's old-style string is kept beside the
  // parent's list and doesn't replace it.
  EXPECT_EQ(merged.arguments->game.size(), 1u);
  EXPECT_EQ(merged.minecraft_arguments, "--old");
  // The child's libraries first, then the parent's; a library both list stands twice.
  ASSERT_EQ(merged.libraries.size(), 3u);
  EXPECT_EQ(merged.libraries[0].name, "a:shared:1");
  EXPECT_EQ(merged.libraries[1].name, "a:shared:1");
  EXPECT_EQ(merged.libraries[2].name, "a:parent:1");
  EXPECT_TRUE(merged.downloads->server);
  EXPECT_EQ(merged.java_version->major_version, 17u);
  EXPECT_EQ(merged.type, "release");
  // The merged result no longer names a parent, so it stands as a complete version and can't be
  // merged with the same parent twice.
  EXPECT_FALSE(merged.inherits_from);

  VersionDetail child = parse(Json{{"id", "forge"},
                                   {"mainClass", "cpw.Main"},
                                   {"inheritsFrom", "1.20.1"},
                                   {"arguments", {{"game", {"--launchTarget", "forgeclient"}}}},
                                   {"downloads", {{"client", {{"url", "c2"}, {"sha1", "s"}, {"size", 2}}}}},
                                   {"javaVersion", {{"majorVersion", 21}}},
                                   {"type", "modded"},
                                   {"libraries", Json::array()}});
  merged = merge_parent_version(parent, child);
  EXPECT_EQ(merged.main_class, "cpw.Main");
  // Argument lists are joined, the parent's first: one entry from the parent and two from the
  // child make three. Libraries go the other way round, with the child's first.
  ASSERT_EQ(merged.arguments->game.size(), 3u);
  EXPECT_EQ(std::get<std::string>(merged.arguments->game[0]), "--username");
  EXPECT_EQ(std::get<std::string>(merged.arguments->game[2]), "forgeclient");
  // The child gives game arguments but no JVM ones, and the parent's single entry survives: the
  // two lists are merged separately.
  EXPECT_EQ(merged.arguments->jvm.size(), 1u);
  EXPECT_EQ(merged.downloads->client.url, "c2");
  EXPECT_FALSE(merged.downloads->server);  // the child's whole record replaces the parent's
  EXPECT_EQ(merged.asset_index->id, "5");
  EXPECT_EQ(merged.java_version->major_version, 21u);
  EXPECT_EQ(merged.type, "modded");
}

// Saves under the record's own id unless another is given. The second form makes a file whose
// stored name differs from the id inside it.
void store(const MinecraftService& service, const Json& v, const std::string& id = "") {
  save_version_json(service.meta, id.empty() ? v["id"].get<std::string>() : id, v.dump());
}

// One library per file makes the merged library count equal to the number of files in the chain,
// and the library order shows the order of merging. The empty main class leaves that field to a
// parent.
Json file(const std::string& id, const std::optional<std::string>& parent, const std::string& library) {
  Json v{{"id", id}, {"mainClass", ""}, {"libraries", {lib(library)}}};
  if (parent) v["inheritsFrom"] = *parent;
  return v;
}

TEST_F(InheritanceTest, ThreeFileChainPutsTheRequestedFilesLibrariesFirst) {
  store(service, file("root", std::nullopt, "a:root:1"));
  store(service, file("middle", "root", "a:middle:1"));
  // Stored as `top` but calling itself `actual-id`: lookup goes by the stored name, while the
  // merged version keeps the id written in the file.
  store(service, file("actual-id", "middle", "a:top:1"), "top");
  // Both functions must agree when the whole chain is on disk. The libraries come out as top,
  // middle, root, so the requested file's stand before those of its ancestors.
  for (auto merged : {resolve_version_chain(service.meta, "top"), *load_local_version(service.meta, "top")}) {
    EXPECT_EQ(merged.id, "actual-id");
    ASSERT_EQ(merged.libraries.size(), 3u);
    EXPECT_EQ(merged.libraries[0].name, "a:top:1");
    EXPECT_EQ(merged.libraries[1].name, "a:middle:1");
    EXPECT_EQ(merged.libraries[2].name, "a:root:1");
  }
  const VersionDetail alone = *load_local_version(service.meta, "root");
  EXPECT_EQ(alone.libraries.size(), 1u);
  EXPECT_EQ(fake.server().total_requests(), 0u);
}

TEST_F(InheritanceTest, MissingParent) {
  store(service, file("fabric-loader", "1.20.1", "net.fabricmc:loader:1"));
  // An absent parent gives an empty result here, not a partly merged version and not a download.
  EXPECT_FALSE(load_local_version(service.meta, "fabric-loader"));

  *offline = true;
  // The chain needs 1.20.1, which is not stored. Offline, the error names that parent and not the
  // version that was asked for.
  const CommandError e = command_error_of([&] { resolve_version_chain(service.meta, "fabric-loader"); });
  EXPECT_EQ(e.message, "This Minecraft version needs to be downloaded first.");
  EXPECT_EQ(e.technical, "no cached version json for 1.20.1 and offline");

  *offline = false;
  fake.add_fixture_version("1.20.1");
  fake.publish_manifest();
  const VersionDetail merged = resolve_version_chain(service.meta, "fabric-loader");
  EXPECT_EQ(merged.main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(merged.libraries.front().name, "net.fabricmc:loader:1");
  ASSERT_TRUE(merged.logging_client);  // the parent's log configuration carries over
  EXPECT_EQ(merged.logging_client->file.id, "client-1.12.xml");
  // The same call gave nothing at the start of the test. It succeeds now because resolving the
  // chain has stored the downloaded parent.
  EXPECT_TRUE(load_local_version(service.meta, "fabric-loader"));
}

TEST_F(InheritanceTest, CyclesAndOverlongChainsStop) {
  store(service, file("self", "self", "a:b:1"));
  store(service, file("a", "b", "a:b:1"));
  store(service, file("b", "a", "a:b:1"));
  // Makes a chain of 20 files from d0 to d19, where d19 has no parent and ends it.
  for (int i = 0; i < 20; ++i) {
    store(service, file("d" + std::to_string(i),
                        i == 19 ? std::nullopt : std::optional("d" + std::to_string(i + 1)), "a:b:1"));
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"self", "inheritsFrom cycle: self -> self"},
      {"a", "inheritsFrom cycle: a -> b -> a"},
      {"d0", "inheritsFrom chain longer than 16 files"},
  };
  for (const auto& [id, technical] : cases) {
    SCOPED_TRACE(id);
    const CommandError e = command_error_of([&] { resolve_version_chain(service.meta, id); });
    EXPECT_EQ(e.message, "Received unexpected data.");
    // Finding the text at position 0 makes this a prefix check, so the message may go on with
    // further details.
    EXPECT_EQ(e.technical.rfind(technical, 0), 0u) << e.technical;
    // The local lookup meets the same faults but answers with an empty result instead of throwing.
    EXPECT_FALSE(load_local_version(service.meta, id));
  }
  // The longest chain allowed: d4 to d19 are 16 files with one library each. Starting at d3 would
  // make 17, one over the limit.
  EXPECT_EQ(load_local_version(service.meta, "d4")->libraries.size(), 16u);
  // Neither a cycle nor an overlong chain may lead to a request, since each file named in them is
  // already stored.
  EXPECT_EQ(fake.server().total_requests(), 0u);
}

}  // namespace
}  // namespace tolvar::minecraft
