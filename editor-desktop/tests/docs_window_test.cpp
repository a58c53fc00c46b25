/*
 * Tests the documentation window's helpers and its two commands. isDocsPageReference decides which
 * page names are accepted. docsWindowConfig, docsWindowPage and docsPageScript derive the window
 * settings, the start page and a script that changes the hash route. docsNavigation sorts URLs
 * into allowed, opened outside, or refused. docs_open and docs_save_file are registered against
 * FakeDocs, a DocsHost that records what it was asked and can be told to throw, so tests check
 * both what the commands pass on and the error text they build.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "docs_window/docs_window.h"
#include "lib/app_config.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace orbel::shell;

namespace {

using test_files::readFile;

// Records every call it receives. When failOpen or failDialog is set, it throws that message
// instead.
struct FakeDocs : DocsHost {
  std::vector<std::optional<std::string>> opened;
  std::optional<std::string> failOpen;
  // The same answer serves every call until the test changes it; nullopt stands for a cancelled
  // dialog.
  std::optional<std::string> chosen;  // what the save dialog answers
  std::optional<std::string> failDialog;
  std::string suggested;
  std::optional<DialogFilter> filter;

  void openDocumentation(const std::optional<std::string>& page) override {
    if (failOpen) throw std::runtime_error(*failOpen);
    opened.push_back(page);
  }
  std::optional<std::string> saveFromDocs(const std::string& name, const std::optional<DialogFilter>& f) override {
    if (failDialog) throw std::runtime_error(*failDialog);
    suggested = name;
    filter = f;
    return chosen;
  }
};

CommandCall call(std::string name, Json args = Json::object()) {
  CommandCall c;
  c.name = std::move(name);
  c.args = std::move(args);
  return c;
}

std::string errorOf(const CommandResult& r) {
  if (auto* e = std::get_if<CommandError>(&r)) return e->message;
  return "(no error)";
}

TEST(DocsPageReference, AcceptsOneOrTwoLowerCaseParts) {
  // A valid reference has one or two parts separated by a slash. Each part is 1–64 characters of
  // lower-case letters, digits and hyphens. A 65-character part fails in either position. Empty
  // parts, three parts, capitals, dots, underscores, spaces and non-ASCII text are refused.
  const std::pair<std::string, bool> cases[] = {
      {"reference", true},         {"reference/manifest-schema", true}, {"a", true},
      {"v2/x-1", true},            {std::string(64, 'a'), true},         {std::string(65, 'a'), false},
      {"a/" + std::string(65, 'b'), false},
      {"", false},                 {"Reference", false},                 {"a/b/c", false},
      {"a/", false},               {"/a", false},                        {"a b", false},
      {"a.html", false},           {"a_b", false},                       {"ü", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(isDocsPageReference(text), ok) << text;
}

TEST(DocsWindow, HasItsOwnSizeAndTheMainWindowsBrowserArguments) {
  WindowConfig main;
  // The docs window copies browserArgs from the main window. A default main config yields the
  // default args.
  main.browserArgs = "--flag-a --flag-b";
  const WindowConfig docs = docsWindowConfig(main);
  EXPECT_EQ(docs.label, "docs");
  EXPECT_EQ(docs.title, "Orbel Documentation");
  EXPECT_EQ(std::make_pair(docs.width, docs.height), std::make_pair(1180, 820));
  EXPECT_EQ(std::make_pair(docs.minWidth, docs.minHeight), std::make_pair(720, 480));
  EXPECT_EQ(docs.browserArgs, "--flag-a --flag-b");
  EXPECT_EQ(docsWindowConfig(WindowConfig{}).browserArgs, WindowConfig{}.browserArgs);
  // With no page the window opens the index. A page is appended as the hash route "#/<page>",
  // which the script also sets.
  EXPECT_EQ(docsWindowPage(std::nullopt), "docs/index.html");
  EXPECT_EQ(docsWindowPage("reference/cli"), "docs/index.html#/reference/cli");
  EXPECT_EQ(docsPageScript("reference"), "location.hash = '#/reference';");
}

TEST(DocsNavigation, StaysInsideGoesOutsideOrRefuses) {
  using N = DocsNavigation;
  const std::pair<const char*, N> cases[] = {
      {"app://orbel/docs/index.html#/viewport", N::Allow},
      {"about:blank", N::Allow},
      {"blob:app://orbel/1234", N::Allow},
      {"data:text/plain,hi", N::Allow},
      {"http://localhost:5173/docs/", N::Allow},
      {"http://127.0.0.1/x", N::Allow},
      {"HTTPS://LocalHost/x", N::Allow},
      {"https://orbel/x", N::Allow},
      {"https://www.khronos.org/gltf/", N::OpenOutside},
      {"http://localhost@evil.example/", N::OpenOutside},
      {"http://127.0.0.1.evil.example/", N::OpenOutside},
      {"http://localhost.evil.example/", N::OpenOutside},
      {"mailto:help@example.com", N::OpenOutside},
      {"file:///etc/passwd", N::Refuse},
      {"javascript:alert(1)", N::Refuse},
      {"ftp://example.com/", N::Refuse},
      {"no-scheme", N::Refuse},
      {"", N::Refuse},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(docsNavigation(url), expected) << url;
}

TEST(DocsOpen, PassesValidPagesAndRefusesOthers) {
  FakeDocs host;
  CommandTable table;
  registerDocsCommands(table, host);
  // A missing page and a null page both reach the host as nullopt, and the command answers JSON
  // null.
  EXPECT_TRUE(std::get<Json>(table.dispatch(call("docs_open"))).is_null());
  EXPECT_TRUE(std::get<Json>(table.dispatch(call("docs_open", {{"page", "reference"}}))).is_null());
  EXPECT_TRUE(std::get<Json>(table.dispatch(call("docs_open", {{"page", "reference/cli-2"}}))).is_null());
  EXPECT_TRUE(std::get<Json>(table.dispatch(call("docs_open", {{"page", nullptr}}))).is_null());
  // Invalid pages are refused before the host is called, so opened holds only the four accepted
  // calls.
  for (const char* bad : {"Reference", "a/b/c", ""})
    EXPECT_EQ(errorOf(table.dispatch(call("docs_open", {{"page", bad}}))),
              std::string("docs_open: ") + bad + " is not a documentation page");
  const std::vector<std::optional<std::string>> expected = {std::nullopt, "reference", "reference/cli-2",
                                                            std::nullopt};
  EXPECT_EQ(host.opened, expected);
  // An exception from the host is answered as "docs_open: " followed by its message.
  host.failOpen = "no display";
  EXPECT_EQ(errorOf(table.dispatch(call("docs_open"))), "docs_open: no display");
  EXPECT_EQ(table.mode("docs_open"), CommandMode::Blocking);
}

TEST(DocsSaveFile, SuggestsTheLastNamePartWithAFilterForItsExtension) {
  // The folder name includes the process id, so concurrent test runs do not share it.
  const fs::path dir = fs::temp_directory_path() / ("orbel-docs-save-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  FakeDocs host;
  CommandTable table;
  registerDocsCommands(table, host);

  struct Case {
    const char* name;
    const char* suggested;
    const char* ext;  // empty: no filter
  };
  // The suggested name is the last part after / or \, trimmed of dots at both ends. When nothing
  // remains, it becomes "download". A filter, named after the extension, is offered only when
  // there is an extension.
  const Case cases[] = {
      {"schema/manifest/v1.json", "v1.json", "json"},
      {"C:\\docs\\guide.md", "guide.md", "md"},
      {"...hidden.txt..", "hidden.txt", "txt"},
      {"notes", "notes", ""},
      {"folder/", "download", ""},
      {"...", "download", ""},
  };
  for (const auto& c : cases) {
    // Pointing the dialog at a real file in dir makes the command write there. The command answers
    // that path.
    host.chosen = (dir / c.suggested).string();
    auto result = table.dispatch(call("docs_save_file", {{"name", c.name}, {"text", "{\"a\": 1}\n"}}));
    ASSERT_TRUE(std::holds_alternative<Json>(result)) << errorOf(result);
    EXPECT_EQ(host.suggested, c.suggested) << c.name;
    if (*c.ext) {
      ASSERT_TRUE(host.filter.has_value()) << c.name;
      EXPECT_EQ(host.filter->name, c.ext);
      EXPECT_EQ(host.filter->extensions, std::vector<std::string>{c.ext});
    } else {
      EXPECT_FALSE(host.filter.has_value()) << c.name;
    }
    EXPECT_EQ(std::get<Json>(result), *host.chosen);
    EXPECT_EQ(readFile(*host.chosen), "{\"a\": 1}\n");
  }

  // An existing file is replaced.
  host.chosen = (dir / "v1.json").string();
  // A second write to the same chosen path replaces the contents.
  table.dispatch(call("docs_save_file", {{"name", "v1.json"}, {"text", "new"}}));
  EXPECT_EQ(readFile(dir / "v1.json"), "new");

  // A cancelled dialog answers null.
  host.chosen.reset();
  EXPECT_TRUE(std::get<Json>(table.dispatch(call("docs_save_file", {{"name", "a.json"}, {"text", "x"}}))).is_null());

  // The command does not create a missing folder. It reports the chosen path with the system error
  // text.
  host.chosen = (dir / "missing-folder" / "a.json").string();
  EXPECT_EQ(errorOf(table.dispatch(call("docs_save_file", {{"name", "a.json"}, {"text", "x"}}))),
            "docs_save_file(" + *host.chosen + "): No such file or directory");

  // A dialog exception is answered as "docs_save_file: " followed by its message.
  host.failDialog = "portal went away";
  EXPECT_EQ(errorOf(table.dispatch(call("docs_save_file", {{"name", "a.json"}, {"text", "x"}}))),
            "docs_save_file: portal went away");
  fs::remove_all(dir);
}

}  // namespace
