// Loader-provider tests: a game-metadata service on a temp data folder (parents from a FakeMojang) and one
// loopback server standing in for every loader service, with the providers pointed at it.
#pragma once

#include <gtest/gtest.h>

#include "base/http_profiles.hpp"
#include "services/loaders/fabric_provider.hpp"
#include "services/loaders/forge_provider.hpp"
#include "services/loaders/neoforge_provider.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "support/command_errors.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::loaders {

struct LoadersFixture : ::testing::Test {
  test::TempDir home;
  test::FakeMojang mojang;
  test::FakeHttpServer loaders;  // Fabric, Quilt, Forge files and Maven, NeoForge Maven, ForgeWrapper
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  minecraft::MinecraftService service;
  ForgeWrapperBuild forgewrapper{"io.github.zekerzhayard:ForgeWrapper:1.6.0",
                                 loaders.base() + "/fw/ForgeWrapper-1.6.0.jar", std::string(40, '0'), 28679};

  void SetUp() override {
    service = minecraft::make_minecraft_service(data(), mojang.endpoints(),
                                                download::DownloadManager(events, data()), {});
  }

  std::filesystem::path data() const { return home.path() / "data"; }

  // Answers `path`, closing each connection after its reply so that stopping the server never waits for
  // idle keep-alive connections.
  void serve(const std::string& path, std::string body, std::string content_type = "application/json",
             int status = 200) {
    loaders.on("GET", path,
               [body = std::move(body), content_type = std::move(content_type), status](
                   const httplib::Request&, httplib::Response& res) {
                 res.status = status;
                 res.set_header("Connection", "close");
                 res.set_content(body, content_type);
               });
  }
  void serve_status(const std::string& path, int status) { serve(path, "", "text/plain", status); }

  FabricProvider fabric() const { return FabricProvider(HttpClient(loader_http_profile()), loaders.base()); }
  QuiltProvider quilt() const { return QuiltProvider(HttpClient(loader_http_profile()), loaders.base()); }
  ForgeProvider forge() const {
    return ForgeProvider(HttpClient(loader_http_profile()), loaders.base(), loaders.base() + "/forge",
                         forgewrapper);
  }
  NeoForgeProvider neoforge() const {
    return NeoForgeProvider(HttpClient(loader_http_profile()), loaders.base(), forgewrapper);
  }

  static instance::MinecraftInstance instance(instance::LoaderKind loader, std::string game,
                                              std::optional<std::string> loader_version = std::nullopt) {
    instance::MinecraftInstance i;
    i.id = "inst-1";
    i.name = "Loaded";
    i.minecraft_version = std::move(game);
    i.loader = loader;
    i.loader_version = std::move(loader_version);
    return i;
  }
};

using test::command_error_of;

}  // namespace tolvar::loaders
