// ensure_instance_loader: vanilla, files already present (no request), installs, derived loader versions and
// a store that cannot be written.
#include "loaders_fixture.hpp"
#include "services/instance/instance_store.hpp"
#include "services/minecraft/version_store.hpp"

namespace tolvar::loaders {
namespace {

namespace stdfs = std::filesystem;

// Answers a fixed id from install; counts the calls. Only for ids no real provider produces.
struct FixedIdProvider : LoaderProvider {
  // In the initializer the inner `id` is the parameter, which hides the member of the same name.
  explicit FixedIdProvider(std::string id) : id(std::move(id)) {}
  instance::LoaderKind kind() const override { return instance::LoaderKind::forge; }
  std::vector<std::string> list_versions(const std::string&) const override { return {}; }
  std::vector<std::string> list_game_versions() const override { return {}; }
  std::string install(const instance::MinecraftInstance&, const minecraft::MinecraftService&) const override {
    ++installs;
    return id;
  }
  std::vector<std::string> mod_loader_names() const override { return {"forge"}; }
  std::string id;
  // Mutable because install is const in the provider interface and still has to count.
  mutable int installs = 0;
};

// Sets up Fabric and Quilt providers with one loader version each for 1.20.1, and a store in the
// test's data directory. The Forge provider is not set here; tests that need one put in their own.
struct EnsureLoader : LoadersFixture {
  LoaderProviders providers;
  std::shared_ptr<instance::InstanceStore> store;

  void SetUp() override {
    // Has to come first, since the lines below use the fixture's directories and services.
    LoadersFixture::SetUp();
    providers.fabric = std::make_shared<FabricProvider>(fabric());
    providers.quilt = std::make_shared<QuiltProvider>(quilt());
    store = instance::open_instance_store(data());
    mojang.add_fixture_version("1.20.1");
    mojang.publish_manifest();
    serve("/v2/versions/loader/1.20.1", R"([{"loader":{"version":"0.15.11","stable":true}}])");
    serve("/v2/versions/loader/1.20.1/0.15.11/profile/json",
          R"({"id":"fabric-loader-0.15.11-1.20.1","inheritsFrom":"1.20.1","mainClass":"K","libraries":[]})");
    serve("/v3/versions/loader/1.20.1", R"([{"loader":{"version":"0.26.0"}}])");
    // The served id is "q", yet the Quilt test expects quilt-loader-0.26.0-1.20.1. The answer must
    // therefore be built from the loader and game versions, not taken from the profile.
    serve("/v3/versions/loader/1.20.1/0.26.0/profile/json", R"({"id":"q","mainClass":"K","libraries":[]})");
  }

  // Writes the instance to the store and returns the caller's own copy. The two are separate, so
  // tests check both after a loader version has been chosen. Leaving `lv` out means that no
  // version is chosen yet.
  instance::MinecraftInstance stored(instance::LoaderKind loader,
                                     std::optional<std::string> lv = std::nullopt) {
    auto i = instance(loader, "1.20.1", std::move(lv));
    i.game_dir = (data() / "instances/x").string();
    upsert_instance(*store, i);
    return i;
  }
};

TEST_F(EnsureLoader, VanillaAnswersItsGameVersionWithoutFilesOrRequests) {
  auto i = instance(instance::LoaderKind::vanilla, "1.20.1");
  // The providers are empty and the instance was not put in the store, so a vanilla answer can
  // depend on neither.
  EXPECT_EQ(ensure_instance_loader(LoaderProviders{}, service, store, i), "1.20.1");
  EXPECT_FALSE(stdfs::exists(data() / "meta"));
  EXPECT_EQ(mojang.server().total_requests(), 0u);
}

TEST_F(EnsureLoader, PresentFilesMakeNoRequestAMissingParentInstallsAgain) {
  auto i = stored(instance::LoaderKind::fabric, "0.15.11");
  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "fabric-loader-0.15.11-1.20.1");
  // The Fabric profile inherits from 1.20.1, so the parent's version file must be on disk too
  // before the loader counts as present.
  minecraft::ensure_version_json(service.meta, "1.20.1");
  // Clearing both logs makes the counts below cover only the calls that follow.
  loaders.clear_log();
  mojang.server().clear_log();

  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "fabric-loader-0.15.11-1.20.1");
  EXPECT_EQ(loaders.total_requests(), 0u);
  EXPECT_EQ(mojang.server().total_requests(), 0u);

  // Takes away only the parent and leaves the loader's own profile, which alone must not pass as a
  // complete installation.
  stdfs::remove_all(data() / "meta/versions/1.20.1");
  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "fabric-loader-0.15.11-1.20.1");
  EXPECT_EQ(loaders.count("/v2/versions/loader/1.20.1/0.15.11/profile/json"), 1u);
  // The instance names its loader version, so installing again fetches that profile directly and
  // does not ask for the list.
  EXPECT_EQ(loaders.count("/v2/versions/loader/1.20.1"), 0u);
}

TEST_F(EnsureLoader, ChosenLoaderVersionIsStoredAndFoundNextTime) {
  // Puts the parent in place beforehand, so that the second call below can be answered from disk.
  minecraft::ensure_version_json(service.meta, "1.20.1");
  auto i = stored(instance::LoaderKind::fabric);
  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "fabric-loader-0.15.11-1.20.1");
  // The version is written to the caller's copy as well as to the stored record. The next call
  // needs it to work out which files to look for.
  EXPECT_EQ(i.loader_version, "0.15.11");
  EXPECT_EQ(instance::find_instance(*store, i.id).loader_version, "0.15.11");
  loaders.clear_log();
  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "fabric-loader-0.15.11-1.20.1");
  EXPECT_EQ(loaders.total_requests(), 0u);
}

