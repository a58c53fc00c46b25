/*
 * Tests the file commands a shell registers on a CommandTable: reading and writing text and binary
 * files, file sizes, native dialogs and revealing items. The FileCommands fixture gives each test
 * its own temp folder and registers the commands against FakeDialogs, which records its inputs and
 * throws while failure is set. Calls go through dispatch with JSON args, except write_binary_file,
 * which takes a raw body and a percent-encoded x-orbel-path header. Several tests call
 * readFileWhole, decodePathHeader and writeFileAtomically directly, and use listing() to check
 * that no temporary file remains, even with concurrent writers or a writer killed mid-write.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_files.h"
#include "files/file_commands.h"

namespace fs = std::filesystem;
using namespace orbel::shell;

namespace {

using test_files::readFile;
using test_files::writeFile;

// Every file name in a folder, so a test can see what a write left behind.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted, so tests can compare the result with a fixed vector.
  std::sort(out.begin(), out.end());
  return out;
}

class FakeDialogs : public NativeDialogs {
 public:
  // One answer serves both openFile and saveFile.
  std::optional<std::string> answer;
  // Every method records its arguments first and then throws this message when it is non-empty.
  std::string failure;  // thrown when set
  std::string lastTitle, lastDefaultName;
  std::vector<DialogFilter> lastFilters;
  MessageDialog lastMessage;
  bool messageAnswer = true;
  std::vector<std::string> revealed;

  std::optional<std::string> openFile(const std::string& title, const std::vector<DialogFilter>& filters) override {
    lastTitle = title;
    lastFilters = filters;
    if (!failure.empty()) throw std::runtime_error(failure);
    return answer;
  }
  std::optional<std::string> saveFile(const std::string& title, const std::vector<DialogFilter>& filters,
                                      const std::string& defaultName) override {
    lastDefaultName = defaultName;
    // Delegating shares openFile's answer, failure and recording of title and filters.
    return openFile(title, filters);
  }
  bool message(const MessageDialog& dialog) override {
    lastMessage = dialog;
    if (!failure.empty()) throw std::runtime_error(failure);
    return messageAnswer;
  }
  void revealItem(const std::string& path) override {
    if (!failure.empty()) throw std::runtime_error(failure);
    revealed.push_back(path);
  }
};

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep concurrent runs and different tests apart.
    dir = fs::temp_directory_path() / ("orbel-files-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    registerFileCommands(table, dialogs);
  }
  void TearDown() override { fs::remove_all(dir); }

  CommandResult run(const std::string& name, Json args) {
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    return table.dispatch(c);
  }
  // Only the header carries the path; the body is passed raw with hasBody set.
  CommandResult writeBinary(const std::string& body, std::map<std::string, std::string> headers) {
    CommandCall c;
    c.name = "write_binary_file";
    c.hasBody = true;
    c.body.assign(body.begin(), body.end());
    c.headers = std::move(headers);
    return table.dispatch(c);
  }
  static std::string error(const CommandResult& r) {
    auto* e = std::get_if<CommandError>(&r);
    return e ? e->message : "(no error)";
  }

  fs::path dir;
  FakeDialogs dialogs;
  CommandTable table;
};

TEST_F(FileCommands, RelativePathsAreRefusedWithoutTouchingTheDisk) {
  const fs::path before = fs::current_path();
  // A relative path wrongly accepted would land in dir, which must stay empty.
  fs::current_path(dir);
  struct Case {
    const char* command;
    Json args;
    const char* message;
  };
  const Case cases[] = {
      {"read_text_file", {{"path", "notes.txt"}}, "read_text_file: refusing relative path 'notes.txt' (must be absolute)"},
      {"read_binary_file", {{"path", "a/b.glb"}}, "read_binary_file: refusing relative path 'a/b.glb' (must be absolute)"},
      {"write_text_file", {{"path", "out.txt"}, {"contents", "x"}},
       "write_text_file: refusing relative path 'out.txt' (must be absolute)"},
      {"write_text_file", {{"path", ""}, {"contents", "x"}}, "write_text_file: refusing relative path '' (must be absolute)"},
      {"file_size", {{"path", "./x"}}, "file_size: refusing relative path './x' (must be absolute)"},
      {"reveal_item_in_dir", {{"path", "scene.orb"}}, "reveal_item_in_dir: refusing relative path 'scene.orb' (must be absolute)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(run(c.command, c.args)), c.message) << c.command;
  // The header is percent-decoded before the check, so the message shows "sub/scene.orb".
  EXPECT_EQ(error(writeBinary("x", {{"x-orbel-path", "sub%2Fscene.orb"}})),
            "write_binary_file: refusing relative path 'sub/scene.orb' (must be absolute, picked via save-dialog)");
  EXPECT_TRUE(listing(dir).empty());
  EXPECT_TRUE(dialogs.revealed.empty());
  fs::current_path(before);
}

TEST_F(FileCommands, ReadsBytesAndText) {
  // The explicit length keeps the embedded NUL, so the file is 8 bytes.
  const std::string binary("\x00\x01\xff\xfe glb", 8);
  writeFile(dir / "a.glb", binary);
  writeFile(dir / "t.txt", "Grüße — “quoted”\n");
  // A lead byte followed by '(' is invalid UTF-8. The error counts bytes from zero: 'o' is 0, 'k'
  // is 1, so the bad byte is at 2.
  writeFile(dir / "bad.txt", "ok\xc3(");

  auto bytes = run("read_binary_file", {{"path", (dir / "a.glb").string()}});
  ASSERT_TRUE(std::holds_alternative<Bytes>(bytes));
  EXPECT_EQ(std::string(std::get<Bytes>(bytes).begin(), std::get<Bytes>(bytes).end()), binary);
  EXPECT_EQ(std::get<Json>(run("read_text_file", {{"path", (dir / "t.txt").string()}})), "Grüße — “quoted”\n");
  EXPECT_EQ(std::get<Json>(run("file_size", {{"path", (dir / "a.glb").string()}})), 8);

  const std::string missing = (dir / "missing.glb").string();
  EXPECT_EQ(error(run("read_binary_file", {{"path", missing}})),
            "read_binary_file(" + missing + "): No such file or directory");
  EXPECT_EQ(error(run("read_text_file", {{"path", missing}})), "read_text_file(" + missing + "): No such file or directory");
  EXPECT_EQ(error(run("file_size", {{"path", missing}})), "file_size(" + missing + "): No such file or directory");
  EXPECT_EQ(error(run("read_text_file", {{"path", (dir / "bad.txt").string()}})),
            "read_text_file(" + (dir / "bad.txt").string() + "): stream did not contain valid UTF-8 (at byte 2)");
  EXPECT_EQ(error(run("read_binary_file", {{"path", dir.string()}})),
            "read_binary_file(" + dir.string() + "): Is a directory");
}

TEST_F(FileCommands, ReadsAreBoundedAndRefuseWhatIsNotAFile) {
  // A pipe would block the read for ever, a device never ends: both are refused at once.
  const fs::path fifo = dir / "pipe.glb";
  // A named pipe at a path ending in .glb checks that the refusal depends on the file type, not
  // the name.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error(run("read_binary_file", {{"path", fifo.string()}})),
            "read_binary_file(" + fifo.string() + "): not a regular file");
  EXPECT_EQ(error(run("read_text_file", {{"path", "/dev/zero"}})), "read_text_file(/dev/zero): not a regular file");

  // One byte over 1 MiB. The message states a whole-MiB limit as "1 MiB", and a 2 MiB limit reads
  // every byte.
  writeFile(dir / "big.bin", std::string((1 << 20) + 1, 'x'));
  EXPECT_THROW(
      {
        try {
          readFileWhole((dir / "big.bin").string(), 1 << 20);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "the file is larger than 1 MiB, more than Orbel reads");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(readFileWhole((dir / "big.bin").string(), 2 << 20).size(), (1u << 20) + 1);
  // A file whose size says 0 but that keeps giving bytes is cut off at the limit too.
  try {
    // This file can report size 0 yet yield more than 100 bytes. The read must stop at the limit,
    // and a limit that is not a whole MiB is shown in bytes.
    readFileWhole("/proc/self/status", 100);
    ADD_FAILURE() << "read past the limit";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the file is larger than 100 bytes, more than Orbel reads");
  }
}

TEST_F(FileCommands, WritesCreateTheFolderChainAndLeaveNoTemporaryFile) {
  // Two missing folders must be created on the way. Only notes.json may remain in the parent
  // folder.
  const fs::path text = dir / "new" / "deeper" / "notes.json";
  EXPECT_TRUE(std::holds_alternative<Json>(run("write_text_file", {{"path", text.string()}, {"contents", "{}\n"}})));
  EXPECT_EQ(readFile(text), "{}\n");
  EXPECT_EQ(listing(text.parent_path()), std::vector<std::string>{"notes.json"});

  // A path with letters outside ASCII arrives percent-encoded and is written to exactly.
  const fs::path unicode = dir / "Szenen ü" / "日本 scène.orb";
  // Every space and non-ASCII byte is percent-encoded. The decoded path must match the Unicode
  // name exactly.
  const std::string encoded = dir.string() + "/Szenen%20%C3%BC/%E6%97%A5%E6%9C%AC%20sc%C3%A8ne.orb";
  const std::string body("PK\x03\x04\x00payload", 12);
  EXPECT_TRUE(std::holds_alternative<Json>(writeBinary(body, {{"x-orbel-path", encoded}})));
  EXPECT_EQ(readFile(unicode), body);
  EXPECT_EQ(listing(unicode.parent_path()), std::vector<std::string>{"日本 scène.orb"});

  // Replacing keeps the file's permissions and leaves nothing beside it.
  ::chmod(text.c_str(), 0640);
  EXPECT_TRUE(std::holds_alternative<Json>(run("write_text_file", {{"path", text.string()}, {"contents", ""}})));
  EXPECT_EQ(readFile(text), "");
  struct stat st {};
  ASSERT_EQ(::stat(text.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(listing(text.parent_path()), std::vector<std::string>{"notes.json"});
}

TEST_F(FileCommands, WriteBinaryRefusesBadBodiesAndHeaders) {
  // Sending JSON args instead of a raw body is refused.
  CommandCall json;
  json.name = "write_binary_file";
  json.args = {{"path", (dir / "x.orb").string()}};
  EXPECT_EQ(error(table.dispatch(json)), "write_binary_file: expected a raw body (a Uint8Array)");
  EXPECT_EQ(error(writeBinary("x", {})), "write_binary_file: missing the x-orbel-path header");
  // Raw non-ASCII bytes or a newline in the header fail before decoding. The other errors give the
  // index of the '%' that starts the bad escape: dir.size() + 1 sits after the slash, and
  // dir.size() + 6 sits after "/x.orb".
  const std::pair<std::string, std::string> bad[] = {
      {dir.string() + "/caf\xc3\xa9.orb", "failed to convert header to a str"},
      {dir.string() + "/a\nb.orb", "failed to convert header to a str"},
      {dir.string() + "/%FF.orb", "invalid utf-8 sequence from index " + std::to_string(dir.string().size() + 1)},
      {dir.string() + "/%zz.orb", "malformed percent escape at index " + std::to_string(dir.string().size() + 1)},
      {dir.string() + "/x.orb%4", "malformed percent escape at index " + std::to_string(dir.string().size() + 6)},
  };
  for (const auto& [header, why] : bad)
    EXPECT_EQ(error(writeBinary("x", {{"x-orbel-path", header}})), "write_binary_file: bad x-orbel-path header: " + why)
        << header;
  EXPECT_TRUE(listing(dir).empty());
}

TEST_F(FileCommands, PathHeaderDecoding) {
  // %25 decodes to a literal %, so "%2541" gives "%41" and is not decoded twice. Lower-case hex is
  // accepted, a tab passes through unchanged, and empty input stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"/plain/path.orb", "/plain/path.orb"},
      {"/a%20b/%2541.orb", "/a b/%41.orb"},
      {"/x%c3%a9\t.orb", "/x\xc3\xa9\t.orb"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decodePathHeader(in), out) << in;
  // Surrogate halves and overlong forms are not UTF-8.
  EXPECT_THROW(decodePathHeader("/%ED%A0%80"), std::invalid_argument);
  EXPECT_THROW(decodePathHeader("/%C0%AF"), std::invalid_argument);
}

TEST_F(FileCommands, AWriteThroughALinkReplacesTheLinkedFile) {
  writeFile(dir / "real.orb", "old");
  // Writing through the link updates the file it points to. The link stays a link, and no other
  // name appears.
  fs::create_symlink(dir / "real.orb", dir / "link.orb");
  EXPECT_TRUE(std::holds_alternative<Json>(
      run("write_text_file", {{"path", (dir / "link.orb").string()}, {"contents", "new"}})));
  EXPECT_TRUE(fs::is_symlink(dir / "link.orb"));
  EXPECT_EQ(readFile(dir / "real.orb"), "new");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.orb", "real.orb"}));
}

TEST_F(FileCommands, AFailedWriteKeepsTheTargetAndRemovesItsTemporaryFile) {
  // A folder in the target's place makes the final rename fail.
  fs::create_directories(dir / "scene.orb" / "inside");
  const std::string target = (dir / "scene.orb").string();
  EXPECT_EQ(error(run("write_text_file", {{"path", target}, {"contents", "x"}})),
            "write_text_file(" + target + "): Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "scene.orb" / "inside"));
  EXPECT_EQ(listing(dir), std::vector<std::string>{"scene.orb"});

  // A parent that is a file cannot be made into a folder.
  writeFile(dir / "plain", "x");
  // When a parent is a file, creating the folder fails. The message names that parent and the
  // mkdir step.
  const std::string nested = (dir / "plain" / "a.orb").string();
  EXPECT_EQ(error(writeBinary("x", {{"x-orbel-path", nested}})),
            "write_binary_file mkdir(" + (dir / "plain").string() + "): Not a directory");
}

TEST_F(FileCommands, OverlappingWritesOfOneTargetNeverInterleave) {
  const fs::path target = dir / "scene.orb";
  // The two bodies differ in both letter and size, so any mix of them reads as neither a nor b.
  const std::string a(4 << 20, 'a');
  const std::string b(3 << 20, 'b');
  writeFile(target, a);
  std::atomic<bool> torn{false};
  std::atomic<bool> stop{false};
  // A reader watches the target the whole time: it must only ever see one whole version.
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = readFile(target);
      if (seen != a && seen != b) torn = true;
    }
  });
  auto writer = [&](const std::string& body) {
    for (int i = 0; i < 12; ++i)
      if (!std::holds_alternative<Json>(writeBinary(body, {{"x-orbel-path", target.string()}}))) torn = true;
  };
  // Two threads each write the same target 12 times, so their writes overlap.
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  stop = true;
  reader.join();
  EXPECT_FALSE(torn);
  const std::string last = readFile(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"scene.orb"});
}

TEST_F(FileCommands, AKilledWriterLeavesTheOldOrTheNewFileWhole) {
  // Killed at a different moment each run: before, during and after the rename.
  const fs::path target = dir / "project.orbelproject";
  // 2 MiB of old content, then 5 MiB of new content.
  const std::string before(2 << 20, 'o');
  const std::string after(5 << 20, 'n');
  int sawOld = 0, sawNew = 0;
  for (int run = 0; run < 20; ++run) {
    writeFile(target, before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes in an endless loop and leaves only by being killed.
      for (;;) writeFileAtomically(target, reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
    }
    // The delay grows by 3 ms each run, so SIGKILL lands at a different point of the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + run * 3));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string seen = readFile(target);
    // Whatever the moment, the target holds either the whole old file or the whole new one.
    ASSERT_TRUE(seen == before || seen == after) << "run " << run << ": " << seen.size() << " bytes";
    (seen == before ? sawOld : sawNew) += 1;
    // A killed writer can only leave its own temporary file behind, never touch the target's name.
    for (const auto& name : listing(dir))
      EXPECT_TRUE(name == "project.orbelproject" || name.rfind("project.orbelproject.", 0) == 0) << name;
  }
  EXPECT_EQ(sawOld + sawNew, 20);
  // The two counts are recorded for inspection; their split is not asserted, only that they sum to
  // 20.
  RecordProperty("killedLeavingOld", sawOld);
  RecordProperty("killedLeavingNew", sawNew);
}

TEST_F(FileCommands, DialogsAnswerThePathOrNullAndNameTheirFailures) {
  // Each filter has a name and a list of extensions; the list may be empty.
  const Json filters = Json::array({{{"name", "Orbel scene"}, {"extensions", {"glb", "gltf", "orb"}}},
                                    {{"name", "Any"}, {"extensions", Json::array()}}});
  dialogs.answer = "/home/me/helmet.glb";
  EXPECT_EQ(std::get<Json>(run("show_open_dialog", {{"filters", filters}, {"title", "Open scene"}})),
            "/home/me/helmet.glb");
  EXPECT_EQ(dialogs.lastTitle, "Open scene");
  ASSERT_EQ(dialogs.lastFilters.size(), 2u);
  EXPECT_EQ(dialogs.lastFilters[0].name, "Orbel scene");
  EXPECT_EQ(dialogs.lastFilters[0].extensions, (std::vector<std::string>{"glb", "gltf", "orb"}));
  EXPECT_EQ(dialogs.lastFilters[1].name, "Any");

  dialogs.answer.reset();
  // A cancelled dialog (no answer) is returned as JSON null.
  EXPECT_EQ(std::get<Json>(run("show_open_dialog", {{"filters", Json::array()}})), nullptr);
  EXPECT_EQ(std::get<Json>(run("show_save_dialog", {{"filters", filters}, {"defaultName", "scene.orb"}})), nullptr);
  EXPECT_EQ(dialogs.lastDefaultName, "scene.orb");

  // Argument errors name the exact key path, such as filters[0].name, or the missing required key.
  EXPECT_EQ(error(run("show_open_dialog", {{"filters", {{{"name", 3}}}}})),
            "invalid args `filters[0].name` for command `show_open_dialog`: invalid type: number, expected a string");
  EXPECT_EQ(error(run("show_save_dialog", {{"filters", Json::array()}})),
            "invalid args `defaultName` for command `show_save_dialog`: command show_save_dialog missing required key "
            "defaultName");

  dialogs.failure = "no display";
  EXPECT_EQ(error(run("show_open_dialog", {{"filters", Json::array()}})), "show_open_dialog: no display");
  EXPECT_EQ(error(run("show_save_dialog", {{"filters", Json::array()}, {"defaultName", "a"}})),
            "show_save_dialog: no display");
  // A reveal failure is wrapped with "failed to launch file manager: ".
  EXPECT_EQ(error(run("reveal_item_in_dir", {{"path", "/tmp/a.orb"}})),
            "reveal_item_in_dir: failed to launch file manager: no display");
}

TEST_F(FileCommands, MessageDialogs) {
  dialogs.messageAnswer = false;
  // cancel true gives the dialog a "Cancel" label, and "info" maps to MessageKind::Info. The
  // dialog's false answer is passed back unchanged.
  EXPECT_EQ(std::get<Json>(run("show_message_dialog",
                               {{"title", "Export complete"}, {"message", "Done."}, {"kind", "info"}, {"cancel", true}})),
            false);
  EXPECT_EQ(dialogs.lastMessage.title, "Export complete");
  EXPECT_EQ(dialogs.lastMessage.cancelLabel, "Cancel");
  EXPECT_EQ(dialogs.lastMessage.kind, MessageKind::Info);
  dialogs.messageAnswer = true;
  EXPECT_EQ(std::get<Json>(run("show_message_dialog", {{"title", "Orbel"}, {"message", "Saved."}})), true);
  // Without cancel, the label stays empty. An unknown kind is refused with a list of the accepted
  // values.
  EXPECT_EQ(dialogs.lastMessage.cancelLabel, "");
  EXPECT_EQ(error(run("show_message_dialog", {{"title", "t"}, {"message", "m"}, {"kind", "loud"}})),
            "invalid args `kind` for command `show_message_dialog`: unknown variant `loud`, expected one of `info`, "
            "`warning`, `error`");
  // A path with a space reaches revealItem unchanged, and the command answers null.
  EXPECT_EQ(std::get<Json>(run("reveal_item_in_dir", {{"path", "/tmp/a b.orb"}})), nullptr);
  EXPECT_EQ(dialogs.revealed, std::vector<std::string>{"/tmp/a b.orb"});
}

TEST_F(FileCommands, BlockingWorkIsMarkedForAWorker) {
  // Every read, write, size and dialog command is Blocking; only reveal_item_in_dir is Sync.
  for (const char* name : {"read_binary_file", "read_text_file", "write_binary_file", "write_text_file", "file_size",
                           "show_open_dialog", "show_save_dialog", "show_message_dialog"})
    EXPECT_EQ(table.mode(name), CommandMode::Blocking) << name;
  EXPECT_EQ(table.mode("reveal_item_in_dir"), CommandMode::Sync);
}

}  // namespace
