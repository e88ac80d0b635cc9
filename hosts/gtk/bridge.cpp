/*
 * Carries calls from the site's pages to native code and the answers back. A script message is
 * parsed in the signal handler and passed to handle(), which checks the sending view, then routes
 * the call by name to the host operations or to the dispatcher. Commands may finish on pool
 * threads, so each answer is posted to the main loop before it touches WebKit. A navigation policy
 * on the same views keeps them on the site's own addresses.
 */
#include "bridge.hpp"

#include "app_schemes.hpp"
#include "host_operations.hpp"
#include "main_loop.hpp"
#include "system_open.hpp"
#include "util/thread_pool.hpp"
#include "web_views.hpp"

namespace tolvar {

namespace {

// The signal detail in create_site_view() spells this name out again; the two must stay equal or
// no message arrives.
constexpr const char* kHandlerName = "tolvar";

// Signal data for one view, deleted together with it. The bridge pointer is not owned, so the
// Bridge has to outlive its views.
struct ViewLink {
  Bridge* bridge;
  WebKitWebView* view;
};

// The text is dumped as a JSON string first, so quotes or line breaks in an exception message
// cannot break the envelope.
std::string rejection(const std::string& text) {
  return envelope(CallAnswer{false, json::dump_compact(Json(text))});
}

// The answer goes back on the main thread, whichever thread produced it. The last holder may be a pool
// thread (the command's answer callback outlives the main-loop job that sent the reply), so the WebKit and
// JavaScriptCore references are dropped on the main thread too.
class PendingReply {
 public:
  // Takes references of its own, because the signal's arguments are only sure to live until the
  // handler returns.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A copy would release the same references a second time; sharing goes through the shared_ptr
  // instead.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // The job captures the two raw pointers, not `this`, since the object is gone by the time it
  // runs.
  ~PendingReply() {
    post_to_main([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
    if (value) {
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, "unreadable reply from the window host");
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  // Shared because the answer callback is copied into jobs and commands; the references are
  // released when the last copy goes.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto answer = [pending](const std::string& text) {
    post_to_main([pending, text] { pending->send(text); });
  };
  Json message;
  try {
    gchar* text = jsc_value_to_json(value, 0);
    // A value that has no JSON form becomes null, which parses and is then rejected by handle()
    // for its missing `cmd`.
    const std::string json_text = text ? text : "null";
    g_free(text);
    message = json::parse_strict(json_text);
    // A page may send an object or its JSON text. The string {"cmd":"x"} comes out of the first
    // parse as a string and out of the second as the object.
    if (message.is_string()) message = json::parse_strict(message.get<std::string>());
  } catch (const std::exception& e) {
    answer(rejection(std::string("malformed bridge message: ") + e.what()));
    return TRUE;
  }
  link->bridge->handle(link->view, message, answer);
  return TRUE;
}

// Keeps a site view on the site: other addresses are refused, and web links the user follows open in the
// system browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  const auto [action, uri] = requested_navigation(decision, type);
  // Decisions without an address are left to WebKit's default handling.
  if (!uri) return FALSE;
  const std::string_view address = uri;
  // Only navigation inside the view is let through; a new-window request is ignored below, even
  // for a site address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(address) || address == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // The gesture test keeps a page's script from opening the system browser by itself.
  if (is_web_address(address) && webkit_navigation_action_is_user_gesture(action)) {
    const std::string error = open_with_system(std::string(address));
    if (!error.empty()) g_warning("cannot open %s: %s", uri, error.c_str());
  }
  return TRUE;
}

}  // namespace

// The dispatcher starts with a null state, so calls can be taken before set_state() supplies the
// real one.
Bridge::Bridge(const AppContext& context, const CommandTable& commands,
               std::function<LocalAccessRoots()> roots)
    : context_(context),
      commands_(commands),
      roots_(std::move(roots)),
      dispatcher_(std::make_unique<Dispatcher>(commands, nullptr, ThreadPool::shared())) {}

Bridge::~Bridge() = default;

// Swaps in a whole new dispatcher, as the state is given at construction. handle() reads the
// pointer without a lock on the main thread, so call this there too.
void Bridge::set_state(AppState* state) {
  dispatcher_ = std::make_unique<Dispatcher>(commands_, state, ThreadPool::shared());
}

// Builds a view whose content manager already has the message handler when the view is created.
// The view is not entered in web_views() here; until the caller does that, handle() rejects its
// messages. The result still carries GTK's floating reference, which the container that takes it
// will claim.
WebKitWebView* Bridge::create_site_view(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  auto* link = new ViewLink{this, view};
  g_object_set_data_full(G_OBJECT(view), "tolvar-bridge", link,
                         [](gpointer p) { delete static_cast<ViewLink*>(p); });
  g_signal_connect(content, "script-message-with-reply-received::tolvar", G_CALLBACK(on_script_message),
                   link);
  // The view holds its own reference to the content manager.
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

void Bridge::handle(WebKitWebView* view, const Json& message, std::function<void(const std::string&)> reply) {
  // Checked on each message, not once per view: the view must be registered as a site view and its
  // current address must still be on the site.
  const ViewEntry* entry = web_views().find(view);
  const char* uri = webkit_web_view_get_uri(view);
  if (!entry || !entry->app_site || !uri || !is_app_uri(uri)) {
    reply(rejection("the native bridge answers only pages of the launcher"));
    return;
  }
  const Json* cmd = message.is_object() ? json::optional_field(message, "cmd") : nullptr;
  if (!cmd || !cmd->is_string()) {
    reply(rejection("malformed bridge message: missing field `cmd`"));
    return;
  }
  const std::string name = cmd->get<std::string>();
  Json args = Json::object();
  // Without `args` the command gets an empty object, so it need not handle a missing value.
  if (const Json* given = json::optional_field(message, "args")) {
    if (!given->is_object()) {
      reply(rejection("malformed bridge message: `args` must be an object"));
      return;
    }
    args = *given;
  }

  // Names with this prefix never reach the dispatcher. The exit and restart callbacks are read at
  // this moment and are empty until set_process_control() has run.
  if (name.rfind("plugin:", 0) == 0) {
    run_host_operation(name, args, *entry, HostOperationsEnv{&context_, roots_, exit_app_, restart_app_},
                       [reply](const CallAnswer& answer) { reply(envelope(answer)); });
    return;
  }
  // The name is copied, not moved, because the rejection for an unknown command still needs it.
  Call call{name, std::move(args), [reply](CallAnswer answer) { reply(envelope(answer)); }};
  if (!dispatcher_->dispatch_command(std::move(call)))
    reply(rejection(Dispatcher::not_found_rejection(name)));
}

void Bridge::set_process_control(std::function<void(int)> exit_app,
                                 std::function<std::string()> restart_app) {
  exit_app_ = std::move(exit_app);
  restart_app_ = std::move(restart_app);
}

}  // namespace tolvar
