#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "assets/asset_table.h"
#include "commands/command_table.h"
#include "docs_window/docs_window.h"
#include "files/file_commands.h"
#include "flush/flush.h"
#include "lib/app_config.h"
#include "menu/menu_model.h"

namespace orbel::shell {

// The About box's lines.
struct AboutInfo {
  std::string productName;
  std::string versionLine;
  std::string rights;
};

// Everything the shell needs from a desktop platform: windows with a web view, the
// custom-scheme server, the command bridge, events and script evaluation, native dialogs,
// the menu bar and the window and run events close and exit protection hold. One
// implementation per platform keeps platform calls out of the rest of the shell.
class Platform : public NativeDialogs, public MenuHost, public FlushHost, public DocsHost {
 public:
  virtual ~Platform() = default;

  // Prepares the toolkit; returns the platform's error text when it cannot start.
  virtual std::optional<std::string> init(int& argc, char**& argv) = 0;

  // Wires the asset server and command bridge used by every web view created later.
  virtual void attach(const AssetTable& assets, const CommandTable& commands) = 0;

  virtual void createWindow(const WindowConfig& config) = 0;

  // The documentation window (MenuHost and DocsHost share the one way to open it).
  using MenuHost::openDocumentation;

  // Emits a named event with a JSON payload to the page of the window with this label.
  virtual void emit(const std::string& label, const std::string& event, const Json& payload) = 0;

  virtual void evaluateScript(const std::string& label, const std::string& script) = 0;

  // Called on the main thread once a window's page has finished loading.
  virtual void onPageLoaded(std::function<void(const std::string& label)> callback) = 0;

  // Messages a page posts on the "orbelReport" channel (used by the smoke check).
  virtual void onPageReport(std::function<void(const std::string& json)> callback) = 0;

  // The inner size of a window's content, and a resize request the platform may constrain.
  virtual std::pair<int, int> innerSize(const std::string& label) = 0;
  virtual void requestResize(const std::string& label, int width, int height) = 0;

  // Runs a callback on the main thread after a delay.
  virtual void after(int milliseconds, std::function<void()> callback) = 0;

  // A click on a native menu item, by id (standard items are the platform's own).
  virtual void onMenuClick(std::function<void(const std::string& id)> callback) = 0;
  // A window asked to close; answering false keeps it open.
  virtual void onCloseRequested(std::function<bool(const std::string& label)> callback) = 0;
  // The process was asked to end (the last window closed, a termination signal, or
  // requestExit); answering false keeps it running.
  virtual void onExitRequested(std::function<bool(int code)> callback) = 0;
  virtual void setAbout(const AboutInfo& about) = 0;

  // Replaces how addresses are handed to the desktop's default handler (the smoke run
  // records them instead of starting a browser).
  virtual void setOutsideOpener(std::function<void(const std::string& url)> opener) = 0;
  // Hands a web or mail address to the desktop's default handler; failures are logged.
  virtual void openOutside(const std::string& url) = 0;

  virtual int run() = 0;
  virtual void quit(int exitCode) = 0;
};

std::unique_ptr<Platform> makePlatform();

}  // namespace orbel::shell
