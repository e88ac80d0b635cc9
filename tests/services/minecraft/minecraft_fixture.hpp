// A game-metadata service on a temp data folder, talking to a FakeMojang, with recorded events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "services/minecraft/minecraft_service.hpp"
#include "support/command_errors.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "util/fs.hpp"

namespace tolvar::minecraft {

// The members are declared in the order they are needed: the temp folder and the fake server come
// before the service that points at them, so they also outlive it on teardown. The service stays
// default-constructed until SetUp assigns it.
struct MinecraftFixture : ::testing::Test {
  test::TempDir home;
  test::FakeMojang fake;
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  std::shared_ptr<std::atomic<bool>> offline = std::make_shared<std::atomic<bool>>(false);
  MinecraftService service;

  void SetUp() override {
    // The download manager shares the fixture's recorder, which is how its progress events reach
    // wait_for_task_end and progress_names. The callback holds its own copy of the offline
    // pointer, so a test can flip *offline later and the service's next check sees it.
    service = make_minecraft_service(data(), fake.endpoints(), download::DownloadManager(events, data()),
                                     [flag = offline] { return flag->load(); });
  }

  std::filesystem::path data() const { return home.path() / "data"; }

  std::filesystem::path cache_file() const {
    return data() / "cache/mojang/645386153a4f65d07c7598aa1647aa9da95ad95c.json";
  }

  // Writes the manifest's cache entry as if it had been written `age` seconds ago.
  void write_cache(const Json& manifest, std::int64_t age) const {
    // Whole seconds since the epoch, so an age of 60 gives a cached_at one minute back and a
    // negative age one in the future.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    test::write_text(cache_file(), json::dump_compact(Json{{"cached_at", now - age}, {"data", manifest}}));
  }

  // Waits until the download task named `label` has sent its final progress event.
  bool wait_for_task_end(const std::string& label) const {
    // A thousand rounds with a 10 ms sleep give the task about ten seconds before the answer is
    // false.
    for (int i = 0; i < 1000; ++i) {
      // Each round reads the recorded events from the start, so an end that came before this call
      // counts too, as does one left by an earlier task with the same label.
      for (const auto& e : events->named("download://progress")) {
        const std::string status = e.payload["status"].get<std::string>();
        if (e.payload["name"] == label &&
            (status == "completed" || status == "failed" || status == "cancelled")) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<std::string> progress_names() const {
    std::vector<std::string> names;
    for (const auto& e : events->named("download://progress")) {
      const std::string name = e.payload["name"].get<std::string>();
      // First-seen order without repeats: events for a, b, a give a, b.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
  }
};

using test::command_error_of;

}  // namespace tolvar::minecraft
