/*
 * Runs two external command-line tools from the configured tool folder (by default the running
 * executable's folder) and turns their output into command results. compileMaterial writes the
 * given source into a private temporary folder, runs matc on it under a time limit and returns the
 * produced package once it holds a MAT_VERS chunk. bakeEnvironment checks its uid, cube size and
 * absolute source path, runs cmgen into a per-uid subfolder and packs the two KTX outputs and
 * sh.txt into one byte buffer. Failures become CommandErrors whose text starts with the command
 * name, and the TempFolder removes the staging folder on every return.
 */
#include "sidetools/side_tools.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "sidetools/child_process.h"

namespace orbel::shell {

namespace fs = std::filesystem;

namespace {

// Largest cubeSize bakeEnvironment accepts; the same constant is printed in the error text, so the
// check and the message stay in step.
constexpr std::uint32_t kMaxCubeSize = 2048;

// A private folder in the system's temporary folder, removed with everything in it
// however the command ends.
class TempFolder {
 public:
  // Throws std::system_error; `attempted` then names the folder that could not be made.
  explicit TempFolder(const std::string& prefix) {
    std::error_code ec;
    // The error_code overload keeps an unusable temporary-folder setting from throwing; /tmp is
    // used instead.
    const fs::path base = fs::temp_directory_path(ec);
    std::string pattern = ((ec ? fs::path("/tmp") : base) / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the trailing six X characters in place, which is why the pattern is a
    // mutable string; on failure errno becomes the system_error's code.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::system_category(), "mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    // Errors are swallowed so that leaving a command never throws from here.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // Copying is deleted so that only one object ever removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Builds the same pattern TempFolder uses, only for error messages when the folder could not be
// made, so the text still ends in XXXXXX.
std::string tempPattern(const std::string& prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  return ((ec ? fs::path("/tmp") : base) / (prefix + "XXXXXX")).string();
}

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // errno may be zero when the stream fails without a system error; ENOENT is reported then.
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::system_category(), "open");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing before the state check makes a failed write show up here instead of being lost in the
  // destructor; EIO is reported when errno is zero.
  out.flush();
  if (!out) throw std::system_error(errno ? errno : EIO, std::system_category(), "write");
}

// Tool output as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string lossyUtf8(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte fixes the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; any other lead byte, including a stray continuation byte, gives 0 and is replaced.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Lead bytes 0xC0 and 0xC1 are refused, and a sequence cut off by the end fails the bounds
    // test, so a final lone 0xC3 becomes U+FFFD.
    bool ok = len > 0 && i + len <= in.size() && !(len == 2 && c < 0xC2);
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid characters right after a bad byte are kept; each bad
      // byte becomes its own U+FFFD.
      ++i;
    }
  }
  return out;
}

std::string seconds(std::chrono::milliseconds limit) {
  // Whole seconds print as integers, others as a decimal: 120000 ms gives "120", 1500 ms gives
  // "1.5".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  std::ostringstream s;
  s << static_cast<double>(limit.count()) / 1000.0;
  return s.str();
}

// A chunk type is its eight-character name packed first-character-highest into 64 bits,
// stored little-endian.
bool hasMaterialVersionChunk(const Bytes& bytes) {
  std::uint64_t want = 0;
  for (char c : std::string("MAT_VERS")) want = (want << 8) | static_cast<unsigned char>(c);
  std::size_t at = 0;
  // Each chunk header is 12 bytes, 8 type bytes then a 4-byte little-endian size; the scan stops
  // when fewer than 12 bytes remain, and at never passes the end because of the size check below.
  while (bytes.size() - at >= 12) {
    std::uint64_t type = 0;
    // Byte 7 becomes the top byte, so 'M' must be the eighth stored byte and 'S' the first for the
    // type to equal want.
    for (int k = 7; k >= 0; --k) type = (type << 8) | bytes[at + static_cast<std::size_t>(k)];
    std::uint32_t size = 0;
    for (int k = 3; k >= 0; --k) size = (size << 8) | bytes[at + 8 + static_cast<std::size_t>(k)];
    if (type == want) return true;
    at += 12;
    // A size running past the end stops the scan instead of stepping outside the buffer.
    if (size > bytes.size() - at) break;
    at += size;
  }
  return false;
}

// An empty uid is refused; the allowed characters leave no slash or dot, so the uid stays a single
// folder and file-name part under outDir.
bool validUid(const std::string& uid) {
  if (uid.empty()) return false;
  for (unsigned char c : uid)
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  return true;
}

void appendFrame(Bytes& out, const Bytes& frame) {
  const auto n = static_cast<std::uint32_t>(frame.size());
  // The length goes first as four little-endian bytes: a 300-byte frame is preceded by 2C 01 00
  // 00.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
  out.insert(out.end(), frame.begin(), frame.end());
}

