#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "assets/asset_table.h"
#include "commands/command_table.h"
#include "lib/app_config.h"

namespace orbel::shell {

// Everything the shell needs from a desktop platform: windows with a web view, the
// custom-scheme server, the command bridge, events and script evaluation. One
// implementation per platform keeps platform calls out of the rest of the shell.
class Platform {
 public:
  virtual ~Platform() = default;

  // Prepares the toolkit; returns the platform's error text when it cannot start.
  virtual std::optional<std::string> init(int& argc, char**& argv) = 0;

  // Wires the asset server and command bridge used by every web view created later.
  virtual void attach(const AssetTable& assets, const CommandTable& commands) = 0;

  virtual void createWindow(const WindowConfig& config) = 0;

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

  virtual int run() = 0;
  virtual void quit(int exitCode) = 0;
};

std::unique_ptr<Platform> makePlatform();

}  // namespace orbel::shell
