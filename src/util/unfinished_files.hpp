// Where a writer leaves its unfinished files when a run is killed, as the writer itself answers it: start-up
// asks each writer and removes only those, and nothing removes files by a name pattern anywhere else.
// A plain value; the tests may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tolvar {

struct UnfinishedFiles {
  // Regular files directly in this folder (never through a link)...
  std::filesystem::path folder;
  // ...whose names are exactly the writer's form.
  std::function<bool(std::string_view file_name)> is_unfinished;
  // The folders below `folder` the writer also writes into, by their path relative to it ("/"-separated);
  // none when empty. Links are never entered.
  std::function<bool(const std::string& relative_folder)> also_below = {};
  // `folder` goes too when those files were all it held (the writer made it for them).
  bool folder_made_for_them = false;
};

}  // namespace tolvar
