// Sharing an instance's last log and crash report on the public paste service: redaction of tokens and the
// user's folder, the size limits, the upload and its reply. share_instance_log runs on its command task and
// blocks on the uploads; the rest are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/crash/crash_context.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"

namespace tolvar::crash {

inline constexpr std::size_t kSharedLineLimit = 20000;
inline constexpr std::size_t kSharedByteLimit = 9437184;

// Every secret replaced by "[token removed]", then JWT-shaped texts, then the user's folder (at least 4
// bytes) by "~" and "\Users\<name>\" / "/home/<name>/" by their "~" forms.
std::string redact_log(std::string text, const std::vector<std::string>& secrets,
                       const std::optional<std::string>& user_folder);
// The last 20,000 lines joined by "\n", then at most the last 9 MiB starting on a character.
std::string limit_shared_text(std::string_view text);
// USERPROFILE when set and not empty, else HOME; none when neither is usable.
std::optional<std::string> read_user_folder();

// The four {key, label, value} rows sent with each upload.
Json upload_metadata(const instance::MinecraftInstance& instance);
// POST <base>/1/log; answers the link of the paste or throws CommandError.
std::string upload_log(const HttpClient& client, std::string_view base, const std::string& text,
                       const Json& metadata);

// {log_url, crash_report_url}.
Json share_instance_log(CrashContext& ctx, std::string_view instance_id);

}  // namespace tolvar::crash
