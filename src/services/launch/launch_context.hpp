// What the launch, its installation step and the instance validation use. Bound once to the run's own
// members; every member is borrowed.
#pragma once

#include <filesystem>
#include <memory>

#include "base/endpoints.hpp"
#include "base/event_sink.hpp"
#include "services/accounts/accounts_context.hpp"
#include "services/discord_rpc/game_activity.hpp"
#include "services/discord_rpc/presence_hooks.hpp"
#include "services/instance/instance_store.hpp"
#include "services/java/java_context.hpp"
#include "services/launch/running_games.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar {
class ThreadPool;
}  // namespace tolvar

namespace tolvar::launch {

struct LaunchContext {
  accounts::AccountsContext accounts;  // the session to play with
  java::JavaContext java;              // the runtime to play with
  const std::filesystem::path& data_dir;
  settings::SettingsStore& settings_store;
  const std::shared_ptr<instance::InstanceStore>& instance_store;
  minecraft::MinecraftService& minecraft_service;
  LoaderProviders& loaders;
  const java::JavaSearchRoots& java_search;
  const std::shared_ptr<RunningGames>& running_games;
  const std::shared_ptr<discord_rpc::GameActivitySlot>& game_activity;  // the activity shown while playing
  const discord_rpc::PresenceHooks& presence_hooks;
  const std::shared_ptr<EventSink>& events;
  const Endpoints& endpoints;
  ThreadPool* const& pool;
};

}  // namespace tolvar::launch
