// The setup hook: the system's own start-up work, run once by the window host on its main thread when the
// event loop has started and before any command is answered. The instance store is read, and what a killed
// run left is removed, on a thread of the state beside the first commands; the store holds every command of
// an instance until both are done. Fatal failures are thrown as StartupError; the
// host writes the text to standard error and exits with kExitFatal.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "app/app_state.hpp"
#include "app/deep_links.hpp"
#include "app/event_bus.hpp"
#include "app/window_policy.hpp"
#include "base/process_flags.hpp"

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
};

// Removes what a killed run left of the data folder `data` whose stored instances are `stored`: what an
// interrupted snapshot restore left beside each instance's game folder (its old entries put back first);
// write_atomic's temporary files and download part files (".<uuid>.part") at any depth of the data folder
// (the instances folder and its folders only at their top); unfinished snapshot archives in each evolution
// folder (the writer names its own; a folder they alone filled goes too); the temporary folders of exports
// recorded in the data folder; the Java runtime's unpack and replaced folders ("java/.unpack-<uuid>",
// "java/.old-<uuid>"); and instance folders claimed but never stored that hold nothing but the start
// skeleton. Start-up runs it while the instance store is being opened, so before any command of an instance
// and beside the others: with `changed_before`, only what last changed before it is removed, so nothing those
// commands write is touched. Answers the sweep of the stored game folders (started at `changed_before`, or
// now). The work grows with the instances, never with their square, and touches no stored game folder. Links
// are never followed and only these exact name forms are removed, so a user's file is never removed; never
// throws.
GameFolderSweep remove_crash_leftovers(const std::filesystem::path& data,
                                       const std::vector<instance::MinecraftInstance>& stored,
                                       const std::optional<std::timespec>& changed_before);
// The same for the open state's data folder and stored instances, with nothing else running.
GameFolderSweep remove_crash_leftovers(const AppState& state);

// The same leftover files at any depth of each game folder of `sweep` (a world entered only for its
// datapacks), and unfinished world backups in its backups folder (an emptied folder goes too), each only when
// it last changed before the run started; ends early once `stop` is requested. Never throws.
void sweep_game_folders(const GameFolderSweep& sweep, std::stop_token stop = {});

// Runs the setup steps in order and answers the built state, which the host then hands to its dispatcher.
std::unique_ptr<AppState> setup_hook(SetupEnv env);

}  // namespace tolvar
