/*
 * Decides what the separate documentation window may open, show and save. Page references are
 * limited to a narrow character set before they go into the window address or a script.
 * Navigations are sorted by scheme and host into allow, open outside and refuse. Download names
 * are cut down to a bare file name. registerDocsCommands puts these checks in front of the
 * DocsHost calls.
 */
#include "docs_window/docs_window.h"

#include <cctype>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace orbel::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Allows only lower-case letters, digits and hyphens, 1 to 64 of them; this is what lets
// docsPageScript put a reference inside quotes without escaping.
bool isPagePart(std::string_view part) {
  if (part.empty() || part.size() > 64) return false;
  for (char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The host of an http(s) address, lower case, without user, port or brackets.
std::string webHost(std::string_view url) {
  const auto start = url.find("//");
  if (start == std::string_view::npos) return "";
  std::string_view rest = url.substr(start + 2);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  // rfind means the last "@" before the path ends the user part.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return lower(rest.substr(0, rest.find(']') + 1));
  return lower(rest.substr(0, rest.find(':')));
}

}  // namespace

bool isDocsPageReference(std::string_view text) {
  const auto slash = text.find('/');
  // At most one slash is allowed: in "guide/scene/x" the second part, "scene/x", fails the
  // character check.
  if (slash == std::string_view::npos) return isPagePart(text);
  return isPagePart(text.substr(0, slash)) && isPagePart(text.substr(slash + 1));
}

WindowConfig docsWindowConfig(const WindowConfig& main) {
  WindowConfig docs;
  docs.label = "docs";
  docs.title = "Orbel Documentation";
  docs.page = "docs/index.html";
  docs.width = 1180;
  docs.height = 820;
  docs.minWidth = 720;
  docs.minHeight = 480;
  // The only thing the docs window takes from the main window is its browser arguments.
  docs.browserArgs = main.browserArgs;
  return docs;
}

std::string docsWindowPage(const std::optional<std::string>& page) {
  return page ? "docs/index.html#/" + *page : "docs/index.html";
}

std::string docsPageScript(const std::string& page) {
  // Only valid references come here, so the text needs no escaping.
  return "location.hash = '#/" + page + "';";
}

DocsNavigation docsNavigation(std::string_view url) {
  const auto colon = url.find(':');
  // No colon, or a colon at the start, means there is no scheme, so relative addresses are
  // refused.
  if (colon == std::string_view::npos || colon == 0) return DocsNavigation::Refuse;
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme == "app" || scheme == "about" || scheme == "blob" || scheme == "data") return DocsNavigation::Allow;
  if (scheme == "http" || scheme == "https") {
    const std::string host = webHost(url);
    // The app's own hosts stay in the window. Every other web host, and mailto, is opened outside
    // it.
    if (host == "orbel" || host == "localhost" || host == "127.0.0.1") return DocsNavigation::Allow;
    return DocsNavigation::OpenOutside;
  }
  if (scheme == "mailto") return DocsNavigation::OpenOutside;
  return DocsNavigation::Refuse;
}

std::string docsDownloadName(std::string_view name) {
  // Keeps only the text after the last "/" or "\", then strips leading and trailing dots:
  // "../notes.txt" becomes "notes.txt", and ".." becomes "download".
  if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name = name.substr(cut + 1);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name.empty() ? "download" : std::string(name);
}

std::optional<DialogFilter> docsDownloadFilter(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  // No filter when there is no dot; "a.tar.gz" gives the filter "gz".
  if (dot == std::string::npos || dot + 1 >= fileName.size()) return std::nullopt;
  const std::string ext = fileName.substr(dot + 1);
  return DialogFilter{ext, {ext}};
}

void registerDocsCommands(CommandTable& table, DocsHost& host) {
  table.add("docs_open", CommandMode::Blocking, [&host](const CommandCall& call) -> CommandResult {
    const auto page = argOptionalString(call, "page");
    // The reference is checked before the host is asked to open anything.
    if (page && !isDocsPageReference(*page)) return CommandError{"docs_open: " + *page + " is not a documentation page"};
    try {
      host.openDocumentation(page);
    } catch (const std::exception& e) {
      return CommandError{std::string("docs_open: ") + e.what()};
    }
    return Json(nullptr);
  });
  table.add("docs_save_file", CommandMode::Blocking, [&host](const CommandCall& call) -> CommandResult {
    const std::string name = docsDownloadName(argString(call, "name"));
    const std::string text = argString(call, "text");
    std::optional<std::string> path;
    try {
      path = host.saveFromDocs(name, docsDownloadFilter(name));
    } catch (const std::exception& e) {
      return CommandError{std::string("docs_save_file: ") + e.what()};
    }
    // An empty path from the host comes back as JSON null, and no file is written.
    if (!path) return Json(nullptr);
    // A plain replacing write: the file is a copy of a page's text, nothing to lose.
    errno = 0;
    std::FILE* out = std::fopen(path->c_str(), "wb");
    bool ok = out != nullptr;
    if (ok) ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The result of fclose counts toward success, since buffered data can fail to write when the
    // file is closed.
    if (out) ok = std::fclose(out) == 0 && ok;
    if (!ok) return CommandError{"docs_save_file(" + *path + "): " + std::strerror(errno ? errno : EIO)};
    return Json(*path);
  });
}

}  // namespace orbel::shell