CommandResult compileMaterial(const SideToolConfig& config, const CommandCall& call) {
  const std::string source = argString(call, "source");
  const std::string mode = argString(call, "mode");
  std::vector<std::string> args;
  // Only "preview" and "publish" are accepted; preview targets opengl alone, publish adds metal
  // and vulkan, and any other mode throws ArgumentError instead of returning a CommandError.
  if (mode == "preview") {
    args = {"-p", "mobile", "-a", "opengl", "-S", "--variant-filter=stereo"};
  } else if (mode == "publish") {
    args = {"-p", "mobile", "-a", "opengl", "-a", "metal", "-a", "vulkan", "-O", "--variant-filter=stereo"};
  } else {
    throw ArgumentError{"invalid args `mode` for command `compile_material`: unknown variant `" + mode +
                        "`, expected `preview` or `publish`"};
  }
  const std::string name = "compile_material: ";
  fs::path tool;
  try {
    // toolFolder may throw, so the exception is caught and reported instead of escaping the
    // command.
    tool = config.toolFolder() / "matc";
  } catch (const std::exception& e) {
    return CommandError{name + "cannot locate the editor executable: " + e.what()};
  }
  if (!fs::exists(tool)) return CommandError{name + "matc not found at " + tool.string()};

  // optional delays construction so a failed mkdtemp can be caught here; the folder then lives
  // until return, after the package bytes are already in memory.
  std::optional<TempFolder> temp;
  try {
    temp.emplace("orbel-matc-");
  } catch (const std::system_error& e) {
    return CommandError{name + "failed to stage " + tempPattern("orbel-matc-") + ": " + e.code().message()};
  }
  const fs::path input = temp->path() / "material.mat";
  const fs::path output = temp->path() / "material.filamat";
  // Shared by the write of the input and the read of the output, both reported against the staging
  // folder.
  const auto staging = [&](const std::system_error& e) {
    return CommandError{name + "failed to stage " + temp->path().string() + ": " + e.code().message()};
  };
  try {
    writeAll(input, source);
  } catch (const std::system_error& e) {
    return staging(e);
  }
  // Output and input follow the mode flags, making the input file the last argument.
  args.insert(args.end(), {"-o", output.string(), input.string()});
  ChildOutcome run;
  try {
    run = runChild(tool.string(), args, config.matcLimit);
  } catch (const std::system_error& e) {
    return CommandError{name + "failed to launch " + tool.string() + ": " + e.code().message()};
  }
  // Checked before the wait status, so a stopped run is reported as a timeout.
  if (run.timedOut)
    return CommandError{name + "matc did not finish within " + seconds(config.matcLimit) + " s and was stopped"};
  if (!exitedWithSuccess(run.waitStatus))
    return CommandError{name + "matc exited with status " + describeWaitStatus(run.waitStatus) + "\n" +
                        lossyUtf8(run.out) + lossyUtf8(run.err)};
  Bytes package;
  try {
    package = readAll(output);
  } catch (const std::system_error& e) {
    return staging(e);
  }
  // A successful exit is not enough: the package must also contain a MAT_VERS chunk.
  if (!hasMaterialVersionChunk(package))
    return CommandError{name + output.string() + " is not a material package (no MAT_VERS chunk)"};
  return package;
}

