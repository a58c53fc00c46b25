#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "files/file_commands.h"
#include "lib/app_config.h"

namespace orbel::shell {

// "<page>" or "<page>/<heading>", each part 1 to 64 of a–z, 0–9 and "-".
bool isDocsPageReference(std::string_view text);

// The documentation window: its own label, size and page, the main window's browser
// arguments.
WindowConfig docsWindowConfig(const WindowConfig& main);
// "docs/index.html", or "docs/index.html#/<page>" for a page reference.
std::string docsWindowPage(const std::optional<std::string>& page);
// The script that switches an open documentation window to a page.
std::string docsPageScript(const std::string& page);

// What a navigation of the documentation window may do: stay inside (the app's own
// assets, about:, blob:, data:, loopback web pages), go to the default browser (other
// web pages and mail), or nothing at all.
enum class DocsNavigation { Allow, OpenOutside, Refuse };
DocsNavigation docsNavigation(std::string_view url);

// The file name a Download button suggests: the last path part without leading or
// trailing full stops, "download" when nothing remains.
std::string docsDownloadName(std::string_view name);
// One filter named after the name's extension, when it has one.
std::optional<DialogFilter> docsDownloadFilter(const std::string& fileName);

// What the documentation commands need from the platform (dialogs and windows on its
// main thread; calls come from workers). Failures are thrown as std::runtime_error with
// the platform's text.
class DocsHost {
 public:
  virtual ~DocsHost() = default;
  // Opens or raises the window; page is a valid reference or none.
  virtual void openDocumentation(const std::optional<std::string>& page) = 0;
  // The save dialog owned by the documentation window, starting in Downloads.
  virtual std::optional<std::string> saveFromDocs(const std::string& suggestedName,
                                                  const std::optional<DialogFilter>& filter) = 0;
};

// Registers docs_open and docs_save_file.
void registerDocsCommands(CommandTable& table, DocsHost& host);

}  // namespace orbel::shell
