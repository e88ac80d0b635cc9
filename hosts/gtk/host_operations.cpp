/*
 * Carries out what a page asks of the window host, once the grant table allows it for the caller's
 * label and site. run_host_operation cuts the operation text into an area and a command, and the
 * area's branch builds a CallAnswer whose text is JSON for results and refusals alike. Operations
 * answer before the call returns, except a file dialog, which takes the reply with it and answers
 * from its response signal. A command that no branch handles ends in the same refusal text as one
 * that was not granted.
 */
#include "host_operations.hpp"

#include <map>

#include "app/host_grants.hpp"
#include "platform/os_info.hpp"
#include "system_open.hpp"
#include "window_ops.hpp"

namespace tolvar {

namespace {

CallAnswer value(const Json& v) {
  return CallAnswer{true, json::dump_compact(v)};
}
CallAnswer refused(const std::string& text) {
  return CallAnswer{false, json::dump_compact(Json(text))};
}

// Nothing comes back when `object` is no JSON object or the field is absent or not a text, so page
// input can be passed in before its shape is checked.
std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  const Json* v = object.is_object() ? json::optional_field(object, key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Only a JSON true counts: the text "true" and the number 1 both read as false.
bool flag(const Json& object, std::string_view key) {
  const Json* v = object.is_object() ? json::optional_field(object, key) : nullptr;
  return v && v->is_boolean() && v->get<bool>();
}

// Adds the dialog's extension filters; patterns match either case, as users name files.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  const Json* filters = options.is_object() ? json::optional_field(options, "filters") : nullptr;
  if (!filters || !filters->is_array()) return;
  for (const auto& f : *filters) {
    const auto name = optional_text(f, "name");
    const Json* extensions = f.is_object() ? json::optional_field(f, "extensions") : nullptr;
    // An entry without a list of extensions is skipped whole, while a missing name only leaves the
    // filter's label empty.
    if (!extensions || !extensions->is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name ? name->c_str() : "");
    for (const auto& ext : *extensions) {
      if (!ext.is_string()) continue;
      std::string pattern = "*.";
      for (char c : ext.get<std::string>()) {
        const char lower = static_cast<char>(g_ascii_tolower(c));
        const char upper = static_cast<char>(g_ascii_toupper(c));
        // A character with two cases becomes a bracket pair and any other stays as it is: "png"
        // gives "*.[pP][nN][gG]" and "7z" gives "*.7[zZ]".
        pattern += lower == upper ? std::string(1, c) : std::string("[") + lower + upper + "]";
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing folder is simply opened. For a save, "/home/u/notes.txt" opens "/home/u" if that
// folder exists and proposes "notes.txt" in either case, as the file itself need not exist yet.
// For an open dialog, a path that does not exist is ignored.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

void run_dialog(GtkWindow* parent, const Json& args, bool save,
                std::function<void(const CallAnswer&)> reply) {
  const Json options = args.is_object() && args.contains("options") ? args["options"] : Json::object();
  // A save dialog ignores the `directory` option, which leaves exactly three kinds of dialog
  // below.
  const bool directory = !save && flag(options, "directory");
  const auto title = optional_text(options, "title");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title ? title->c_str()
                                                                   : (save        ? "Save"
                                                                      : directory ? "Choose a folder"
                                                                                  : "Choose a file"),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, options);
  apply_default_path(chooser, optional_text(options, "defaultPath").value_or(""), save);

  // The dialog is answered after this function has returned, and a C signal handler can carry only
  // a pointer, so the reply moves to the heap and the response handler deletes it.
  auto* pending = new std::function<void(const CallAnswer&)>(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* answer = static_cast<std::function<void(const CallAnswer&)>*>(data);
                     // Stays null when the user cancels or closes the dialog, so the page gets a
                     // successful answer of null and not a refusal.
                     Json chosen = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         chosen = std::string(file);
                         g_free(file);
                       }
                     }
                     (*answer)(value(chosen));
                     delete answer;
                     // Drops the reference that gtk_file_chooser_native_new gave us; no parent
                     // widget owns a native dialog.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

CallAnswer shell_open(const Json& args, const HostOperationsEnv& env) {
  const auto target = optional_text(args, "path");
  if (!target) return refused("shell open needs a `path` text");
  // Without a roots function the check runs against empty roots.
  const auto checked = check_shell_open(*target, env.roots ? env.roots() : LocalAccessRoots{});
  if (!checked)
    return refused("Refused to open " + *target + ": only web and mail addresses and the launcher's folders");
  std::string uri = checked->value;
  if (checked->kind == ShellTarget::Kind::folder) {
    gchar* file_uri = g_filename_to_uri(checked->value.c_str(), nullptr, nullptr);
    if (!file_uri) return refused("cannot address " + checked->value);
    uri = file_uri;
    g_free(file_uri);
  }
  const std::string error = open_with_system(uri);
  return error.empty() ? value(nullptr) : refused(error);
}

// An unknown command gives nullopt, which leaves the refusal to the caller.
std::optional<CallAnswer> window_operation(std::string_view command, GtkWindow* window) {
  using Op = std::function<Json(GtkWindow*)>;
  // Built once, on first use. The keys view string literals, so they stay valid for the whole run.
  // Actions without a result use the comma operator to answer null after the call.
  static const std::map<std::string_view, Op> ops = {
      {"minimize", [](GtkWindow* w) { return window_minimize(w), Json(nullptr); }},
      {"unminimize", [](GtkWindow* w) { return window_unminimize(w), Json(nullptr); }},
      {"toggle_maximize", [](GtkWindow* w) { return window_toggle_maximize(w), Json(nullptr); }},
      {"internal_toggle_maximize", [](GtkWindow* w) { return window_toggle_maximize(w), Json(nullptr); }},
      {"close", [](GtkWindow* w) { return window_request_close(w), Json(nullptr); }},
      {"set_focus", [](GtkWindow* w) { return window_set_focus(w), Json(nullptr); }},
      {"start_dragging", [](GtkWindow* w) { return window_start_dragging(w), Json(nullptr); }},
      {"is_maximized", [](GtkWindow* w) { return Json(window_is_maximized(w)); }},
      {"is_minimized", [](GtkWindow* w) { return Json(window_is_minimized(w)); }},
      {"is_focused", [](GtkWindow* w) { return Json(window_is_focused(w)); }},
  };
  auto it = ops.find(command);
  if (it == ops.end()) return std::nullopt;
  return value(it->second(window));
}

}  // namespace

void run_host_operation(const std::string& operation, const Json& args, const ViewEntry& caller,
                        const HostOperationsEnv& env, std::function<void(const CallAnswer&)> reply) {
  if (!host_operation_granted(operation, caller.label, caller.app_site)) {
    reply(refused(host_operation_refusal(operation)));
    return;
  }
  const auto bar = operation.find('|');
  // 7 is the length of "plugin:". In "plugin:window|close" the bar is at 13, so the area is the 6
  // characters from 7, "window", and the command is "close". The cut counts on that shape, so it
  // comes after the grant check.
  const std::string area = operation.substr(7, bar - 7);
  const std::string command = operation.substr(bar + 1);
  if (area == "window") {
    if (auto answer = window_operation(command, caller.window)) return reply(*answer);
  } else if (area == "dialog") {
    // Any command but "save" opens the choosing dialog. The reply is moved away here, so this
    // branch must return and not reach the refusal at the end.
    return run_dialog(caller.window, args, command == "save", std::move(reply));
  } else if (area == "shell") {
    return reply(shell_open(args, env));
  } else if (area == "app") {
    return reply(value(command == "version" ? env.context->version : env.context->product_name));
  } else if (area == "process") {
    if (command == "exit" && env.exit_app) {
      const Json* code = args.is_object() ? json::optional_field(args, "code") : nullptr;
      // Only a whole number is used as the exit code: {"code": 3} ends with 3, while "3" or no
      // code ends with 0. The page is answered only if exit_app returns.
      env.exit_app(code && code->is_number_integer() ? code->get<int>() : 0);
      return reply(value(nullptr));
    }
    // A restart that comes back at all has failed, so its text goes out as a refusal.
    if (command == "restart" && env.restart_app) return reply(refused(env.restart_app()));
  } else if (area == "os") {
    const OsFacts facts = os_facts();
    return reply(value(command == "platform"  ? facts.platform
                       : command == "version" ? facts.version
                                              : facts.arch));
  }
  // Also reached for exit and restart when their callbacks are not set, so the page still gets its
  // one answer.
  reply(refused(host_operation_refusal(operation)));
}

}  // namespace tolvar
