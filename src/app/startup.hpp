// The setup hook: the system's own start-up work, run once by the window host on its main thread when the
// event loop has started and before any command is answered. Fatal failures are thrown as StartupError; the
// host writes the text to standard error and exits with kExitFatal.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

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

// Removes what a killed run left in the data folder: what an interrupted snapshot restore left beside each
// instance's game folder (its old entries put back first); write_atomic's temporary files and download part
// files (".<uuid>.part") at any depth of the data folder and of each stored instance's game folder (a world
// is entered only for its datapacks); world-backup part files in each game folder's backups; the Java
// runtime's unpack and replaced folders ("java/.unpack-<uuid>", "java/.old-<uuid>"); and instance folders
// claimed but never stored that hold nothing but the start skeleton. Links are never followed and only these
// exact name forms are removed, so a user's file is never removed; never throws.
void remove_crash_leftovers(const AppState& state);

// Runs the setup steps in order and answers the built state, which the host then hands to its dispatcher.
std::unique_ptr<AppState> setup_hook(SetupEnv env);

}  // namespace tolvar