TEST_F(EnsureLoader, WithoutLoaderVersionTheLocalCheckIsSkipped) {
  auto i = stored(instance::LoaderKind::quilt);
  // Without a loader version no id can be formed, so there is nothing to look up on disk and the
  // list is asked once.
  EXPECT_FALSE(instance_version_id(i));
  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "quilt-loader-0.26.0-1.20.1");
  EXPECT_EQ(loaders.count("/v3/versions/loader/1.20.1"), 1u);
  EXPECT_EQ(i.loader_version, "0.26.0");
}

TEST_F(EnsureLoader, IdOfAnotherFormLeavesTheLoaderVersionUnset) {
  // A version is read only from ids of the form forge-loader-<version>-1.20.1. The first id lacks
  // the prefix and the second ends in another game version. In the third, prefix and suffix would
  // share a hyphen: they need 13 + 7 = 20 characters and the id has 19.
  for (const std::string id : {"custom-47.2.0-1.20.1", "forge-loader-47.2.0-1.19", "forge-loader-1.20.1"}) {
    auto provider = std::make_shared<FixedIdProvider>(id);
    providers.forge = provider;
    auto i = stored(instance::LoaderKind::forge);
    EXPECT_EQ(ensure_instance_loader(providers, service, store, i), id);
    EXPECT_FALSE(i.loader_version) << id;
    EXPECT_FALSE(instance::find_instance(*store, i.id).loader_version);
    ensure_instance_loader(providers, service, store, i);
    // With no version stored, the second call cannot find the files by itself and installs again.
    EXPECT_EQ(provider->installs, 2) << id;
  }
  // The empty text between prefix and suffix is a loader version too.
  providers.forge = std::make_shared<FixedIdProvider>("forge-loader--1.20.1");
  auto i = stored(instance::LoaderKind::forge);
  ensure_instance_loader(providers, service, store, i);
  EXPECT_EQ(i.loader_version, "");
}

// The user renames the instance, or gives it another loader, while its loader installs.
struct ChangingProvider : FixedIdProvider {
  ChangingProvider(std::shared_ptr<instance::InstanceStore> store,
                   std::function<void(instance::MinecraftInstance&)> change)
      : FixedIdProvider("forge-loader-47.2.0-1.20.1"), store(std::move(store)), change(std::move(change)) {}
  std::string install(const instance::MinecraftInstance& i,
                      const minecraft::MinecraftService& s) const override {
    // Changes only the stored record, while the caller's copy keeps the old values. Writing that
    // whole copy back after the install would undo the change.
    instance::update_stored_instance(*store, i.id, change);
    return FixedIdProvider::install(i, s);
  }
  std::shared_ptr<instance::InstanceStore> store;
  std::function<void(instance::MinecraftInstance&)> change;
};

TEST_F(EnsureLoader, ChangesMadeDuringTheInstallStay) {
  providers.forge = std::make_shared<ChangingProvider>(store, [](auto& i) { i.name = "Renamed"; });
  auto i = stored(instance::LoaderKind::forge);
  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "forge-loader-47.2.0-1.20.1");
  const auto after = instance::find_instance(*store, i.id);
  EXPECT_EQ(after.name, "Renamed");
  // Cut from forge-loader-47.2.0-1.20.1 and added to the record as it stands after the rename.
  EXPECT_EQ(after.loader_version, "47.2.0");

  // A record moved to another loader meanwhile does not take this install's loader version.
  providers.forge =
      std::make_shared<ChangingProvider>(store, [](auto& i) { i.loader = instance::LoaderKind::fabric; });
  auto moved = stored(instance::LoaderKind::forge);
  ensure_instance_loader(providers, service, store, moved);
  const auto other = instance::find_instance(*store, moved.id);
  EXPECT_EQ(other.loader, instance::LoaderKind::fabric);
  // A Forge version such as 47.2.0 beside the Fabric loader would name a build of the wrong
  // loader.
  EXPECT_FALSE(other.loader_version);
}

TEST_F(EnsureLoader, UnwritableStoreStillAnswersTheId) {
  auto i = stored(instance::LoaderKind::fabric);
  stdfs::remove(data() / "instances.json");
  // A directory with something in it now stands where the store's file belongs, so a file can
  // neither be written there nor moved over it.
  stdfs::create_directories(data() / "instances.json/blocker");
  EXPECT_EQ(ensure_instance_loader(providers, service, store, i), "fabric-loader-0.15.11-1.20.1");
  // The caller's copy still receives the version, so the current run can go on although it was not
  // saved.
  EXPECT_EQ(i.loader_version, "0.15.11");
}

TEST_F(EnsureLoader, ProviderErrorsPassUnchanged) {
  serve_status("/v2/versions/loader/1.20.1", 404);
  auto i = stored(instance::LoaderKind::fabric);
  auto e = command_error_of([&] { ensure_instance_loader(providers, service, store, i); });
  EXPECT_EQ(e.message, "Couldn't reach the Fabric loader metadata service.");
  // A failed install must leave the instance unchanged, with no half-chosen version.
  EXPECT_FALSE(i.loader_version);
}

}  // namespace
}  // namespace tolvar::loaders
