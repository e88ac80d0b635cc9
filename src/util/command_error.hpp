// The one error record every command answers a failure with, its JSON form and the conversions from file,
// JSON and HTTP failures. Thrown inside the core and caught once per boundary.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/json.hpp"

namespace tolvar {

struct HttpError;

// What went wrong, for the code that decides what to do next (retry, fall back, stay quiet). Never shown to
// the pages: decisions read the kind, the texts are for people.
enum class ErrorKind : std::uint8_t {
  other,
  cancelled,        // the user or the caller stopped the work
  network,          // no connection, or the transfer broke off
  timeout,          // a time limit ran out
  http_status,      // the server answered with an error status (CommandError::http_status holds it)
  file,             // a file-system operation failed
  parse,            // data (JSON, NBT, archives, replies) could not be read
  not_found,        // the thing asked for does not exist
  offline,          // the launcher is in offline mode
  invalid_input,    // the request itself cannot be served (bad name, bad value)
  unsupported,      // this build, platform or version cannot do it
  digest_mismatch,  // a download arrived but does not match its checksum
  conflict,         // the current state forbids it (already running, not running)
  auth,             // a sign-in was refused or is missing
};

std::string_view error_kind_name(ErrorKind kind);

class CommandError : public std::exception {
 public:
  CommandError(std::string message, std::string technical, bool retryable = false)
      : message(std::move(message)), technical(std::move(technical)), retryable(retryable) {}
  CommandError(ErrorKind kind, std::string message, std::string technical, bool retryable = false)
      : message(std::move(message)), technical(std::move(technical)), retryable(retryable), kind(kind) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
  std::string technical;
  bool retryable = false;
  ErrorKind kind = ErrorKind::other;
  std::optional<long> http_status;  // set with ErrorKind::http_status
};

CommandError make_command_error(std::string_view message, std::string_view technical);
CommandError make_command_error(ErrorKind kind, std::string_view message, std::string_view technical);
CommandError make_command_error_owned(std::string_view message, std::string&& technical);
CommandError make_command_error_owned(ErrorKind kind, std::string_view message, std::string&& technical);
// A reply's error status: kind http_status with the status number kept for decisions.
CommandError http_status_error(long status, std::string message, std::string technical,
                               bool retryable = false);

// Kinds: error_from_io → file, error_from_json → parse, error_from_http → timeout, network, http_status,
// offline (the offline_error itself) or cancelled by the failure's kind, not_found_error → not_found,
// offline_error → offline.
// "A file operation failed." with the system's text and " (os error N)" for OS-reported errors, nothing more;
// the path or `context` goes to the log line these write.
CommandError error_from_io(const std::filesystem::filesystem_error& error);
CommandError error_from_io(const std::error_code& code, std::string_view context = {});
// "Received unexpected data." with the reader's description and " at line L column C" when positioned.
CommandError error_from_json(const JsonError& error);
CommandError error_from_json(const nlohmann::json::exception& error);
CommandError error_from_http(const HttpError& error);

// "<Thing> could not be found." / "404: <Thing>"; `thing` is written as the sentence starts it ("This
// instance").
CommandError not_found_error(std::string_view thing);
// "You're offline. Connect to the internet to use this feature." / "network request attempted while offline"
CommandError offline_error();

// One line about a caught failure, for the log: a CommandError's kind, message and technical text, a
// JsonError without document text, else what(). The current exception's form is for catch (...) blocks.
std::string describe_failure(const std::exception& error);
std::string describe_current_failure();

// The JSON object {message, retryable, technical} (keys sorted by name); kind and status stay inside.
Json serialize_command_error(const CommandError& error);

// The reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace tolvar
