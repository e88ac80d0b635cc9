// The key order of the records the launcher stores, as other tools and older copies read them.
#pragma once

#include <string>
#include <vector>

#include "util/json.hpp"

namespace tolvar::test {

// One instance of instances.json.
inline const std::vector<std::string> kInstanceRecordKeys = {"id",
                                                             "name",
                                                             "minecraft_version",
                                                             "loader",
                                                             "loader_version",
                                                             "game_dir",
                                                             "java_path",
                                                             "java_args",
                                                             "memory_mb",
                                                             "window_width",
                                                             "window_height",
                                                             "icon",
                                                             "created_at",
                                                             "last_played",
                                                             "total_playtime_secs",
                                                             "imported",
                                                             "modpack_source",
                                                             "modpack_project_id",
                                                             "modpack_version_id",
                                                             "auto_update_content",
                                                             "group",
                                                             "notes",
                                                             "pre_launch_command",
                                                             "post_exit_command",
                                                             "favorite"};

// The keys of a JSON object in their stored order.
inline std::vector<std::string> keys_of(const Json& object) {
  // A vector keeps the sequence, so comparing it with kInstanceRecordKeys by == fails on a swapped
  // pair as well as on a missing or extra key: "name", "id" does not equal "id", "name". An empty
  // object gives an empty vector.
  std::vector<std::string> out;
  // An explicit iterator is used because the name is reached through its key(). The order is the
  // one the Json type iterates in, so the result shows the stored order only as far as that type
  // preserves it. Only the top level is visited: {"id": 1, "group": {"a": 2}} gives "id" and
  // "group", without "a".
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace tolvar::test
