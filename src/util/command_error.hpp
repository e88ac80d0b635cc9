// The one error record every command answers a failure with, its JSON form and the conversions from file,
// JSON and HTTP failures. Thrown inside the core and caught once per boundary.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/json.hpp"

namespace tolvar {

struct HttpError;

class CommandError : public std::exception {
 public:
  CommandError(std::string message, std::string technical, bool retryable = false)
      : message(std::move(message)), technical(std::move(technical)), retryable(retryable) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
  std::string technical;
  bool retryable = false;
};

CommandError make_command_error(std::string_view message, std::string_view technical);
CommandError make_command_error_owned(std::string_view message, std::string&& technical);

// "A file operation failed." with the system's text and " (os error N)" for OS-reported errors.
CommandError error_from_io(const std::filesystem::filesystem_error& error);
CommandError error_from_io(const std::error_code& code, std::string_view context = {});
// "Received unexpected data." with the reader's description and " at line L column C" when positioned.
CommandError error_from_json(const JsonError& error);
CommandError error_from_json(const nlohmann::json::exception& error);
CommandError error_from_http(const HttpError& error);

// "<Thing> could not be found." / "404: <Thing>"; `thing` is written as the sentence starts it ("This instance").
CommandError not_found_error(std::string_view thing);
// "You're offline. Connect to the internet to use this feature." / "network request attempted while offline"
CommandError offline_error();

// The JSON object {message, retryable, technical} (keys sorted by name).
Json serialize_command_error(const CommandError& error);

// The reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace tolvar
