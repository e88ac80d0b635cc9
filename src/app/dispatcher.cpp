/*
 * Looks a command up by name, runs its body and turns the result or the exception into a
 * CallAnswer of JSON text. dispatch_command() queues that work on the pool, answer_here() does it
 * at once, and both go through run(). envelope() then wraps the answer for sending.
 */
#include "app/dispatcher.hpp"

#include "app/app_state.hpp"

#include <filesystem>

#include "util/command_error.hpp"
#include "util/http_client.hpp"
#include "util/json_text.hpp"
#include "util/thread_pool.hpp"

namespace tolvar {

std::string Dispatcher::not_found_rejection(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool Dispatcher::dispatch_command(Call&& call) {
  const CommandBody* body = table_.find(call.name);
  if (!body) return false;
  // The call is moved only after the lookup succeeded, so a refused one is still whole for the
  // host to reject. The task holds pointers to the body and the state, which must both live until
  // it has run.
  pool_.submit([body, state = state_, call = std::move(call)]() mutable {
    CallAnswer answer = run(*body, state, call.name, call.args);
    if (call.reply) call.reply(std::move(answer));
  });
  return true;
}

std::optional<CallAnswer> Dispatcher::answer_here(const std::string& name, const Json& args) const {
  const CommandBody* body = table_.find(name);
  if (!body) return std::nullopt;
  return run(*body, state_, name, args);
}

CallAnswer Dispatcher::run(const CommandBody& body, AppState* state, const std::string& name,
                           const Json& args) {
  auto fail = [](const CommandError& e) {
    return CallAnswer{false, json::dump_compact(serialize_command_error(e))};
  };
  if (!state) {
    return CallAnswer{false,
                      json::dump_compact(Json("state not managed for field `state` on command `" + name +
                                              "`. You must call `.manage()` before using this command"))};
  }
  // Handlers are tried in order: std::exception comes last, or it would take the filesystem and
  // JSON errors before their own conversions.
  try {
    Args reader(name, args);
    Json result = body(*state, reader);
    if (auto text = json::rendered_text(result)) return CallAnswer{true, std::move(*text)};
    return CallAnswer{true, json::dump_compact(result)};
  } catch (const CallRejected& e) {
    return CallAnswer{false, json::dump_compact(Json(e.what()))};
  } catch (const CommandError& e) {
    return fail(e);
  } catch (const std::filesystem::filesystem_error& e) {
    return fail(error_from_io(e));
  } catch (const JsonError& e) {
    return fail(error_from_json(e));
  } catch (const nlohmann::json::exception& e) {
    return fail(error_from_json(e));
  } catch (const HttpError& e) {
    return fail(error_from_http(e));
  } catch (const std::exception& e) {
    return fail(make_command_error("Something went wrong.", e.what()));
  }
}

std::string envelope(const CallAnswer& answer) {
  // The text is pasted in unescaped because it is already JSON: ok with "5" gives
  // {"ok":true,"value":5}.
  return answer.ok ? "{\"ok\":true,\"value\":" + answer.json + "}"
                   : "{\"ok\":false,\"error\":" + answer.json + "}";
}

}  // namespace tolvar
