/*
 * Checks the top-level dispatcher by calling run on string streams. The tests cover the version
 * line, help listing every subcommand, per-command help, and usage errors that exit 2 with a
 * message on stderr and nothing on stdout. A final test runs the built executable through a pipe
 * and expects the same version line.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>

#include "cli.h"
#include "cli_test_support.h"

namespace {

using namespace orbel::cli::testing;

TEST(Cli, VersionLineNamesToolAndFormat) {
  auto r = runCli({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "orbel 0.13.0 (scene format 0.72.0)\n");
}

// Each name from subcommands() must appear in the help output indented by two spaces.
TEST(Cli, HelpListsEverySubcommand) {
  auto r = runCli({"help"});
  EXPECT_EQ(r.code, 0);
  for (const auto& sub : orbel::cli::subcommands())
    EXPECT_NE(r.out.find("  " + std::string(sub.name)), std::string::npos) << sub.name;
}

TEST(Cli, UsageErrorsExitTwoWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string needle;
  };
  const std::vector<Case> cases = {
      {{}, "usage: orbel <command>"},
      {{"frobnicate"}, "unknown command `frobnicate`"},
      {{"help", "frobnicate"}, "unknown command `frobnicate`"},
  };
  for (const auto& c : cases) {
    auto r = runCli(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Cli, HelpForOneCommandShowsItsUsage) {
  auto r = runCli({"help", "slug"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("usage: orbel slug NAME"), std::string::npos);
}

// The installed executable answers the same way as the library entry point.
TEST(Cli, ExecutablePrintsVersion) {
  // ORBEL_CLI_PATH must name the executable. The command runs through popen, so it goes through
  // the shell.
  std::string cmd = std::string(ORBEL_CLI_PATH) + " --version";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 256> buf{};
  std::string out;
  while (fgets(buf.data(), buf.size(), pipe)) out += buf.data();
  int status = pclose(pipe);
  // pclose returns a wait status, so WEXITSTATUS extracts the exit code.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "orbel 0.13.0 (scene format 0.72.0)\n");
}

}  // namespace
