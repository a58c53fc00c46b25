/*
 * Registers the shell's file and dialog commands, and implements the reading, atomic writing and
 * path-header decoding they depend on. Each path command refuses a relative path before it touches
 * the disk, and it turns a thrown runtime or system error into a CommandError that names the
 * command and the path. Reads go through readFileWhole, which refuses anything but a regular file
 * within the size limit; read_text_file then also rejects bytes that are not valid UTF-8. Writes
 * create the parent folders and then replace the target through writeFileAtomically.
 * write_binary_file takes its bytes from the raw request body and its path from the
 * percent-encoded header. The dialog commands pass their arguments to NativeDialogs and return its
 * answer as JSON.
 */
#include "files/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace orbel::shell {

namespace fs = std::filesystem;

namespace {

// The operating system's message for an errno value, for errors that are reported as plain text
// rather than as a system_error.
std::string osError(int error) { return std::system_category().message(error); }

// Reads errno when it throws, so it has to run straight after the failing call, before anything
// else can change errno.
[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::system_category(), what); }

// Closes a descriptor on every path out of a scope.
struct Fd {
  // -1 means there is nothing to close; code that closes the descriptor itself sets this back to
  // -1, so the destructor does not close it a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Each write gets a temporary name of its own, so two writes of one target that overlap
// never write into the same file: the last rename wins and the target is always whole.
std::string uniqueSuffix() {
  // The counter is shared by all threads, so two writes in one process never get the same middle
  // part. The pid keeps processes apart, and the random tail makes a clash with a leftover file
  // less likely, e.g. "4120-7-538211".
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(rng() % 1000000);
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  // Loops because write may store fewer bytes than asked. An interrupted call is retried, and any
  // other failure throws with errno.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The directory entry of a rename is only durable once its folder is flushed too.
void syncFolder(const fs::path& folder) {
  // An empty parent (a bare file name) means the current folder. A failure to open or flush the
  // folder is ignored, because the rename has already taken place.
  Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// The index of the first byte that does not belong to a valid UTF-8 sequence, or npos.
std::size_t invalidUtf8At(const std::uint8_t* s, std::size_t n) {
  // Reads one sequence at a time: the lead byte gives the length and its payload bits, and each
  // continuation byte must match 10xxxxxx and adds six more bits.
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return i;
    }
    // A sequence cut off by the end of the buffer counts as invalid at its lead byte.
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to 0
    // in two bytes and ED A0 80 decodes to U+D800, and each is reported at its first byte.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::string::npos;
}

// An empty path counts as not absolute and is refused.
bool isAbsolute(const std::string& path) { return !path.empty() && fs::path(path).is_absolute(); }

std::string refusal(const std::string& command, const std::string& path, const char* why = "must be absolute") {
  return command + ": refusing relative path '" + path + "' (" + why + ")";
}

// Creates the parent folder chain; a message naming the parent on failure.
std::optional<std::string> makeParent(const std::string& command, const std::string& path) {
  // A path with no folder part needs nothing created, and folders that already exist are not an
  // error for create_directories.
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return command + " mkdir(" + parent.string() + "): " + ec.message();
  return std::nullopt;
}

// Used by both write commands: parent folders first, then the atomic replace. A system_error from
// any step becomes an error naming the command and the path, and success returns JSON null.
CommandResult writeCommand(const std::string& command, const std::string& path, const std::uint8_t* data,
                           std::size_t size) {
  if (auto failed = makeParent(command, path)) return CommandError{*failed};
  try {
    writeFileAtomically(path, data, size);
  } catch (const std::system_error& e) {
    return CommandError{command + "(" + path + "): " + e.code().message()};
  }
  return Json(nullptr);
}

// Each entry must be an object with a string name and an array of strings under extensions. The
// first entry that breaks this rule raises a type error that names its position, e.g.
// "filters[1].extensions".
std::vector<DialogFilter> readFilters(const CommandCall& call) {
  std::vector<DialogFilter> out;
  const Json& list = argArray(call, "filters");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& f = list[i];
    const std::string key = "filters[" + std::to_string(i) + "]";
    if (!f.is_object()) argTypeError(call, key, "struct DialogFilter", f);
    DialogFilter filter;
    if (!f.contains("name") || !f["name"].is_string())
      argTypeError(call, key + ".name", "a string", f.value("name", Json(nullptr)));
    filter.name = f["name"].get<std::string>();
    if (!f.contains("extensions") || !f["extensions"].is_array())
      argTypeError(call, key + ".extensions", "a sequence", f.value("extensions", Json(nullptr)));
    for (const Json& e : f["extensions"]) {
      if (!e.is_string()) argTypeError(call, key + ".extensions", "a string", e);
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// A cancelled dialog comes back to the page as JSON null.
Json pathOrNull(const std::optional<std::string>& path) { return path ? Json(*path) : Json(nullptr); }

MessageKind readKind(const CommandCall& call) {
  // A missing kind means info; any other unknown string is refused with the list of accepted
  // values.
  const std::string kind = argOptionalString(call, "kind").value_or("info");
  if (kind == "info") return MessageKind::Info;
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  throw ArgumentError{"invalid args `kind` for command `" + call.name + "`: unknown variant `" + kind +
                      "`, expected one of `info`, `warning`, `error`"};
}

}  // namespace

Bytes readFileWhole(const std::string& path, std::uint64_t limit) {
  // Builds the refusal text up front. A limit of whole MiB is shown in MiB, so the default 2 GiB
  // reads "2048 MiB", while a limit of 1000 reads "1000 bytes".
  const std::string size = limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  const std::string tooLarge = "the file is larger than " + size + ", more than Orbel reads";
  // Opened without blocking, so a pipe or device is refused instead of waited on.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  // An open failure throws with the system text, and from here on the Fd closes the descriptor on
  // every throw.
  if (file.fd < 0) throw std::runtime_error(osError(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw std::runtime_error(osError(errno));
  // A directory gets the system's own "is a directory" message; FIFOs, sockets and devices get the
  // plain refusal.
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(osError(EISDIR));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  // The size is checked before any read, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(st.st_size) > limit) throw std::runtime_error(tooLarge);
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  Bytes out;
  // Reserves the size that fstat reported, but the loop reads until end of file, so a file that
  // has since shrunk or grown is read as it is now.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(osError(errno));
    }
    if (n == 0) break;
    // A file that keeps growing while it is read is cut off at the limit, not followed.
    if (out.size() + static_cast<std::size_t>(n) > limit) throw std::runtime_error(tooLarge);
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

// Resolves the real target, writes a uniquely named sibling, flushes it, and renames it over the
// target; a failure at any of these steps leaves the target as it was.
void writeFileAtomically(const fs::path& target, const std::uint8_t* data, std::size_t size) {
  fs::path finalPath = target;
  std::error_code ec;
  // An existing target is resolved to its real path, so a symbolic link stays a link and its
  // destination is replaced. A missing target is written under the path as given.
  if (fs::exists(target, ec)) {
    finalPath = fs::canonical(target, ec);
    if (ec) throw std::system_error(ec, "resolve");
  }
  // The temporary file sits beside the target so the rename never crosses a file system.
  fs::path temp;
  Fd file;
  // O_EXCL makes the create fail if the name is taken. On EEXIST the loop tries another suffix, up
  // to 16 times; any other error stops at once.
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    temp = finalPath;
    temp += "." + uniqueSuffix() + ".tmp";
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0 && errno != EEXIST) throwErrno("create");
  }
  // All 16 names were taken, and errno still holds EEXIST from the last attempt.
  if (file.fd < 0) throwErrno("create");
  // Any failure from here up to the rename unlinks the temporary file and rethrows, so the target
  // keeps its old contents and no stray sibling is left.
  try {
    // A replaced file keeps its permissions.
    struct stat old {};
    // A brand-new file keeps the 0666 mode less the umask. A failing fchmod is ignored, and the
    // write goes on.
    if (::stat(finalPath.c_str(), &old) == 0) (void)::fchmod(file.fd, old.st_mode & 07777);
    writeAll(file.fd, data, size);
    // The data has to reach the device before the rename; otherwise a crash could leave the target
    // name on an empty or partial file.
    if (::fsync(file.fd) != 0) throwErrno("flush");
    const int closed = ::close(file.fd);
    // Cleared before the check, so the Fd destructor never closes the descriptor again, whether
    // close failed or not.
    file.fd = -1;
    if (closed != 0) throwErrno("close");
    if (::rename(temp.c_str(), finalPath.c_str()) != 0) throwErrno("rename");
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Runs only after a successful rename, to make the new directory entry durable.
  syncFolder(finalPath.parent_path());
}

std::string decodePathHeader(const std::string& value) {
  // Only tabs and printable ASCII may appear in the raw header. Any other byte, including a raw
  // non-ASCII byte, is refused before decoding.
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) throw std::invalid_argument("failed to convert header to a str");
  std::string out;
  out.reserve(value.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // An escape needs two more characters inside the string, both hex digits in either case. For
    // example, "%2Fhome" gives "/home", while a trailing "%4" or a "%G1" throws with the index of
    // the "%".
    const int hi = i + 2 < value.size() ? hex(value[i + 1]) : -1;
    const int lo = i + 2 < value.size() ? hex(value[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw std::invalid_argument("malformed percent escape at index " + std::to_string(i));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The decoded bytes must be valid UTF-8, and the reported index counts bytes of the decoded
  // path, not of the header.
  const std::size_t bad = invalidUtf8At(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  if (bad != std::string::npos)
    throw std::invalid_argument("invalid utf-8 sequence from index " + std::to_string(bad));
  return out;
}

void registerFileCommands(CommandTable& table, NativeDialogs& dialogs) {
  table.add("read_binary_file", CommandMode::Blocking, [](const CommandCall& call) -> CommandResult {
    const std::string path = argString(call, "path");
    if (!isAbsolute(path)) return CommandError{refusal(call.name, path)};
    try {
      return readFileWhole(path);
    } catch (const std::runtime_error& e) {
      return CommandError{call.name + "(" + path + "): " + e.what()};
    }
  });

  table.add("read_text_file", CommandMode::Blocking, [](const CommandCall& call) -> CommandResult {
    const std::string path = argString(call, "path");
    if (!isAbsolute(path)) return CommandError{refusal(call.name, path)};
    Bytes bytes;
    try {
      bytes = readFileWhole(path);
    } catch (const std::runtime_error& e) {
      return CommandError{call.name + "(" + path + "): " + e.what()};
    }
    // The whole file is read before it is checked, so the error can give the offset of the first
    // bad byte.
    const std::size_t bad = invalidUtf8At(bytes.data(), bytes.size());
    if (bad != std::string::npos)
      return CommandError{call.name + "(" + path + "): stream did not contain valid UTF-8 (at byte " +
                          std::to_string(bad) + ")"};
    return Json(std::string(bytes.begin(), bytes.end()));
  });

  table.add("write_text_file", CommandMode::Blocking, [](const CommandCall& call) -> CommandResult {
    const std::string path = argString(call, "path");
    const std::string contents = argString(call, "contents");
    if (!isAbsolute(path)) return CommandError{refusal(call.name, path)};
    return writeCommand(call.name, path, reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
  });

  table.add("write_binary_file", CommandMode::Blocking, [](const CommandCall& call) -> CommandResult {
    // The contents come from the raw body rather than the JSON arguments, so the bytes travel
    // without encoding; the path comes from the header instead.
    if (!call.hasBody) return CommandError{"write_binary_file: expected a raw body (a Uint8Array)"};
    auto header = call.headers.find(kPathHeader);
    if (header == call.headers.end())
      return CommandError{std::string("write_binary_file: missing the ") + kPathHeader + " header"};
    std::string path;
    try {
      path = decodePathHeader(header->second);
    } catch (const std::invalid_argument& e) {
      return CommandError{std::string("write_binary_file: bad ") + kPathHeader + " header: " + e.what()};
    }
    // The check runs after decoding, so a relative path that was percent-encoded is refused as
    // well.
    if (!isAbsolute(path)) return CommandError{refusal(call.name, path, "must be absolute, picked via save-dialog")};
    return writeCommand(call.name, path, call.body.data(), call.body.size());
  });

  // The open flow checks a file's size before it reads it.
  table.add("file_size", CommandMode::Blocking, [](const CommandCall& call) -> CommandResult {
    const std::string path = argString(call, "path");
    if (!isAbsolute(path)) return CommandError{refusal(call.name, path)};
    struct stat st {};
    // stat follows links, so the size is that of the link's destination. Unlike the reads, this
    // command accepts any non-directory, devices included.
    if (::stat(path.c_str(), &st) != 0) return CommandError{call.name + "(" + path + "): " + osError(errno)};
    if (S_ISDIR(st.st_mode)) return CommandError{call.name + "(" + path + "): " + osError(EISDIR)};
    return Json(static_cast<std::uint64_t>(st.st_size));
  });

  table.add("show_open_dialog", CommandMode::Blocking, [&dialogs](const CommandCall& call) -> CommandResult {
    const auto filters = readFilters(call);
    // A missing title falls back to a default, and bad filters are reported before any dialog
    // opens.
    const std::string title = argOptionalString(call, "title").value_or("Open");
    try {
      return pathOrNull(dialogs.openFile(title, filters));
    } catch (const std::runtime_error& e) {
      return CommandError{call.name + ": " + e.what()};
    }
  });

  table.add("show_save_dialog", CommandMode::Blocking, [&dialogs](const CommandCall& call) -> CommandResult {
    const auto filters = readFilters(call);
    const std::string defaultName = argString(call, "defaultName");
    const std::string title = argOptionalString(call, "title").value_or("Save");
    try {
      return pathOrNull(dialogs.saveFile(title, filters, defaultName));
    } catch (const std::runtime_error& e) {
      return CommandError{call.name + ": " + e.what()};
    }
  });

  // Alerts and OK/Cancel questions as native message boxes owned by the main window.
  table.add("show_message_dialog", CommandMode::Blocking, [&dialogs](const CommandCall& call) -> CommandResult {
    MessageDialog dialog;
    dialog.title = argString(call, "title");
    dialog.message = argString(call, "message");
    dialog.kind = readKind(call);
    // The dialog gets a second button only when cancel is true; the result is true when the person
    // chose OK.
    if (argOptionalBool(call, "cancel").value_or(false)) dialog.cancelLabel = "Cancel";
    try {
      return Json(dialogs.message(dialog));
    } catch (const std::runtime_error& e) {
      return CommandError{call.name + ": " + e.what()};
    }
  });

  // revealItem returns without waiting for the file manager, so only a failure to launch it is
  // reported.
  table.add("reveal_item_in_dir", CommandMode::Sync, [&dialogs](const CommandCall& call) -> CommandResult {
    const std::string path = argString(call, "path");
    if (!isAbsolute(path)) return CommandError{refusal(call.name, path)};
    try {
      dialogs.revealItem(path);
    } catch (const std::runtime_error& e) {
      return CommandError{call.name + ": failed to launch file manager: " + e.what()};
    }
    return Json(nullptr);
  });
}

}  // namespace orbel::shell
