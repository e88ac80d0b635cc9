/*
 * Builds CommandError values out of file, JSON and HTTP failures and turns caught failures back
 * into text. Each converter picks a kind, a sentence for people and a technical detail, and
 * settles whether the error is marked retryable; among them only error_from_http ever sets that
 * mark. describe_failure goes the other way, from an exception to one log line, with
 * error_kind_name supplying its prefix. No state is kept between calls, but the file conversions
 * also write a log line.
 */
#include "util/command_error.hpp"

#include <cstring>

#include "util/http_client.hpp"
#include "util/log.hpp"

namespace tolvar {

// The names are string literals, so the returned view stays valid for good. A new ErrorKind needs
// its case here, or describe_failure logs it as "other".
std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::other:
      return "other";
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::network:
      return "network";
    case ErrorKind::timeout:
      return "timeout";
    case ErrorKind::http_status:
      return "http_status";
    case ErrorKind::file:
      return "file";
    case ErrorKind::parse:
      return "parse";
    case ErrorKind::not_found:
      return "not_found";
    case ErrorKind::offline:
      return "offline";
    case ErrorKind::invalid_input:
      return "invalid_input";
    case ErrorKind::unsupported:
      return "unsupported";
    case ErrorKind::digest_mismatch:
      return "digest_mismatch";
    case ErrorKind::conflict:
      return "conflict";
    case ErrorKind::auth:
      return "auth";
  }
  // Stands after the switch instead of in a `default`, so a compiler can still warn about an
  // enumerator without a case.
  return "other";
}

// Leaves the kind at ErrorKind::other, so code that decides by kind learns nothing from such an
// error; the overload below names one.
CommandError make_command_error(std::string_view message, std::string_view technical) {
  return CommandError(std::string(message), std::string(technical), false);
}

CommandError make_command_error(ErrorKind kind, std::string_view message, std::string_view technical) {
  return CommandError(kind, std::string(message), std::string(technical), false);
}

// Moves `technical` into the error instead of copying it, so the caller must not rely on that
// string's content afterwards.
CommandError make_command_error_owned(std::string_view message, std::string&& technical) {
  return CommandError(std::string(message), std::move(technical), false);
}

CommandError make_command_error_owned(ErrorKind kind, std::string_view message, std::string&& technical) {
  return CommandError(kind, std::string(message), std::move(technical), false);
}

CommandError http_status_error(long status, std::string message, std::string technical, bool retryable) {
  CommandError error(ErrorKind::http_status, std::move(message), std::move(technical), retryable);
  // The constructors take no status, so it is filled in afterwards; this keeps the number together
  // with the http_status kind.
  error.http_status = status;
  return error;
}

namespace {

std::string os_error_text(const std::error_code& code) {
  // Only in these two categories is the value an errno number that strerror can read; another
  // category has to explain its own numbers. ENOENT (2) becomes "No such file or directory (os
  // error 2)".
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return std::string(std::strerror(code.value())) + " (os error " + std::to_string(code.value()) + ")";
  }
  return code.message();
}

}  // namespace

// The technical text is the system's text alone; where it happened goes to the log only.
CommandError error_from_io(const std::filesystem::filesystem_error& error) {
  std::string technical = os_error_text(error.code());
  // Logged before `technical` is moved into the error below, since its content is unspecified
  // after the move.
  log::warn("io", technical + (error.path1().empty() ? "" : ": " + error.path1().string()));
  return CommandError(ErrorKind::file, "A file operation failed.", std::move(technical), false);
}

// An error_code names no path, so the caller gives the place as `context`; when that is empty, the
// log line holds the system's text alone.
CommandError error_from_io(const std::error_code& code, std::string_view context) {
  std::string technical = os_error_text(code);
  log::warn("io", technical + (context.empty() ? "" : ": " + std::string(context)));
  return CommandError(ErrorKind::file, "A file operation failed.", std::move(technical), false);
}

CommandError error_from_json(const JsonError& error) {
  std::string technical = error.description();
  if (error.line() != 0) {
    technical += " at line " + std::to_string(error.line()) + " column " + std::to_string(error.column());
  }
  return CommandError(ErrorKind::parse, "Received unexpected data.", std::move(technical), false);
}

CommandError error_from_json(const nlohmann::json::exception& error) {
  return CommandError(ErrorKind::parse, "Received unexpected data.", error.what(), false);
}

CommandError error_from_http(const HttpError& error) {
  switch (error.kind) {
    case HttpErrorKind::timeout:
      return CommandError(ErrorKind::timeout, "The request timed out.", error.text, true);
    case HttpErrorKind::connect:
      return CommandError(ErrorKind::network, "Couldn't reach the server. Check your connection.", error.text,
                          true);
    case HttpErrorKind::status:
      // Takes the default `retryable` of false whatever the status, so a retry by status has to
      // read http_status. A 404 reads "The server returned an error (404 Not Found)."
      return http_status_error(error.status,
                               "The server returned an error (" + std::to_string(error.status) + " " +
                                   std::string(http_reason_phrase(error.status)) + ").",
                               error.text);
    case HttpErrorKind::offline:
      // The failure's own text is left out, so being offline reads the same here as from a direct
      // call of offline_error.
      return offline_error();
    case HttpErrorKind::cancelled:
      // The same words as any broken transfer; only the code that stopped it needs to know.
      return CommandError(ErrorKind::cancelled, "A network error occurred.", error.text, true);
    case HttpErrorKind::other:
    // `default` shares this branch so that a value outside the enumerators still yields an error.
    default:
      return CommandError(ErrorKind::network, "A network error occurred.", error.text, true);
  }
}

CommandError not_found_error(std::string_view thing) {
  return CommandError(ErrorKind::not_found, std::string(thing) + " could not be found.",
                      "404: " + std::string(thing), false);
}

CommandError offline_error() {
  return CommandError(ErrorKind::offline, "You're offline. Connect to the internet to use this feature.",
                      "network request attempted while offline", false);
}

// Tries the known types first and falls back to what(). The casts work on pointers, so a type that
// does not match gives null instead of throwing std::bad_cast.
std::string describe_failure(const std::exception& error) {
  // A reader's description may quote the document (a token in a wrong-typed field), so logs get the place
  // only.
  if (const auto* json = dynamic_cast<const JsonError*>(&error)) return json->describe_without_values();
  const auto* command = dynamic_cast<const CommandError*>(&error);
  if (!command) return error.what();
  std::string text;
  // The kind `other` tells a reader nothing, so it gets no prefix. A file error reads "file: A
  // file operation failed. (No such file or directory (os error 2))".
  if (command->kind != ErrorKind::other) text = std::string(error_kind_name(command->kind)) + ": ";
  text += command->message;
  if (!command->technical.empty()) text += " (" + command->technical + ")";
  return text;
}

std::string describe_current_failure() {
  try {
    // Rethrowing is how the exception's type is recovered for the handlers below. Outside a
    // handler current_exception() is null, and rethrowing null is undefined, so the test lets that
    // case fall through to "no failure".
    if (auto current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return describe_failure(e);
  } catch (...) {
    // A thrown value that does not derive from std::exception has no what() to ask.
    return "unknown failure";
  }
  return "no failure";
}

// The three keys are written each time, `technical` even when it is empty, so a reader can count
// on finding them.
Json serialize_command_error(const CommandError& error) {
  Json out = Json::object();
  out["message"] = error.message;
  out["retryable"] = error.retryable;
  out["technical"] = error.technical;
  return out;
}

// Gives back views of string literals, valid for good. A number without a case, such as 306 or
// 599, gets the placeholder, so error_from_http has words to put after any status.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

}  // namespace tolvar
