// The setup hook: the system's own start-up work, run once by the window host on its main thread when the
// event loop has started and before any command is answered. The instance store is read, and what a killed
// run left is removed, on a thread of the state beside the first commands; the store holds every command of
// an instance until both are done, and each stored game folder is swept before anything works on it. Fatal
// failures are thrown as StartupError; the host writes the text to standard error and exits with kExitFatal.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_state.hpp"
#include "app/deep_links.hpp"
#include "app/event_bus.hpp"
#include "app/window_policy.hpp"
#include "base/folder_locks.hpp"
#include "base/process_flags.hpp"
#include "util/unfinished_files.hpp"

namespace tolvar {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 101;

class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SetupEnv {
  DeepLinks* deep_links = nullptr;
  // Registers the link scheme for the current user; may throw (the failure is ignored).
  std::function<void()> register_link_scheme;
  std::shared_ptr<EventBus> events;
  WindowHost* window_host = nullptr;
  ProcessFlags* flags = nullptr;
  // Handed to build_app_state(); its `events` is replaced by `events`.
  AppOptions options;
  // Made by the setup hook: the slot of the start-up join link's target.
  std::shared_ptr<join_link::PendingJoin> pending_join;
};

// The stored game folders to sweep for what a killed run left, and when the run started: the sweep runs
// beside the commands, so it removes only leftovers whose status last changed before that moment.
struct GameFolderSweep {
  std::vector<std::filesystem::path> game_dirs;
  std::timespec started{};
  // The staged files of the packs that made game folders, by the normalised game folder.
  std::unordered_map<std::string, UnfinishedFiles> pack_files;
};

// Removes what a killed run left of the data folder `data` whose stored instances are `stored`, asking each
// writer where it leaves its unfinished files and in which exact form: what an interrupted snapshot restore
// left beside each instance's game folder (its old entries put back first); the temporary folders of exports
// recorded in the data folder; the copies of duplicates and imports recorded there
// (settle_unfinished_copies); the Java runtime's unpack and replaced folders; unfinished snapshot archives in
// each evolution folder (a folder they alone filled goes too); write_atomic's temporary files at the data
// folder's top and those and download part files (".<uuid>.part") at any depth of the folders only the
// launcher writes in it (cache, downloads, java, meta, skins, evolution and the unfinished-work records); the
// records' temporary files at the top of an instance folder no stored instance uses; and such folders that
// hold nothing but the start skeleton. Start-up runs it while the instance store is being opened, so before
// any command of an instance and beside the others: with `changed_before`, only what last changed before it
// is removed, so nothing those commands write is touched. Answers the sweep of the stored game folders
// (started at `changed_before`, or now). The work grows with the instances, never with their square, and
// touches no stored game folder. Links are never followed and only these exact forms in these exact folders
// are removed, so a user's file is never removed; never throws.
GameFolderSweep remove_crash_leftovers(const std::filesystem::path& data,
                                       const std::vector<instance::MinecraftInstance>& stored,
                                       const std::optional<std::timespec>& changed_before);
// The same for the open state's data folder and stored instances, with nothing else running.
GameFolderSweep remove_crash_leftovers(const AppState& state);

// The sweep of each game folder of a GameFolderSweep, done exactly once before anything else works on that
// folder (GameDirPreparation: at the first lock_game_dir of it, or from run()): the atomic writes of the
// records at its top (tolvar_*.json, options.txt, servers.dat), the content writers' staged and atomic files
// in its content folders (a world's data packs included), unfinished world backups of its worlds in backups
// (an emptied folder goes too) and, for a pack's own instance, the pack's staged files; each only when it
// last changed before the run started. Made before the store opens; `stop` ends the sweep early.
class GameFolderSweeper {
 public:
  GameFolderSweeper(GameFolderSweep sweep, std::stop_token stop = {});
  // Sweeps every folder not swept yet, in order, and logs what went. Never throws.
  void run();

 private:
  std::shared_ptr<std::atomic<std::size_t>> removed_;
  std::stop_token stop_;
  GameDirPreparation held_;
};

// GameFolderSweeper of `sweep`, run at once.
void sweep_game_folders(const GameFolderSweep& sweep, std::stop_token stop = {});

// Runs the setup steps in order and answers the built state, which the host then hands to its dispatcher.
std::unique_ptr<AppState> setup_hook(SetupEnv env);

}  // namespace tolvar
