/*
 * Covers the shell's core pieces: the build configuration and main-window defaults, CommandTable
 * dispatch and its error messages, and choosing a startup file from the command line. It also
 * covers the embedded asset table with its content types and the bounded shell log. appTable
 * builds a table holding the app commands over the real build configuration. call packs a command
 * name and JSON arguments into a CommandCall for dispatch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_files.h"
#include "assets/asset_table.h"
#include "commands/command_table.h"
#include "lib/app_config.h"
#include "lib/shell_log.h"
#include "lib/startup_file.h"

namespace fs = std::filesystem;
using namespace orbel::shell;

namespace {

using test_files::readFile;
std::unique_ptr<CommandTable> appTable() {
  auto table = std::make_unique<CommandTable>();
  registerAppCommands(*table, buildAppConfig());
  return table;
}

CommandCall call(std::string name, Json args = Json::object()) {
  CommandCall c;
  c.name = std::move(name);
  c.args = std::move(args);
  return c;
}

TEST(BuildValues, AreTheShippedOnes) {
  const AppConfig c = buildAppConfig();
  EXPECT_EQ(c.productName, "Orbel Editor");
  EXPECT_EQ(c.appVersion, "0.13.0");
  EXPECT_EQ(c.formatVersion, "0.72.0");
  EXPECT_EQ(c.shellPackage, "orbel-editor-desktop");
  // The commit must be a full 40-character lowercase hex hash; npos from find_first_not_of means
  // no other character appears.
  ASSERT_EQ(c.buildCommit.size(), 40u);
  EXPECT_EQ(c.buildCommit.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MainWindow, ConfigurationMatchesTheProduct) {
  const WindowConfig w;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Orbel Editor");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(w.minWidth, w.minHeight), std::make_pair(1024, 768));
  EXPECT_EQ(w.browserArgs,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --enable-features=OverlayScrollbar");
}

TEST(CommandTable, AnswersTheVersion) {
  auto table = appTable();
  auto result = table->dispatch(call("get_app_version"));
  ASSERT_TRUE(std::holds_alternative<Json>(result));
  EXPECT_EQ(std::get<Json>(result), "0.13.0");
  // get_app_version runs synchronously.
  EXPECT_EQ(table->mode("get_app_version"), CommandMode::Sync);
}

TEST(CommandTable, RejectsUnknownNames) {
  auto table = appTable();
  auto result = table->dispatch(call("get_app_versions"));
  ASSERT_TRUE(std::holds_alternative<CommandError>(result));
  EXPECT_EQ(std::get<CommandError>(result).message, "command get_app_versions not found");
  // An unknown name has no mode either, so mode answers nullopt.
  EXPECT_FALSE(table->mode("get_app_versions").has_value());
}

TEST(CommandTable, ArgumentErrorsStopTheCallBeforeTheHandlerWorks) {
  CommandTable table;
  int ran = 0;
  // The handler counts a run only after both arguments decode, so ran shows whether decoding
  // stopped the call first.
  table.add("write_text_file", CommandMode::Blocking, [&](const CommandCall& c) -> CommandResult {
    const auto path = argString(c, "path");
    const auto contents = argString(c, "contents");
    ++ran;
    return Json(nullptr);
  });
  struct Case {
    Json args;
    std::string message;
  };
  // A JSON array as the argument list is reported as a missing key, not a type error. Decode
  // errors keep this "invalid args" form, without the "name: " prefix that a thrown handler error
  // gets.
  const Case cases[] = {
      {Json::object({{"contents", "x"}}),
       "invalid args `path` for command `write_text_file`: command write_text_file missing required key path"},
      {Json::object({{"path", 7}, {"contents", "x"}}),
       "invalid args `path` for command `write_text_file`: invalid type: number, expected a string"},
      {Json::array(), "invalid args `path` for command `write_text_file`: command write_text_file missing "
                      "required key path"},
  };
  for (const auto& c : cases) {
    auto result = table.dispatch(call("write_text_file", c.args));
    ASSERT_TRUE(std::holds_alternative<CommandError>(result)) << c.args;
    EXPECT_EQ(std::get<CommandError>(result).message, c.message);
  }
  EXPECT_EQ(ran, 0);
  auto ok = table.dispatch(call("write_text_file", {{"path", "/tmp/x"}, {"contents", ""}}));
  EXPECT_TRUE(std::holds_alternative<Json>(ok));
  EXPECT_EQ(ran, 1);
}

TEST(CommandTable, AThrowingHandlerBecomesAMessageNamingTheCommand) {
  CommandTable table;
  table.add("read_text_file", CommandMode::Blocking,
            [](const CommandCall&) -> CommandResult { throw std::runtime_error("disk on fire"); });
  auto result = table.dispatch(call("read_text_file"));
  ASSERT_TRUE(std::holds_alternative<CommandError>(result));
  EXPECT_EQ(std::get<CommandError>(result).message, "read_text_file: disk on fire");
}

TEST(StartupFile, TheFirstFileNamedIsMadeAbsolute) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // Arguments starting with "--" are skipped. The first other argument is resolved against
  // "/work/main" and normalized, so "../shared/models/DamagedHelmet.glb" becomes
  // "/work/shared/models/DamagedHelmet.glb". An absolute path is kept as given, and later names
  // are ignored.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--smoke", "--smoke-save=/tmp/x.orb"}, std::nullopt},
      {{"../shared/models/DamagedHelmet.glb"}, "/work/shared/models/DamagedHelmet.glb"},
      {{"./Szene ü.orb"}, "/work/main/Szene ü.orb"},
      {{"/abs/a.glb", "b.glb"}, "/abs/a.glb"},
      {{"--smoke", "scene.orbelproject"}, "/work/main/scene.orbelproject"},
  };
  for (const Case& c : cases) {
    // Labels each case by its last argument, so a failure shows which case it was.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    EXPECT_EQ(startupFileFromArgs(c.args, "/work/main"), c.expected);
  }
}

TEST(StartupFile, TheCommandAnswersThePathOrNull) {
  CommandTable named, none;
  registerStartupCommands(named, "/models/Box.glb");
  // With no startup file, the command answers JSON null rather than an error.
  registerStartupCommands(none, std::nullopt);
  EXPECT_EQ(std::get<Json>(named.dispatch(call("startup_file"))), Json("/models/Box.glb"));
  EXPECT_TRUE(std::get<Json>(none.dispatch(call("startup_file"))).is_null());
}

TEST(AssetTable, ServesEveryPackedFileByteForByte) {
  const fs::path root = fs::path(ORBEL_SOURCE_DIR) / "testdata/embed";
  AssetTable table(embeddedAssets());
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are "/" plus the path relative to the embed root, with forward slashes from
    // generic_string on every platform.
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    auto served = table.serve(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), readFile(entry.path())) << key;
  }
  // Every file was served and the counts match, so the table holds nothing beyond the files on
  // disk; requiring at least three files keeps the check from passing on an empty directory.
  EXPECT_EQ(table.size(), files);
  EXPECT_GE(files, 3u);
}

TEST(AssetTable, RequestPathsAndMisses) {
  AssetTable table(embeddedAssets());
  struct Case {
    const char* request;
    bool found;
    const char* type;
  };
  // "/" and a path with query and fragment both serve HTML, and the leading slash is optional.
  // Extension matching ignores case, but the path itself is case-sensitive, and a ".." segment is
  // refused.
  const Case cases[] = {
      {"/", true, "text/html; charset=utf-8"},
      {"/index.html?x=1#top", true, "text/html; charset=utf-8"},
      {"index.html", true, "text/html; charset=utf-8"},
      {"/assets/app.js", true, "text/javascript; charset=utf-8"},
      {"/assets/nested/Style.CSS", true, "text/css; charset=utf-8"},
      {"/assets/missing.js", false, ""},
      {"/../index.html", false, ""},
      {"/ASSETS/app.js", false, ""},
  };
  for (const auto& c : cases) {
    auto served = table.serve(c.request);
    EXPECT_EQ(served.has_value(), c.found) << c.request;
    if (served) {
      EXPECT_EQ(served->contentType, c.type) << c.request;
    }
  }
}

TEST(AssetTable, ContentTypesByExtension) {
  // Extensions match regardless of case, and a dot in a directory name is not an extension, so
  // "/dir.v2/noext" falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.wasm", "application/wasm"},      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.json", "application/json"},      {"/ibl/x.ktx", "image/ktx"},
      {"/fonts/a.woff2", "font/woff2"},     {"/a.PNG", "image/png"},
      {"/noext", "application/octet-stream"}, {"/dir.v2/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

TEST(ShellLog, KeepsTheLastTwoHundredLines) {
  ShellLog log;
  for (int i = 0; i < 205; ++i) log.write("info", "line " + std::to_string(i));
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().message, "line 5");
  EXPECT_EQ(entries.back().message, "line 204");
}

}  // namespace
