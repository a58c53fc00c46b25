#pragma once

#include <string>

#include "commands/command_table.h"

namespace orbel::shell {

// Values compiled into the executable.
struct AppConfig {
  std::string productName;
  std::string appVersion;
  std::string formatVersion;
  std::string buildCommit;  // 40 hexadecimal digits
  std::string appIdentifier;
  std::string shellPackage;
};

AppConfig buildAppConfig();

// The one window the shell creates at start-up.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Orbel Editor";
  std::string page = "index.html";
  int width = 1440;
  int height = 900;
  int minWidth = 1024;
  int minHeight = 768;
  // Passed to web views that take a browser-argument string; every other web view the
  // process creates copies it from here.
  std::string browserArgs =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--enable-features=OverlayScrollbar";
};

// Registers the commands that need nothing but the build values.
void registerAppCommands(CommandTable& table, const AppConfig& config);

}  // namespace orbel::shell
