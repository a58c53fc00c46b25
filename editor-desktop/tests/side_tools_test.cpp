/*
 * Tests the compile_material and bake_environment commands that registerSideToolCommands adds to a
 * CommandTable, and the runChild helper beneath them. Each fixture test gets its own folder under
 * the system temp path. That folder holds a bin folder of shell scripts named matc and cmgen, a
 * tmp folder that TMPDIR points at, and an args.log where the scripts record their arguments. A
 * test chooses the scripts' behaviour through FAKE_MODE, dispatches a CommandCall, then checks the
 * returned bytes or error text, the logged argument list, and that the staging folders under tmp
 * were removed. The last fixture test links the system's installed tools into bin instead and is
 * skipped when they are absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "test_files.h"
#include "sidetools/child_process.h"
#include "sidetools/side_tools.h"

namespace fs = std::filesystem;
using namespace orbel::shell;
using namespace std::chrono_literals;

namespace {

using test_files::readFile;
using test_files::writeFile;

// std::getline splits on newlines, and a trailing newline adds no empty entry, so the scripts'
// one-argument-per-line log yields exactly one element per argument; empty text yields an empty
// vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Stand-ins for matc and cmgen that log their arguments one a line and behave as
// FAKE_MODE says.
constexpr const char* kFakeMatc = R"(#!/bin/sh
for a in "$@"; do echo "$a"; done > "$FAKE_LOG"
eval out=\${$(($# - 1))}
case "$FAKE_MODE" in
  ok) printf 'XXXXXXXX\002\000\000\000abSREV_TAM\004\000\000\000\012\000\000\000' > "$out" ;;
  nochunk) printf 'GOLF_TAM\001\000\000\000zSREV_TA' > "$out" ;;
  fail) echo "material.mat:3: syntax error"; printf 'bad \377 byte\n' >&2; exit 3 ;;
  hang) exec sleep 30 ;;
esac
)";

// The script takes its output folder from the --deploy= argument and names its files after that
// folder's last component, so uid env_1a2b3c4d5e6f gives env_1a2b3c4d5e6f_ibl.ktx and
// env_1a2b3c4d5e6f_skybox.ktx. The ok mode also writes sh.txt, badktx writes an IBL file with
// wrong leading bytes, noskybox leaves the skybox out, fail writes to both streams and exits 1,
// and hang uses exec so the time limit stops sleep itself.
constexpr const char* kFakeCmgen = R"(#!/bin/sh
for a in "$@"; do echo "$a"; done > "$FAKE_LOG"
for a in "$@"; do case "$a" in --deploy=*) out="${a#--deploy=}" ;; esac; done
name=$(basename "$out")
ktx='\253KTX 11\273\r\n\032\n'
case "$FAKE_MODE" in
  ok) printf "${ktx}IBL" > "$out/${name}_ibl.ktx"; printf "${ktx}SKY!" > "$out/${name}_skybox.ktx"
      printf 'sh 1 2 3\n' > "$out/sh.txt" ;;
  badktx) printf 'NOT A KTX FILE' > "$out/${name}_ibl.ktx" ;;
  noskybox) printf "${ktx}IBL" > "$out/${name}_ibl.ktx" ;;
  fail) echo "reading"; echo "unsupported image" >&2; exit 1 ;;
  hang) exec sleep 30 ;;
esac
)";

class SideTools : public ::testing::Test {
 protected:
  // The root name combines the process id with the test name, so concurrent test processes and
  // successive tests never share a folder; remove_all first clears whatever a crashed earlier run
  // left behind.
  void SetUp() override {
    root = fs::temp_directory_path() / ("orbel-sidetools-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    tools = root / "bin";
    temp = root / "tmp";
    fs::create_directories(tools);
    fs::create_directories(temp);
    // TMPDIR is saved so TearDown can restore it, and then pointed at temp so the commands'
    // staging folders land where tempIsEmpty can see them; an unset variable is saved as empty,
    // which TearDown treats as unset.
    oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("FAKE_LOG", (root / "args.log").c_str(), 1);
    // Bake checks that the source file exists, but the scripts never read it, so its content does
    // not matter.
    writeFile(root / "sky.hdr", "not really an image");
  }
  void TearDown() override {
    if (oldTmp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
    // Also removes the scripts, the log and any staging folder a failing test left behind.
    fs::remove_all(root);
  }

  // The mode travels through the environment and is read by the scripts on each run, so a test can
  // switch modes without building a new table.
  void useFakes(const char* mode) {
    writeFile(tools / "matc", kFakeMatc, true);
    writeFile(tools / "cmgen", kFakeCmgen, true);
    ::setenv("FAKE_MODE", mode, 1);
  }
  // toolFolder is a callback returning the fixture's bin folder, and both tools share one time
  // limit; the hang cases pass 300ms to keep the tests short.
  std::unique_ptr<CommandTable> tableWith(std::chrono::milliseconds limit = 60s) {
    auto table = std::make_unique<CommandTable>();
    SideToolConfig config;
    config.toolFolder = [this] { return tools; };
    config.matcLimit = limit;
    config.cmgenLimit = limit;
    registerSideToolCommands(*table, config);
    return table;
  }
  CommandResult run(std::unique_ptr<CommandTable>& table, const std::string& name, Json args) {
    return run(*table, name, std::move(args));
  }
  CommandResult run(CommandTable& table, const std::string& name, Json args) {
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    return table.dispatch(c);
  }
  // Returns "(no error)" when the result holds any other alternative, so a mismatched EXPECT_EQ
  // shows that a success came back.
  static std::string error(const CommandResult& r) {
    auto* e = std::get_if<CommandError>(&r);
    return e ? e->message : "(no error)";
  }
  // Each script run overwrites args.log, so this reflects only the most recent tool invocation.
  std::vector<std::string> loggedArgs() { return lines(readFile(root / "args.log")); }
  bool tempIsEmpty() { return fs::is_empty(temp); }
  // The uid uses only characters the bake command accepts, and the source path is absolute, as
  // bake requires.
  Json bake(std::uint64_t size) {
    return {{"uid", "env_1a2b3c4d5e6f"}, {"sourcePath", (root / "sky.hdr").string()}, {"cubeSize", size}};
  }

  fs::path root, tools, temp;
  std::string oldTmp;
};

// In preview mode matc receives 7 option words, the output path after -o and then the staged
// source path, 9 in all. The matc script treats the second-to-last argument as its output, so -o's
// value must come just before the input. The 30 bytes the ok script writes come back unchanged.
TEST_F(SideTools, CompileRunsMatcWithTheModesArgumentsAndChecksThePackage) {
  useFakes("ok");
  auto table = tableWith();
  auto result = run(table, "compile_material", {{"source", "material { name : x }"}, {"mode", "preview"}});
  ASSERT_TRUE(std::holds_alternative<Bytes>(result)) << error(result);
  EXPECT_EQ(std::get<Bytes>(result).size(), 30u);
  auto args = loggedArgs();
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
            (std::vector<std::string>{"-p", "mobile", "-a", "opengl", "-S", "--variant-filter=stereo", "-o"}));
  // The staging folder is the output's parent. It must sit directly in temp and be named
  // orbel-matc- (11 characters) plus 6 more, 17 in total.
  const fs::path staged = fs::path(args[7]).parent_path();
  EXPECT_EQ(staged.parent_path(), temp);
  EXPECT_EQ(staged.filename().string().rfind("orbel-matc-", 0), 0u);
  EXPECT_EQ(staged.filename().string().size(), 17u);
  EXPECT_EQ(args[7], (staged / "material.filamat").string());
  EXPECT_EQ(args[8], (staged / "material.mat").string());
  // The staging folder is removed after a successful compile as well.
  EXPECT_TRUE(tempIsEmpty());

  // An empty source is still handed to matc; publish adds the metal and vulkan targets and -O in
  // place of -S, which grows the fixed prefix to 11 entries.
  ASSERT_TRUE(std::holds_alternative<Bytes>(run(table, "compile_material", {{"source", ""}, {"mode", "publish"}})));
  args = loggedArgs();
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 11),
            (std::vector<std::string>{"-p", "mobile", "-a", "opengl", "-a", "metal", "-a", "vulkan", "-O",
                                      "--variant-filter=stereo", "-o"}));
  // An unknown mode is rejected while the arguments are parsed, with this exact wording.
  EXPECT_EQ(error(run(table, "compile_material", {{"source", ""}, {"mode", "draft"}})),
            "invalid args `mode` for command `compile_material`: unknown variant `draft`, expected `preview` or "
            "`publish`");
}

// Before useFakes there is no matc in bin, so the first call reports the path that was looked up.
TEST_F(SideTools, CompileFailuresNameTheirCauseAndLeaveNothingBehind) {
  auto table = tableWith(300ms);
  const Json args{{"source", "x"}, {"mode", "preview"}};
  EXPECT_EQ(error(run(table, "compile_material", args)),
            "compile_material: matc not found at " + (tools / "matc").string());

  useFakes("fail");
  // The message gives the exit status text, then stdout, then stderr; the stderr byte 0xFF is not
  // valid UTF-8 and comes back as EF BF BD, the UTF-8 replacement character.
  EXPECT_EQ(error(run(table, "compile_material", args)),
            "compile_material: matc exited with status exit status: 3\nmaterial.mat:3: syntax error\nbad \xEF\xBF\xBD byte\n");
  // In nochunk mode matc succeeds but its output fails the package check; the message starts with
  // the staged output path, whose random part is unknown, so only its prefix and suffix are
  // matched.
  useFakes("nochunk");
  const std::string message = error(run(table, "compile_material", args));
  EXPECT_EQ(message.rfind("compile_material: " + temp.string() + "/orbel-matc-", 0), 0u) << message;
  EXPECT_NE(message.find("/material.filamat is not a material package (no MAT_VERS chunk)"), std::string::npos);
  // With the 300ms limit the sleeping script is stopped and the message reports 0.3 s.
  useFakes("hang");
  EXPECT_EQ(error(run(table, "compile_material", args)),
            "compile_material: matc did not finish within 0.3 s and was stopped");
  // Every failure that got as far as staging still left temp empty.
  EXPECT_TRUE(tempIsEmpty());

  // A toolFolder callback that throws produces an error that wraps the exception's message.
  CommandTable lost;
  SideToolConfig config;
  config.toolFolder = []() -> fs::path { throw std::runtime_error("No such file or directory"); };
  registerSideToolCommands(lost, config);
  EXPECT_EQ(error(run(lost, "compile_material", args)),
            "compile_material: cannot locate the editor executable: No such file or directory");
}

TEST_F(SideTools, BakeRunsCmgenAndFramesItsOutputs) {
  useFakes("ok");
  auto table = tableWith();
  auto result = run(table, "bake_environment", bake(256));
  ASSERT_TRUE(std::holds_alternative<Bytes>(result)) << error(result);
  const Bytes& bytes = std::get<Bytes>(result);
  const std::string ktx = "\xABKTX 11\xBB\r\n\x1A\n";
  // Each KTX file is preceded by its length as a 4-byte little-endian number, and sh.txt follows
  // without framing. The scripted header is 12 bytes, so header plus "IBL" is 15 = 0x0F and header
  // plus "SKY!" is 16 = 0x10; the order is ibl, skybox, sh.
  const std::string expected = std::string("\x0F\0\0\0", 4) + ktx + "IBL" + std::string("\x10\0\0\0", 4) + ktx +
                               "SKY!" + "sh 1 2 3\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  const auto args = loggedArgs();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], "--quiet");
  EXPECT_EQ(args[1], "--format=ktx");
  EXPECT_EQ(args[2], "--size=256");
  // The deploy folder lies inside a fresh orbel-bake- folder under temp and ends with the uid,
  // which is where the script gets its file names.
  EXPECT_EQ(args[3].rfind("--deploy=" + temp.string() + "/orbel-bake-", 0), 0u);
  EXPECT_EQ(fs::path(args[3]).filename(), "env_1a2b3c4d5e6f");
  EXPECT_EQ(args[4], (root / "sky.hdr").string());
  EXPECT_TRUE(tempIsEmpty());

  // Without a cube size the bake uses 128.
  Json noSize = bake(1);
  noSize.erase("cubeSize");
  ASSERT_TRUE(std::holds_alternative<Bytes>(run(table, "bake_environment", noSize)));
  EXPECT_EQ(loggedArgs()[2], "--size=128");
}

TEST_F(SideTools, BakeRefusesBadArgumentsBeforeStartingCmgen) {
  useFakes("ok");
  auto table = tableWith();
  // 300 is not a power of two, 0 is below the range and 4096 is above it.
  for (std::uint64_t size : {300u, 0u, 4096u})
    EXPECT_EQ(error(run(table, "bake_environment", bake(size))),
              "bake_environment: cubeSize " + std::to_string(size) + " must be a power of two between 1 and 2048");
  for (const char* uid : {"", "has space", "dot.dot", "../up"}) {
    Json args = bake(128);
    args["uid"] = uid;
    EXPECT_EQ(error(run(table, "bake_environment", args)),
              std::string("bake_environment: invalid uid ") + uid + " (must match [A-Za-z0-9_-]+)");
  }
  // A relative source path is refused even when it would also read as a cmgen option; the absence
  // of args.log afterwards shows cmgen never ran for any of the rejected calls.
  Json relative = bake(128);
  relative["sourcePath"] = "--size=4096";
  EXPECT_EQ(error(run(table, "bake_environment", relative)),
            "bake_environment: refusing relative path '--size=4096' (must be absolute)");
  EXPECT_FALSE(fs::exists(root / "args.log"));
  // Accepted: letters, digits, underscores and hyphens; 1 and 2048 are in range.
  Json fine = bake(2048);
  fine["uid"] = "Env-01_x";
  EXPECT_TRUE(std::holds_alternative<Bytes>(run(table, "bake_environment", fine)));
  EXPECT_TRUE(std::holds_alternative<Bytes>(run(table, "bake_environment", bake(1))));
}

TEST_F(SideTools, BakeFailuresNameTheirCauseAndRemoveTheStagingFolder) {
  auto table = tableWith(300ms);
  // No cmgen exists in bin yet, so the error names the path that was looked up.
  EXPECT_EQ(error(run(table, "bake_environment", bake(128))),
            "bake_environment: cmgen binary not found at " + (tools / "cmgen").string());

  useFakes("ok");
  Json missing = bake(128);
  missing["sourcePath"] = (root / "nope.hdr").string();
  // A missing source is reported with its path, and no staging folder remains afterwards.
  EXPECT_EQ(error(run(table, "bake_environment", missing)),
            "bake_environment: source file not found at " + (root / "nope.hdr").string());
  EXPECT_TRUE(tempIsEmpty());

  useFakes("fail");
  // Unlike matc's, cmgen's failure message labels and indents each stream; the blank line comes
  // from stdout's own trailing newline followed by the separator.
  EXPECT_EQ(error(run(table, "bake_environment", bake(128))),
            "bake_environment: cmgen exited with status exit status: 1\n  stdout: reading\n\n  stderr: unsupported image\n");
  struct Case {
    const char* mode;
    const char* tail;
  };
  // The messages contain the random staging path, so only their tails are compared; noskybox is
  // reported by naming the missing skybox file.
  const Case cases[] = {
      {"badktx", "/env_1a2b3c4d5e6f/env_1a2b3c4d5e6f_ibl.ktx is not a valid KTX1 file (bad magic bytes)"},
      {"noskybox", "/env_1a2b3c4d5e6f/env_1a2b3c4d5e6f_skybox.ktx"},
  };
  for (const auto& c : cases) {
    useFakes(c.mode);
    const std::string message = error(run(table, "bake_environment", bake(128)));
    EXPECT_NE(message.find(c.tail), std::string::npos) << message;
  }
  useFakes("hang");
  EXPECT_EQ(error(run(table, "bake_environment", bake(128))),
            "bake_environment: cmgen did not finish within 0.3 s and was stopped");
  EXPECT_TRUE(tempIsEmpty());
}

// The real tools from the system, placed beside a fake executable as the installer does.
TEST_F(SideTools, RealMatcAndCmgen) {
  // The tools are linked into bin so that the commands find them through toolFolder, just as they
  // find the scripts in the other tests.
  if (!fs::exists("/usr/bin/matc") || !fs::exists("/usr/bin/cmgen")) GTEST_SKIP() << "Filament tools not installed";
  fs::create_symlink("/usr/bin/matc", tools / "matc");
  fs::create_symlink("/usr/bin/cmgen", tools / "cmgen");
  auto table = tableWith();

  const char* source = R"(material {
    name : plain,
    shadingModel : unlit
}
fragment {
    void material(inout MaterialInputs material) {
        prepareMaterial(material);
        material.baseColor = vec4(1.0, 0.5, 0.0, 1.0);
    }
})";
  // The first 8 bytes of the compiled package are compared with the same signature text the ok
  // script writes.
  auto compiled = run(table, "compile_material", {{"source", source}, {"mode", "preview"}});
  ASSERT_TRUE(std::holds_alternative<Bytes>(compiled)) << error(compiled);
  EXPECT_EQ(std::string(std::get<Bytes>(compiled).begin(), std::get<Bytes>(compiled).begin() + 8), "SREV_TAM");
  // An unbalanced brace makes matc fail; only the message prefix is stable across tool versions.
  const std::string broken = error(run(table, "compile_material", {{"source", "material {"}, {"mode", "preview"}}));
  EXPECT_EQ(broken.rfind("compile_material: matc exited with status exit status: ", 0), 0u) << broken;

  // A small equirectangular Radiance picture, flat scanlines.
  std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16 +X 32\n";
  // The header declares 16 rows of 32 pixels, and each of the 512 pixels is written as four plain
  // bytes, 2048 bytes after the header.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) hdr += {static_cast<char>(128 + x * 3), 100, static_cast<char>(60 + y * 4), '\x81'};
  writeFile(root / "sky.hdr", hdr);
  auto baked = run(table, "bake_environment", bake(16));
  ASSERT_TRUE(std::holds_alternative<Bytes>(baked)) << error(baked);
  const Bytes& b = std::get<Bytes>(baked);
  // Reads the IBL length little-endian from bytes 0 to 3 and expects the file's first byte at 4 to
  // be 0xAB; the skybox length sits at 4 + ibl, and the sh text starts after the skybox.
  const std::uint32_t ibl = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  ASSERT_GT(b.size(), 8u + ibl);
  EXPECT_EQ(b[4], 0xAB);
  const std::size_t sky = 4 + ibl;
  const std::uint32_t skyLen = b[sky] | b[sky + 1] << 8 | b[sky + 2] << 16 | static_cast<std::uint32_t>(b[sky + 3]) << 24;
  EXPECT_EQ(b[sky + 4], 0xAB);
  const std::string sh(b.begin() + static_cast<long>(sky + 4 + skyLen), b.end());
  // The real sh.txt output contains parentheses, which the check uses as a sign that it arrived.
  EXPECT_NE(sh.find("("), std::string::npos) << sh;
  EXPECT_TRUE(tempIsEmpty());
}

TEST(ChildProcess, DrainsBothStreamsAndReportsStatus) {
  // More output than a pipe holds, on both streams, while the parent polls.
  auto r = runChild("/bin/sh", {"-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2; exit 4"}, 30s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out.size(), 200000u);
  EXPECT_EQ(r.err.size(), 100000u);
  EXPECT_EQ(describeWaitStatus(r.waitStatus), "exit status: 4");
  EXPECT_FALSE(exitedWithSuccess(r.waitStatus));
  // Standard input is closed: a tool that reads it sees the end at once.
  EXPECT_EQ(runChild("/bin/cat", {}, 30s).out, "");
  // A program that cannot be started raises std::system_error instead of returning a result.
  EXPECT_THROW(runChild("/no/such/tool", {}, 30s), std::system_error);
}

}  // namespace