CommandResult bakeEnvironment(const SideToolConfig& config, const CommandCall& call) {
  const std::string uid = argString(call, "uid");
  const std::string sourcePath = argString(call, "sourcePath");
  // cubeSize is 128 when the argument is missing.
  const std::uint64_t cubeSize = argOptionalU64(call, "cubeSize").value_or(128);
  const std::string name = "bake_environment: ";
  fs::path tool;
  try {
    tool = config.toolFolder() / "cmgen";
  } catch (const std::exception& e) {
    return CommandError{name + "cannot locate the editor executable: " + e.what()};
  }
  if (!validUid(uid)) return CommandError{name + "invalid uid " + uid + " (must match [A-Za-z0-9_-]+)"};
  // x & (x-1) clears the lowest set bit, so 128 & 127 is 0 and passes while 96 & 95 is 64 and
  // fails; 0 is refused first because 0 - 1 wraps.
  if (cubeSize == 0 || cubeSize > kMaxCubeSize || (cubeSize & (cubeSize - 1)) != 0)
    return CommandError{name + "cubeSize " + std::to_string(cubeSize) + " must be a power of two between 1 and " +
                        std::to_string(kMaxCubeSize)};
  // The source is the tool's last argument: a relative one could read as an option.
  if (sourcePath.empty() || !fs::path(sourcePath).is_absolute())
    return CommandError{name + "refusing relative path '" + sourcePath + "' (must be absolute)"};
  if (!fs::exists(tool)) return CommandError{name + "cmgen binary not found at " + tool.string()};

  std::optional<TempFolder> temp;
  fs::path outDir;
  try {
    temp.emplace("orbel-bake-");
    outDir = temp->path() / uid;
    // create_directory throws filesystem_error, which derives from system_error and is caught
    // below.
    fs::create_directory(outDir);
  } catch (const std::system_error& e) {
    // If the folder was made but the uid subfolder was not, the real folder is named; otherwise
    // only the pattern is known.
    const std::string where = temp ? temp->path().string() : tempPattern("orbel-bake-");
    return CommandError{name + "failed to stage temp dir " + where + ": " + e.code().message()};
  }
  // Checked after staging; returning here still removes the folder just made.
  if (!fs::exists(sourcePath)) return CommandError{name + "source file not found at " + sourcePath};

  ChildOutcome run;
  try {
    run = runChild(tool.string(),
                   {"--quiet", "--format=ktx", "--size=" + std::to_string(cubeSize), "--deploy=" + outDir.string(),
                    sourcePath},
                   config.cmgenLimit);
  } catch (const std::system_error& e) {
    return CommandError{name + "failed to launch cmgen " + tool.string() + ": " + e.code().message()};
  }
  if (run.timedOut)
    return CommandError{name + "cmgen did not finish within " + seconds(config.cmgenLimit) + " s and was stopped"};
  if (!exitedWithSuccess(run.waitStatus))
    return CommandError{name + "cmgen exited with status " + describeWaitStatus(run.waitStatus) + "\n  stdout: " +
                        lossyUtf8(run.out) + "\n  stderr: " + lossyUtf8(run.err)};

  // The first 12 bytes each KTX output must start with.
  static const std::uint8_t kKtx1[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  std::optional<CommandError> failure;
  // Returns the file's bytes and records a problem in failure, so each call must be followed by a
  // check of failure; a bad KTX header keeps the bytes but still sets failure.
  auto output = [&](const std::string& file, bool ktx) -> Bytes {
    const fs::path path = outDir / file;
    if (!fs::exists(path)) {
      failure = CommandError{name + "cmgen did not produce expected output " + path.string()};
      return {};
    }
    Bytes bytes;
    try {
      bytes = readAll(path);
    } catch (const std::system_error& e) {
      failure = CommandError{name + "failed to read output " + path.string() + ": " + e.code().message()};
      return {};
    }
    if (ktx && (bytes.size() < 12 || !std::equal(kKtx1, kKtx1 + 12, bytes.begin())))
      failure = CommandError{name + "output " + path.string() + " is not a valid KTX1 file (bad magic bytes)"};
    return bytes;
  };
  // Files are read in this order and the first problem wins; later files are not read.
  const Bytes ibl = output(uid + "_ibl.ktx", true);
  if (failure) return *failure;
  const Bytes skybox = output(uid + "_skybox.ktx", true);
  if (failure) return *failure;
  const Bytes sh = output("sh.txt", false);
  if (failure) return *failure;
  // appendFrame stores sizes as 32 bits, so larger outputs are refused rather than written with a
  // truncated length.
  if (ibl.size() > 0xFFFFFFFFull) return CommandError{name + "ibl exceeds u32 frame length"};
  if (skybox.size() > 0xFFFFFFFFull) return CommandError{name + "skybox exceeds u32 frame length"};

  // Layout: ibl length and bytes, skybox length and bytes, then sh.txt unframed, so a reader takes
  // everything after the second frame as sh.
  Bytes result;
  result.reserve(8 + ibl.size() + skybox.size() + sh.size());
  appendFrame(result, ibl);
  appendFrame(result, skybox);
  result.insert(result.end(), sh.begin(), sh.end());
  return result;
}

}  // namespace

fs::path runningExecutableFolder() {
  std::error_code ec;
  // Resolves the /proc/self/exe link; a failure becomes runtime_error with the error text.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error(ec.message());
  return self.parent_path();
}

void registerSideToolCommands(CommandTable& table, SideToolConfig config) {
  // An empty toolFolder falls back to the running executable's folder; config is copied into each
  // command, so later changes to the caller's value have no effect.
  if (!config.toolFolder) config.toolFolder = runningExecutableFolder;
  table.add("compile_material", CommandMode::Blocking,
            [config](const CommandCall& call) { return compileMaterial(config, call); });
  table.add("bake_environment", CommandMode::Blocking,
            [config](const CommandCall& call) { return bakeEnvironment(config, call); });
}

}  // namespace orbel::shell
