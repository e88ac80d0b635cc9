// Runs of the devhost that the kill hook ends with SIGKILL right after a chosen call.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/devhost_process.hpp"

namespace tolvar::test {

// The environment that makes a devhost kill itself right after the `nth` call `kill_after` names;
// `full_paths`: the hook is told each call's whole path.
inline std::vector<std::string> kill_env(const std::string& kill_after, int nth, bool full_paths = false) {
  std::vector<std::string> env{std::string("LD_PRELOAD=") + TOLVAR_KILL_HOOK,
                               "TOLVAR_KILL_AFTER=" + kill_after, "TOLVAR_KILL_AT=" + std::to_string(nth)};
  if (full_paths) env.push_back("TOLVAR_KILL_FULL_PATHS=1");
  return env;
}

// Sends `cmd`: true when the devhost died of SIGKILL instead of answering; false when it answered, which
// then must be a success (the run has fewer such calls).
inline bool killed_before_answering(DevhostProcess& host, const std::string& cmd, const Json& args,
                                    const std::string& label) {
  const Json reply = host.invoke(cmd, args);
  if (reply["error"] != "transport failure") {
    EXPECT_EQ(reply["ok"], true) << label << ": " << reply.dump();
    return false;
  }
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(host.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED) << label;
  return true;
}

}  // namespace tolvar::test
