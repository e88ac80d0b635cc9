#include "util/command_error.hpp"

#include <cstring>

#include "util/http_client.hpp"

namespace tolvar {

CommandError make_command_error(std::string_view message, std::string_view technical) {
  return CommandError(std::string(message), std::string(technical), false);
}

CommandError make_command_error_owned(std::string_view message, std::string&& technical) {
  return CommandError(std::string(message), std::move(technical), false);
}

namespace {

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return std::string(std::strerror(code.value())) + " (os error " + std::to_string(code.value()) + ")";
  }
  return code.message();
}

}  // namespace

CommandError error_from_io(const std::filesystem::filesystem_error& error) {
  std::string technical = os_error_text(error.code());
  if (!error.path1().empty()) technical += ": " + error.path1().string();
  return CommandError("A file operation failed.", std::move(technical), false);
}

CommandError error_from_io(const std::error_code& code, std::string_view context) {
  std::string technical = os_error_text(code);
  if (!context.empty()) technical += ": " + std::string(context);
  return CommandError("A file operation failed.", std::move(technical), false);
}

CommandError error_from_json(const JsonError& error) {
  std::string technical = error.description();
  if (error.line() != 0) {
    technical += " at line " + std::to_string(error.line()) + " column " + std::to_string(error.column());
  }
  return CommandError("Received unexpected data.", std::move(technical), false);
}

CommandError error_from_json(const nlohmann::json::exception& error) {
  return CommandError("Received unexpected data.", error.what(), false);
}

CommandError error_from_http(const HttpError& error) {
  switch (error.kind) {
    case HttpErrorKind::timeout:
      return CommandError("The request timed out.", error.text, true);
    case HttpErrorKind::connect:
      return CommandError("Couldn't reach the server. Check your connection.", error.text, true);
    case HttpErrorKind::status:
      return CommandError("The server returned an error (" + std::to_string(error.status) + " " +
                              std::string(http_reason_phrase(error.status)) + ").",
                          error.text, false);
    case HttpErrorKind::other:
    default:
      return CommandError("A network error occurred.", error.text, true);
  }
}

CommandError not_found_error(std::string_view thing) {
  return CommandError(std::string(thing) + " could not be found.", "404: " + std::string(thing), false);
}

CommandError offline_error() {
  return CommandError("You're offline. Connect to the internet to use this feature.",
                      "network request attempted while offline", false);
}

Json serialize_command_error(const CommandError& error) {
  Json out = Json::object();
  out["message"] = error.message;
  out["retryable"] = error.retryable;
  out["technical"] = error.technical;
  return out;
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace tolvar
