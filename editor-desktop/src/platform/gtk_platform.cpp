// GTK 3 + WebKitGTK 4.1 implementation of the platform interface.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>

#include "lib/shell_log.h"
#include "platform/platform.h"

namespace orbel::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://orbel/";

class GtkPlatform;

// A command whose reply is sent once its handler (maybe on a worker) finishes.
struct PendingCall {
  CommandCall call;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  const CommandTable* commands;
  CommandResult result;
};

void sendReply(PendingCall& pending) {
  if (auto* error = std::get_if<CommandError>(&pending.result)) {
    webkit_script_message_reply_return_error_message(pending.reply, error->message.c_str());
  } else if (auto* bytes = std::get_if<Bytes>(&pending.result)) {
    JSCValue* array = jsc_value_new_typed_array(pending.context, JSC_TYPED_ARRAY_UINT8, bytes->size());
    gsize length = 0;
    void* data = jsc_value_typed_array_get_data(array, &length);
    if (length) std::memcpy(data, bytes->data(), length);
    webkit_script_message_reply_return_value(pending.reply, array);
    g_object_unref(array);
  } else {
    const std::string text = std::get<Json>(pending.result).dump();
    JSCValue* value = jsc_value_new_from_json(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

class GtkPlatform final : public Platform {
 public:
  std::optional<std::string> init(int& argc, char**& argv) override {
    if (!gtk_init_check(&argc, &argv)) return std::string("failed to initialize GTK: cannot open display");
    return std::nullopt;
  }

  void attach(const AssetTable& assets, const CommandTable& commands) override {
    assets_ = &assets;
    commands_ = &commands;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkPlatform::onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }

  void createWindow(const WindowConfig& config) override {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orbel", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orbel", G_CALLBACK(&GtkPlatform::onCommand),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "orbelReport");
    g_signal_connect(content, "script-message-received::orbelReport", G_CALLBACK(&GtkPlatform::onReport), this);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // WebKitGTK takes no browser-argument string; the configured one is kept for
    // platforms whose web view does.

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.minWidth;
    hints.min_height = config.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);

    windows_[config.label] = {GTK_WINDOW(window), WEBKIT_WEB_VIEW(view)};
    labels_[WEBKIT_WEB_VIEW(view)] = config.label;
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkPlatform::onLoadChanged), this);
    if (config.label == "main")
      g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<GtkPlatform*>(self)->quit(0);
                       }),
                       this);

    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + config.page).c_str());
  }

  void emit(const std::string& label, const std::string& event, const Json& payload) override {
    evaluateScript(label, "window.__orbelEmit && window.__orbelEmit(" + Json(event).dump() + ", " +
                              payload.dump() + ");");
  }

  void evaluateScript(const std::string& label, const std::string& script) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void onPageLoaded(std::function<void(const std::string&)> callback) override { loaded_ = std::move(callback); }
  void onPageReport(std::function<void(const std::string&)> callback) override { report_ = std::move(callback); }

  std::pair<int, int> innerSize(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return {0, 0};
    int w = 0, h = 0;
    gtk_window_get_size(it->second.window, &w, &h);
    return {w, h};
  }

  void requestResize(const std::string& label, int width, int height) override {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_window_resize(it->second.window, width, height);
  }

  void after(int milliseconds, std::function<void()> callback) override {
    auto* boxed = new std::function<void()>(std::move(callback));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds),
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  int run() override {
    gtk_main();
    return exitCode_;
  }

  void quit(int exitCode) override {
    exitCode_ = exitCode;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  struct Window {
    GtkWindow* window;
    WebKitWebView* view;
  };

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = self->assets_ ? self->assets_->serve(path ? path : "/") : std::nullopt;
    GBytes* bytes = nullptr;
    if (asset) {
      const gsize size = asset->bytes.size();
      auto* heap = new std::vector<std::uint8_t>(std::move(asset->bytes));
      bytes = g_bytes_new_with_free_func(heap->data(), size,
                                         +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                         heap);
    } else {
      bytes = g_bytes_new_static("", 0);
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    if (asset) {
      webkit_uri_scheme_response_set_content_type(response, asset->contentType.c_str());
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean onCommand(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    auto* pending = new PendingCall{{}, webkit_script_message_reply_ref(reply),
                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), self->commands_,
                                    Json(nullptr)};
    char* text = jsc_value_to_json(value, 0);
    Json message = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
      pending->result = CommandError{"malformed command call: expected {command, args}"};
      sendReply(*pending);
      delete pending;
      return TRUE;
    }
    pending->call.name = message["command"].get<std::string>();
    if (message.contains("args") && message["args"].is_object()) pending->call.args = message["args"];

    const auto mode = self->commands_->mode(pending->call.name);
    if (mode == CommandMode::Blocking) {
      // Blocking work runs on a worker; the reply goes back on the main thread.
      GTask* task = g_task_new(nullptr, nullptr,
                               +[](GObject*, GAsyncResult* result, gpointer data) {
                                 auto* p = static_cast<PendingCall*>(data);
                                 (void)result;
                                 sendReply(*p);
                                 delete p;
                               },
                               pending);
      g_task_set_task_data(task, pending, nullptr);
      g_task_run_in_thread(task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* p = static_cast<PendingCall*>(data);
        p->result = p->commands->dispatch(p->call);
        g_task_return_boolean(t, TRUE);
      });
      g_object_unref(task);
    } else {
      pending->result = self->commands_->dispatch(pending->call);
      sendReply(*pending);
      delete pending;
    }
    return TRUE;
  }

  static void onReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (self->report_) self->report_(text ? text : "");
    g_free(text);
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    if (event != WEBKIT_LOAD_FINISHED || !self->loaded_) return;
    auto it = self->labels_.find(view);
    if (it != self->labels_.end()) self->loaded_(it->second);
  }

  const AssetTable* assets_ = nullptr;
  const CommandTable* commands_ = nullptr;
  std::map<std::string, Window> windows_;
  std::map<WebKitWebView*, std::string> labels_;
  std::function<void(const std::string&)> loaded_;
  std::function<void(const std::string&)> report_;
  int exitCode_ = 0;
};

}  // namespace

std::unique_ptr<Platform> makePlatform() { return std::make_unique<GtkPlatform>(); }

}  // namespace orbel::shell
