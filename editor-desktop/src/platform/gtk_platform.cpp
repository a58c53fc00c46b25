// GTK 3 + WebKitGTK 4.1 implementation of the platform interface.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/shell_log.h"
#include "platform/platform.h"

namespace orbel::shell {

namespace {

// The scheme serves both the page's assets and the command requests; attach registers it with
// WebKit.
constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://orbel/";

class GtkPlatform;

// A command whose reply is sent once its handler (maybe on a worker) finishes.
struct PendingCall {
  CommandCall call;
  // A reference taken in onCommand; sendReply answers through it and then drops it.
  WebKitScriptMessageReply* reply;
  // Referenced so that typed arrays and JSON values can still be built in the page's context after
  // a worker finishes.
  JSCContext* context;
  const CommandTable* commands;
  // Starts as JSON null and is replaced by dispatch's result, or by an error for a malformed call.
  CommandResult result;
};

// The reply form follows the result's variant. A CommandError rejects the page's call with its
// message. Bytes become a new Uint8Array holding a copy. Any JSON value is dumped and parsed again
// inside the page's context. Both references are released at the end, so each PendingCall is
// answered once.
void sendReply(PendingCall& pending) {
  if (auto* error = std::get_if<CommandError>(&pending.result)) {
    webkit_script_message_reply_return_error_message(pending.reply, error->message.c_str());
  } else if (auto* bytes = std::get_if<Bytes>(&pending.result)) {
    JSCValue* array = jsc_value_new_typed_array(pending.context, JSC_TYPED_ARRAY_UINT8, bytes->size());
    gsize length = 0;
    void* data = jsc_value_typed_array_get_data(array, &length);
    // length is what JSC reports for the array it just allocated with bytes->size() elements; an
    // empty result skips the copy.
    if (length) std::memcpy(data, bytes->data(), length);
    webkit_script_message_reply_return_value(pending.reply, array);
    g_object_unref(array);
  } else {
    const std::string text = std::get<Json>(pending.result).dump();
    JSCValue* value = jsc_value_new_from_json(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  }
  // These release the references onCommand took; the reply object must not be used after this.
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// Reads {command, args} from a page message.
bool readCall(JSCValue* message, CommandCall& call) {
  // Indent 0 gives compact text. A value that cannot be turned into JSON yields null, which
  // becomes "null" and then fails the object check below.
  char* text = jsc_value_to_json(message, 0);
  // Parsing with exceptions off turns malformed text into a discarded value, which is_object
  // rejects instead of throwing.
  Json json = Json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!json.is_object() || !json.contains("command") || !json["command"].is_string()) return false;
  call.name = json["command"].get<std::string>();
  // args is taken only when it is a record. For {"command":"x","args":[1]} the name is "x" and
  // call.args keeps its default.
  if (json.contains("args") && json["args"].is_object()) call.args = std::move(json["args"]);
  return true;
}

// Byte results and raw byte bodies do not survive the message channel (typed arrays
// arrive as plain objects), so commands can also be called as requests on the app
// scheme: POST /__shell/<command>, a JSON record or raw bytes as the body, headers
// passed on; the answer is the JSON value, the raw bytes, or the message with status 400.
constexpr const char* kCommandPath = "/__shell/";

// The stream is read in 64 KiB chunks until it reports the end (0) or an error (negative). An
// error keeps whatever was read so far. A null stream gives empty bytes.
Bytes readStream(GInputStream* stream) {
  Bytes out;
  if (!stream) return out;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

// The command name and headers of a request; its body is read separately, on the
// thread that runs the command, so a large save does not hold up the window.
std::optional<std::string> callFromRequest(WebKitURISchemeRequest* request, const std::string& path, CommandCall& call) {
  // The caller has already matched the prefix, so the name is the rest of the path:
  // "/__shell/save_scene" gives "save_scene".
  call.name = path.substr(std::strlen(kCommandPath));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Only an exact "POST" passes. The returned text becomes the body of a 400 reply through
  // finishRequest.
  if (!method || std::strcmp(method, "POST") != 0) return "command calls are POST requests";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string lower = name;
      // Header names are lower-cased so that loadBody's lookup of "content-type" matches however
      // the page spelled it. A repeated header keeps its last value.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      call.headers[lower] = value;
    }
  }
  return std::nullopt;
}

// Reads a request body (and releases the stream): a JSON record as the arguments,
// anything else as the raw body.
std::optional<std::string> loadBody(GInputStream* body, CommandCall& call) {
  // The whole body is read into memory before the stream reference is dropped, so callers must not
  // touch the stream afterwards.
  Bytes bytes = readStream(body);
  if (body) g_object_unref(body);
  auto type = call.headers.find("content-type");
  // rfind with position 0 is a prefix test, so "application/json; charset=utf-8" counts as JSON.
  // An empty or non-record JSON body is an error. A missing or other content type makes the bytes
  // the raw body, with hasBody set even when they are empty.
  if (type != call.headers.end() && type->second.rfind("application/json", 0) == 0) {
    Json args = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!args.is_object()) return "malformed command call: expected a JSON record";
    call.args = std::move(args);
  } else {
    call.body = std::move(bytes);
    call.hasBody = true;
  }
  return std::nullopt;
}

// The result maps onto HTTP as follows. An error gives status 400 with its message as UTF-8 text.
// Bytes give status 200 as application/octet-stream. Any JSON value gives status 200 with its
// dumped text.
void finishRequest(WebKitURISchemeRequest* request, const CommandResult& result) {
  int status = 200;
  std::string type = "application/json";
  Bytes payload;
  if (auto* error = std::get_if<CommandError>(&result)) {
    status = 400;
    type = "text/plain; charset=utf-8";
    payload.assign(error->message.begin(), error->message.end());
  } else if (auto* bytes = std::get_if<Bytes>(&result)) {
    type = "application/octet-stream";
    payload = *bytes;
  } else {
    const std::string text = std::get<Json>(result).dump();
    payload.assign(text.begin(), text.end());
  }
  const gsize size = payload.size();
  // The payload moves into a heap vector that the GBytes wraps without copying. The free function
  // deletes the vector when the last reference goes.
  auto* heap = new Bytes(std::move(payload));
  GBytes* data = g_bytes_new_with_free_func(heap->data(), size, +[](gpointer p) { delete static_cast<Bytes*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // WebKit keeps the references it needs for the response, so the local ones are released below.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// "CmdOrCtrl+Shift+E" in GTK's accelerator notation.
std::string gtkAccelerator(const std::string& accelerator) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = accelerator.find('+', start);
    const std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      // A one-character key is lower-cased; longer key names such as "F11" pass through as
      // written.
      if (part.size() == 1) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(part[0])));
      } else {
        out += part;
      }
      return out;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
      out += "<Control>";
    else if (part == "Shift")
      out += "<Shift>";
    else if (part == "Alt")
      out += "<Alt>";
    // A trailing '+' leaves an empty key: "CmdOrCtrl+" gives "<Control>", which parses to key 0,
    // and buildNode then adds no accelerator.
    start = plus + 1;
  }
}

// Owns every window by label, the web views and their message channels, the app scheme and the
// native menu bar. GTK work happens on the main thread; calls from workers are moved there through
// onMain.
class GtkPlatform final : public Platform {
 public:
  std::optional<std::string> init(int& argc, char**& argv) override {
    // This is recorded before anything else, because onMain compares against it to decide whether
    // to run a call inline or queue it.
    mainThread_ = std::this_thread::get_id();
    if (!gtk_init_check(&argc, &argv)) return std::string("failed to initialize GTK: cannot open display");
    // A termination signal is an exit request like any other: unsaved work is guarded.
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer self) -> gboolean {
          // The signal goes through requestExit, so an exit callback can refuse it.
          // G_SOURCE_CONTINUE keeps the watch, so a later SIGTERM asks again.
          static_cast<GtkPlatform*>(self)->requestExit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
    return std::nullopt;
  }

  // Both tables are kept by pointer and must outlive the platform's use of them. The scheme is
  // registered on the default web context, which later views use, so attach must come before
  // createWindow loads a page.
  void attach(const AssetTable& assets, const CommandTable& commands) override {
    assets_ = &assets;
    commands_ = &commands;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkPlatform::onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The scheme is treated like https and is CORS-enabled, so pages can fetch the command paths
    // on it.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }

  void createWindow(const WindowConfig& config) override {
    // Only the main window's config is remembered; openDocumentation derives the documentation
    // window's size and settings from it.
    if (config.label == "main") mainConfig_ = config;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // "orbel" is a message handler with replies, answered through onCommand. "orbelReport" below
    // is one-way and goes to onReport.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orbel", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orbel", G_CALLBACK(&GtkPlatform::onCommand),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "orbelReport");
    g_signal_connect(content, "script-message-received::orbelReport", G_CALLBACK(&GtkPlatform::onReport), this);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    // The web view holds its own reference to the content manager, so the local one is dropped.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // ORBEL_PAGE_CONSOLE=1 copies the page's console to standard output, for diagnosing a
    // page that misbehaves where no inspector can be opened (CI, a user's terminal).
    if (const char* console = std::getenv("ORBEL_PAGE_CONSOLE"); console && std::string(console) == "1")
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // WebKitGTK takes no browser-argument string; the configured one is kept for
    // platforms whose web view does.

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    // Only a minimum size is hinted; the default size above is only the starting size.
    GdkGeometry hints{};
    hints.min_width = config.minWidth;
    hints.min_height = config.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The view is packed at the end with expand and fill. installMenu later packs the menu bar at
    // the start, so the bar sits above the page.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // windows_ maps a label to its widgets, and labels_ maps a view back to its label for
    // onLoadChanged. The label is also stored on the GTK window for onDeleteEvent.
    windows_[config.label] = {GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), GTK_BOX(box)};
    labels_[WEBKIT_WEB_VIEW(view)] = config.label;
    g_object_set_data_full(G_OBJECT(window), "orbel-label", g_strdup(config.label.c_str()), g_free);
    // The title handler below gets the window, not the platform, as its user data.
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkPlatform::onLoadChanged), this);
    // The page owns the title (the scene's name and the unsaved mark); the window shows it.
    g_signal_connect(view, "notify::title", G_CALLBACK(&GtkPlatform::onTitleChanged), window);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkPlatform::onDeleteEvent), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkPlatform::onWindowState), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkPlatform::onDestroy), this);

    gtk_widget_show_all(window);
    // The page is loaded after the window is shown.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + config.page).c_str());
  }

  // ---- native dialogs (called from workers; shown on the main thread) ----

  std::optional<std::string> openFile(const std::string& title, const std::vector<DialogFilter>& filters) override {
    // From a worker this blocks until the chooser closes on the main thread; on the main thread it
    // runs directly.
    return onMain([&] { return runChooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, nullptr); });
  }

  std::optional<std::string> saveFile(const std::string& title, const std::vector<DialogFilter>& filters,
                                      const std::string& defaultName) override {
    // defaultName is passed by pointer so that runChooser turns on overwrite confirmation and a
    // suggested name only for saves.
    return onMain([&] { return runChooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, filters, &defaultName); });
  }

  bool message(const MessageDialog& dialog) override {
    return onMain([&] {
      // Any kind other than Error or Warning is shown as information.
      const GtkMessageType type = dialog.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                  : dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                        : GTK_MESSAGE_INFO;
      GtkWidget* box = gtk_message_dialog_new(mainWindow(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                              GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
      gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
      // A cancel button appears only when a label is given. Only the affirmative button returns
      // true; Escape or the window's close button give another response and so return false.
      if (!dialog.cancelLabel.empty()) gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancelLabel.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(box), dialog.affirmativeLabel.c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      const gint response = gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
      return response == GTK_RESPONSE_OK;
    });
  }

  // First the item is shown through the session bus's ShowItems call, with a 2000 ms timeout. If
  // no reply comes, the parent folder is opened with the default handler; a path with no parent
  // opens the path itself. If both fail, a runtime_error is thrown.
  void revealItem(const std::string& path) override {
    // The desktop's file manager shows the item selected; without one, its folder opens.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool shown = false;
    if (bus) {
      const char* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      shown = reply != nullptr;
      if (reply) g_variant_unref(reply);
      g_object_unref(bus);
    }
    g_clear_error(&error);
    if (!shown) {
      GFile* parent = g_file_get_parent(file);
      char* folder = g_file_get_uri(parent ? parent : file);
      shown = g_app_info_launch_default_for_uri(folder, nullptr, &error);
      g_free(folder);
      if (parent) g_object_unref(parent);
    }
    g_free(uri);
    g_object_unref(file);
    if (!shown) {
      // Any bus error was already cleared, so this message comes from the launch attempt, or the
      // fixed text when it gave none.
      const std::string why = error ? error->message : "no file manager answered";
      g_clear_error(&error);
      throw std::runtime_error(why);
    }
  }

  // ---- the menu bar (main thread) ----

  void installMenu(const std::vector<MenuNode>& bar) override {
    // The new bar and its accelerator group are built completely before the old ones are removed.
    // A missing main window throws before anything changes.
    auto it = windows_.find("main");
    if (it == windows_.end()) throw std::runtime_error("the main window does not exist");
    Window& w = it->second;
    GtkAccelGroup* accel = gtk_accel_group_new();
    std::map<std::string, GtkCheckMenuItem*> checks;
    GtkWidget* menubar = gtk_menu_bar_new();
    for (const auto& node : bar) gtk_menu_shell_append(GTK_MENU_SHELL(menubar), buildNode(node, accel, checks));
    // The old bar is destroyed, and the old group is detached from the window before this object's
    // reference to it is released.
    if (w.menubar) gtk_widget_destroy(w.menubar);
    if (w.accel) {
      gtk_window_remove_accel_group(w.window, w.accel);
      g_object_unref(w.accel);
    }
    gtk_window_add_accel_group(w.window, accel);
    // Packed at the start of the box, so it sits above the web view that createWindow packed at
    // the end.
    gtk_box_pack_start(w.box, menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(menubar);
    w.menubar = menubar;
    w.accel = accel;
    // The map is replaced as a whole, so setMenuCheck reaches only check items of the bar just
    // installed.
    checks_ = std::move(checks);
  }

  void setMenuCheck(const std::string& id, bool checked) override {
    auto it = checks_.find(id);
    // An id with no check item in the current bar is ignored.
    if (it == checks_.end()) return;
    // Setting the mark activates the item; that is not a click.
    settingCheck_ = true;
    gtk_check_menu_item_set_active(it->second, checked);
    settingCheck_ = false;
  }

  void emitMenuAction(const Json& payload) override {
    if (!windows_.count("main")) throw std::runtime_error("the main window does not exist");
    emit("main", "menu://action", payload);
  }

  void requestExit(int code) override {
    // With no exit callback the process quits at once; otherwise it quits only when the callback
    // agrees. SIGTERM and the last window closing also come through here.
    if (!exitRequested_ || exitRequested_(code)) quit(code);
  }

  void toggleFullScreen() override {
    auto it = windows_.find("main");
    if (it == windows_.end()) throw std::runtime_error("the main window does not exist");
    // The fullscreen flag is kept by onWindowState from window-state events, not queried here.
    if (it->second.fullscreen)
      gtk_window_unfullscreen(it->second.window);
    else
      gtk_window_fullscreen(it->second.window);
  }

  void focusMainWindow() override {
    GtkWindow* w = mainWindow();
    if (!w) throw std::runtime_error("the main window does not exist");
    gtk_window_present(w);
  }

  // ---- the documentation window ----

  void openDocumentation(const std::optional<std::string>& requested) override {
    // Only page references reach the page's location; anything else opens the start page.
    const std::optional<std::string> page =
        requested && isDocsPageReference(*requested) ? requested : std::nullopt;
    // The requested page is kept only if isDocsPageReference accepts it. An open documentation
    // window is sent to that page by script, then restored and raised. Otherwise a new window is
    // built from the main window's config. The lambda returns a bool only because onMain needs a
    // value.
    onMain([&] {
      auto it = windows_.find("docs");
      if (it != windows_.end()) {
        if (page) evaluateScript("docs", docsPageScript(*page));
        gtk_window_deiconify(it->second.window);
        gtk_widget_show(GTK_WIDGET(it->second.window));
        gtk_window_present(it->second.window);
        return true;
      }
      WindowConfig docs = docsWindowConfig(mainConfig_);
      docs.page = docsWindowPage(page);
      createWindow(docs);
      auto created = windows_.find("docs");
      if (created == windows_.end()) throw std::runtime_error("the window could not be created");
      // The navigation policy hook is attached only to the documentation window, so the main
      // page's navigation is not filtered.
      g_signal_connect(created->second.view, "decide-policy", G_CALLBACK(&GtkPlatform::onDocsPolicy), this);
      return true;
    });
  }

  std::optional<std::string> saveFromDocs(const std::string& suggestedName,
                                          const std::optional<DialogFilter>& filter) override {
    // The chooser's parent is the documentation window when it exists, else the main window. It
    // starts in the user's downloads folder when the desktop reports one, and offers at most one
    // filter.
    return onMain([&] {
      auto it = windows_.find("docs");
      std::vector<DialogFilter> filters;
      if (filter) filters.push_back(*filter);
      const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      return runChooser(GTK_FILE_CHOOSER_ACTION_SAVE, "Save", filters, &suggestedName,
                        it == windows_.end() ? mainWindow() : it->second.window,
                        downloads ? std::optional<std::string>(downloads) : std::nullopt);
    });
  }

  // When set, the opener replaces the desktop launch in openOutside entirely.
  void setOutsideOpener(std::function<void(const std::string&)> opener) override { outsideOpener_ = std::move(opener); }

  // Web pages and mail go to the desktop's default handler; the window stays put.
  void openOutside(const std::string& url) override {
    if (outsideOpener_) {
      outsideOpener_(url);
      return;
    }
    GError* error = nullptr;
    // A failed launch is logged and not thrown; the caller gets no signal of it.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      shellLog().write("error", "docs: failed to open " + url + ": " + (error ? error->message : "no handler"));
      g_clear_error(&error);
    }
  }

  // Only navigation and new-window decisions are examined; others return FALSE so WebKit applies
  // its default. Allowed links load in this view, and a new-window request is ignored so nothing
  // opens. OpenOutside hands the URL to openOutside and ignores it in the view, and Refuse only
  // ignores it. Every examined case returns TRUE.
  static gboolean onDocsPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    switch (docsNavigation(url)) {
      case DocsNavigation::Allow:
        // A link that asks for a new window stays in this one.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
      case DocsNavigation::OpenOutside:
        self->openOutside(url);
        break;
      case DocsNavigation::Refuse:
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // ---- close and exit protection (called from background tasks) ----

  bool windowExists(const std::string& label) override {
    // The map is read on the main thread, where windows are added and removed.
    return onMain([&] { return windows_.count(label) != 0; });
  }

  // The return is nullopt when the script ran without throwing, and otherwise the error text, or a
  // message for an unknown label. The answer arrives through a main-loop callback, so a caller
  // waits on it from a background thread. Once evaluation starts, the callback owns the promise
  // and deletes it.
  std::optional<std::string> evaluateInPage(const std::string& label, const std::string& script) override {
    auto done = new std::promise<std::optional<std::string>>();
    auto answer = done->get_future();
    // The expression's own value is not wanted (it may be a promise, which cannot come
    // back across), so the script ends in null; a throw still reports as a failure.
    const std::string wrapped = script + ";\nnull";
    const bool started = onMain([&] {
      auto it = windows_.find(label);
      if (it == windows_.end()) return false;
      webkit_web_view_evaluate_javascript(
          it->second.view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr,
          +[](GObject* view, GAsyncResult* result, gpointer data) {
            auto* promise = static_cast<std::promise<std::optional<std::string>>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            if (error) {
              promise->set_value(std::string(error->message));
              g_error_free(error);
            } else {
              promise->set_value(std::nullopt);
            }
            delete promise;
          },
          done);
      return true;
    });
    // With no window the callback was never scheduled, so the promise is freed here instead.
    if (!started) {
      delete done;
      return "no window labelled " + label;
    }
    return answer.get();
  }

  // The argument is not used. A true result means keep waiting; the cancel button, Escape or
  // closing the box all give false, which is quitting.
  bool askKeepWaiting(const std::string&) override {
    MessageDialog dialog;
    dialog.title = "Orbel Editor";
    dialog.message = "Orbel Editor is not responding, and the open project has unsaved changes.";
    dialog.kind = MessageKind::Warning;
    dialog.affirmativeLabel = "Keep Waiting";
    dialog.cancelLabel = "Quit Without Saving";
    return message(dialog);
  }

  // gtk_window_close raises delete-event just as a user's close does, so the close callback in
  // onDeleteEvent still decides. An unknown label does nothing.
  void closeWindow(const std::string& label) override {
    onMain([&] {
      auto it = windows_.find(label);
      if (it != windows_.end()) gtk_window_close(it->second.window);
      return true;
    });
  }

  // Unlike requestExit, this quits without consulting the exit callback.
  void exitApp(int code) override {
    onMain([&] {
      quit(code);
      return true;
    });
  }

  // Each task gets its own detached thread, and nothing waits for it.
  void runInBackground(std::function<void()> task) override { std::thread(std::move(task)).detach(); }

  void onMenuClick(std::function<void(const std::string&)> callback) override { menuClick_ = std::move(callback); }
  void onCloseRequested(std::function<bool(const std::string&)> callback) override {
    closeRequested_ = std::move(callback);
  }
  void onExitRequested(std::function<bool(int)> callback) override { exitRequested_ = std::move(callback); }
  void setAbout(const AboutInfo& about) override { about_ = about; }

  void emit(const std::string& label, const std::string& event, const Json& payload) override {
    evaluateScript(label, "window.__orbelEmit && window.__orbelEmit(" + Json(event).dump() + ", " +
                              payload.dump() + ");");
  }

  // The script is started without waiting for a result. A script for an unknown label is dropped.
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
    // Returns {0, 0} for an unknown label.
    if (it == windows_.end()) return {0, 0};
    int w = 0, h = 0;
    gtk_window_get_size(it->second.window, &w, &h);
    return {w, h};
  }

  void requestResize(const std::string& label, int width, int height) override {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_window_resize(it->second.window, width, height);
  }

  // The callback is boxed on the heap and runs once, because G_SOURCE_REMOVE ends the source. The
  // destroy notify frees the box afterwards.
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

  // Blocks in the GTK main loop and returns the code last passed to quit.
  int run() override {
    gtk_main();
    return exitCode_;
  }

  void quit(int exitCode) override {
    exitCode_ = exitCode;
    // The loop-level check means a quit before run only records the code.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  // menubar and accel stay null until installMenu; fullscreen follows window-state events.
  struct Window {
    GtkWindow* window;
    WebKitWebView* view;
    GtkBox* box;
    GtkWidget* menubar = nullptr;
    GtkAccelGroup* accel = nullptr;
    bool fullscreen = false;
  };

  // Runs f on the main thread and answers its result; exceptions travel back too.
  template <class F>
  auto onMain(F&& f) -> decltype(f()) {
    using R = decltype(f());
    // On the main thread f runs inline; queueing it would leave this thread waiting on itself.
    if (std::this_thread::get_id() == mainThread_) return f();
    // The packaged task captures f's result or exception. g_main_context_invoke queues it on the
    // default main context. The task can live in this stack frame because result.get() blocks
    // until it has run, and get rethrows any exception on the calling thread.
    std::packaged_task<R()> task(std::forward<F>(f));
    auto result = task.get_future();
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::packaged_task<R()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &task);
    return result.get();
  }

  // Returns null when no main window exists, and dialogs then open without a parent.
  GtkWindow* mainWindow() {
    auto it = windows_.find("main");
    return it == windows_.end() ? nullptr : it->second.window;
  }

  std::optional<std::string> runChooser(GtkFileChooserAction action, const std::string& title,
                                        const std::vector<DialogFilter>& filters, const std::string* defaultName,
                                        GtkWindow* parent = nullptr,
                                        const std::optional<std::string>& folder = std::nullopt) {
    // When no parent is given, the chooser is attached to the main window, and it is always modal.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent ? parent : mainWindow(), action,
                                                                action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open",
                                                                "_Cancel");
    if (folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder->c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // GTK 3 patterns are case-sensitive; "scene.GLB" should show too.
        std::string lower = "*." + ext, upper = "*." + ext;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        gtk_file_filter_add_pattern(filter, lower.c_str());
        gtk_file_filter_add_pattern(filter, upper.c_str());
      }
      // A filter with no extensions matches every file.
      if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    // A default name means a save here, so overwrite confirmation is turned on with the suggested
    // name.
    if (defaultName) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), defaultName->c_str());
    }
    std::optional<std::string> out;
    // Cancelling or closing gives nullopt, and so does a selection with no local filename.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      if (path) out = path;
      g_free(path);
    }
    g_object_unref(chooser);
    return out;
  }

  // Builds a widget tree recursively. Every submenu shares the one accelerator group, so shortcuts
  // work from the window. Check items are recorded by id, with a later duplicate replacing an
  // earlier one, and get no accelerator or sensitivity. A plain item whose accelerator does not
  // parse (key 0) still works as a click.
  GtkWidget* buildNode(const MenuNode& node, GtkAccelGroup* accel, std::map<std::string, GtkCheckMenuItem*>& checks) {
    using Kind = MenuNode::Kind;
    switch (node.kind) {
      case Kind::Separator:
        return gtk_separator_menu_item_new();
      case Kind::Menu: {
        GtkWidget* item = gtk_menu_item_new_with_label(node.label.c_str());
        GtkWidget* menu = gtk_menu_new();
        // Attached to the group so that the accelerators added to items inside this submenu take
        // effect.
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        for (const auto& child : node.children) gtk_menu_shell_append(GTK_MENU_SHELL(menu), buildNode(child, accel, checks));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        return item;
      }
      case Kind::Check: {
        GtkWidget* item = gtk_check_menu_item_new_with_label(node.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
        checks[node.id] = GTK_CHECK_MENU_ITEM(item);
        connectClick(item, node.id);
        return item;
      }
      case Kind::Standard:
        return buildStandard(node);
      case Kind::Item:
        break;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(node.label.c_str());
    gtk_widget_set_sensitive(item, node.enabled);
    if (!node.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtkAccelerator(node.accelerator).c_str(), &key, &mods);
      // GTK_ACCEL_VISIBLE shows the shortcut text beside the label.
      if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    }
    connectClick(item, node.id);
    return item;
  }

  // The id is copied onto the item with g_free as its owner, so it lives as long as the widget.
  // The handler reads it back and skips the click while setMenuCheck is changing a mark, or when
  // no click callback is set.
  void connectClick(GtkWidget* item, const std::string& id) {
    g_object_set_data_full(G_OBJECT(item), "orbel-id", g_strdup(id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* clicked, gpointer self_) {
                       auto* self = static_cast<GtkPlatform*>(self_);
                       if (self->settingCheck_ || !self->menuClick_) return;
                       self->menuClick_(static_cast<const char*>(g_object_get_data(G_OBJECT(clicked), "orbel-id")));
                     }),
                     this);
  }

  // An empty node label takes the table's default name. StandardItem::None with no label makes
  // labels.at throw std::out_of_range. The enum is stored on the item as an int pointer for the
  // handler to read back.
  GtkWidget* buildStandard(const MenuNode& node) {
    static const std::map<StandardItem, const char*> labels = {
        {StandardItem::About, "About"}, {StandardItem::CloseWindow, "Close Window"}, {StandardItem::Cut, "Cut"},
        {StandardItem::Copy, "Copy"},   {StandardItem::Paste, "Paste"},              {StandardItem::SelectAll, "Select All"},
        {StandardItem::Minimize, "Minimize"}, {StandardItem::Maximize, "Maximize"}};
    const std::string label = node.label.empty() ? labels.at(node.standard) : node.label;
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    g_object_set_data(G_OBJECT(item), "orbel-standard", GINT_TO_POINTER(static_cast<int>(node.standard)));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* clicked, gpointer self_) {
                       auto* self = static_cast<GtkPlatform*>(self_);
                       self->runStandard(static_cast<StandardItem>(
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "orbel-standard"))));
                     }),
                     this);
    return item;
  }

  // Acts on the main window and its web view whichever window is in front, and does nothing when
  // no main window exists.
  void runStandard(StandardItem which) {
    auto it = windows_.find("main");
    if (it == windows_.end()) return;
    Window& w = it->second;
    switch (which) {
      case StandardItem::About:
        gtk_show_about_dialog(w.window, "program-name", about_.productName.c_str(), "version",
                              about_.versionLine.c_str(), "copyright", about_.rights.c_str(), nullptr);
        break;
      case StandardItem::CloseWindow:
        gtk_window_close(w.window);
        break;
      case StandardItem::Cut:
        webkit_web_view_execute_editing_command(w.view, WEBKIT_EDITING_COMMAND_CUT);
        break;
      case StandardItem::Copy:
        webkit_web_view_execute_editing_command(w.view, WEBKIT_EDITING_COMMAND_COPY);
        break;
      case StandardItem::Paste:
        webkit_web_view_execute_editing_command(w.view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
      case StandardItem::SelectAll:
        webkit_web_view_execute_editing_command(w.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case StandardItem::Minimize:
        gtk_window_iconify(w.window);
        break;
      case StandardItem::Maximize:
        // Maximize toggles between the two states.
        if (gtk_window_is_maximized(w.window))
          gtk_window_unmaximize(w.window);
        else
          gtk_window_maximize(w.window);
        break;
      case StandardItem::None:
        break;
    }
  }

  // Returning TRUE stops the close. With no callback every close is allowed; a window with no
  // stored label is passed as "".
  static gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "orbel-label"));
    const bool allow = !self->closeRequested_ || self->closeRequested_(label ? label : "");
    return allow ? FALSE : TRUE;
  }

  // Records the fullscreen bit for the matching window. Returning FALSE lets other handlers see
  // the event.
  static gboolean onWindowState(GtkWidget* window, GdkEventWindowState* event, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    for (auto& [label, w] : self->windows_)
      if (GTK_WIDGET(w.window) == window) w.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // Removes the window's entry and releases its accelerator group. When the main window goes, its
  // check items go with it, so checks_ is cleared, and every other window is asked to close. Once
  // no windows are left, requestExit(0) is called.
  static void onDestroy(GtkWidget* window, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    std::string label;
    for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it)
      if (GTK_WIDGET(it->second.window) == window) {
        label = it->first;
        self->labels_.erase(it->second.view);
        if (it->second.accel) g_object_unref(it->second.accel);
        self->windows_.erase(it);
        break;
      }
    if (label == "main") {
      self->checks_.clear();
      // The documentation belongs to the editor: it does not outlive the editor's window.
      for (auto& [other, w] : self->windows_) gtk_window_close(w.window);
    }
    // The last window closing asks to end the process, as the platform would.
    if (self->windows_.empty()) self->requestExit(0);
  }

  // Paths beginning "/__shell/" go to the commands once a table is attached; for example,
  // "/__shell/save" runs "save". Any other path is served from the assets, and an unknown one gets
  // an empty 404 as text/plain.
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && self->commands_ && std::strncmp(path, kCommandPath, std::strlen(kCommandPath)) == 0) {
      self->runRequestCommand(request, path);
      return;
    }
    auto asset = self->assets_ ? self->assets_->serve(path ? path : "/") : std::nullopt;
    GBytes* bytes = nullptr;
    if (asset) {
      const gsize size = asset->bytes.size();
      // The asset's bytes move into a heap vector owned by the GBytes, which frees it when WebKit
      // releases the stream.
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

  // A command called as a scheme request; blocking ones run on a worker and the request
  // is finished back on the main thread.
  struct RequestCall {
    // A reference taken in runRequestCommand, released only after the request is finished.
    WebKitURISchemeRequest* request;
    const CommandTable* commands;
    CommandCall call;
    // Null until runRequestCommand fetches the body; run hands it to loadBody, which releases it.
    GInputStream* body;
    CommandResult result;

    // Any body error becomes the result without dispatching. For blocking commands this runs on a
    // worker, so reading a large body also stays off the main thread.
    void run() {
      auto bad = loadBody(body, call);
      // loadBody has already released the stream, so the pointer is cleared here.
      body = nullptr;
      result = bad ? CommandResult{CommandError{*bad}} : commands->dispatch(call);
    }
  };

  // The request is referenced so that it outlives this handler. A wrong method is answered at
  // once. A non-blocking command reads its body and runs inline on the main thread. A blocking one
  // runs in a GTask thread, and the completion callback, on the main context, finishes the request
  // and frees the record.
  void runRequestCommand(WebKitURISchemeRequest* request, const std::string& path) {
    auto* pending = new RequestCall{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), commands_, {}, nullptr,
                                    Json(nullptr)};
    if (auto bad = callFromRequest(request, path, pending->call)) {
      finishRequest(request, CommandError{*bad});
      g_object_unref(pending->request);
      delete pending;
      return;
    }
    pending->body = webkit_uri_scheme_request_get_http_body(request);
    if (commands_->mode(pending->call.name) != CommandMode::Blocking) {
      pending->run();
      finishRequest(request, pending->result);
      g_object_unref(pending->request);
      delete pending;
      return;
    }
    GTask* task = g_task_new(nullptr, nullptr,
                             +[](GObject*, GAsyncResult*, gpointer data) {
                               auto* p = static_cast<RequestCall*>(data);
                               finishRequest(p->request, p->result);
                               g_object_unref(p->request);
                               delete p;
                             },
                             pending);
    // No destroy function is given, so only the completion callback frees the record.
    g_task_set_task_data(task, pending, nullptr);
    g_task_run_in_thread(task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
      static_cast<RequestCall*>(data)->run();
      g_task_return_boolean(t, TRUE);
    });
    // The running task holds its own reference, so dropping this one does not cancel it.
    g_object_unref(task);
  }

  // Returning TRUE tells WebKit that a reply will be sent, possibly later. A malformed message is
  // rejected at once. A non-blocking command runs on the main thread and is answered immediately.
  static gboolean onCommand(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    auto* pending = new PendingCall{{}, webkit_script_message_reply_ref(reply),
                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), self->commands_,
                                    Json(nullptr)};
    if (!readCall(value, pending->call)) {
      pending->result = CommandError{"malformed command call: expected {command, args}"};
      sendReply(*pending);
      delete pending;
      return TRUE;
    }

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

  // The message is turned into a string and passed to the report callback when one is set; no
  // reply is sent.
  static void onReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (self->report_) self->report_(text ? text : "");
    g_free(text);
  }

  static void onTitleChanged(WebKitWebView* view, GParamSpec*, gpointer window) {
    const gchar* title = webkit_web_view_get_title(view);
    // Null or empty titles are ignored, so the window keeps its previous title, initially
    // config.title.
    if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
  }

  // Only a finished load is reported, mapped back to its window label; a view already removed by
  // onDestroy is not reported.
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self_) {
    auto* self = static_cast<GtkPlatform*>(self_);
    if (event != WEBKIT_LOAD_FINISHED || !self->loaded_) return;
    auto it = self->labels_.find(view);
    if (it != self->labels_.end()) self->loaded_(it->second);
  }

  // Both tables stay null until attach, which onSchemeRequest checks.
  const AssetTable* assets_ = nullptr;
  const CommandTable* commands_ = nullptr;
  // Keyed by label; the code here uses "main" and "docs".
  std::map<std::string, Window> windows_;
  std::map<WebKitWebView*, std::string> labels_;
  std::function<void(const std::string&)> loaded_;
  std::function<void(const std::string&)> report_;
  std::function<void(const std::string&)> menuClick_;
  std::function<bool(const std::string&)> closeRequested_;
  std::function<bool(int)> exitRequested_;
  // The check items of the installed bar by id; it is cleared when the main window is destroyed.
  std::map<std::string, GtkCheckMenuItem*> checks_;
  // True only while setMenuCheck changes a mark.
  bool settingCheck_ = false;
  AboutInfo about_;
  // Copied from the window labelled "main" in createWindow.
  WindowConfig mainConfig_;
  std::function<void(const std::string&)> outsideOpener_;
  // Set in init; onMain compares the calling thread against it.
  std::thread::id mainThread_;
  // The code passed to quit, which run returns.
  int exitCode_ = 0;
};

}  // namespace

// The factory the shell calls to get the GTK platform.
std::unique_ptr<Platform> makePlatform() { return std::make_unique<GtkPlatform>(); }

}  // namespace orbel::shell
