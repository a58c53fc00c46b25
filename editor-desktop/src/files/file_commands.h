#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace orbel::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading dot
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string affirmativeLabel = "OK";
  // Empty for a dialog with the one affirmative button.
  std::string cancelLabel;
};

// The native dialogs and the file manager as the file commands use them. The platform
// implements it (showing dialogs on its main thread while the caller waits); tests fake
// it. A failure to show a dialog is thrown as std::runtime_error with the platform's text.
class NativeDialogs {
 public:
  virtual ~NativeDialogs() = default;
  // The chosen path, or nullopt when the person cancelled.
  virtual std::optional<std::string> openFile(const std::string& title, const std::vector<DialogFilter>& filters) = 0;
  virtual std::optional<std::string> saveFile(const std::string& title, const std::vector<DialogFilter>& filters,
                                              const std::string& defaultName) = 0;
  // True when the person chose the affirmative button.
  virtual bool message(const MessageDialog& dialog) = 0;
  // Shows the item selected in the system file manager without waiting for it.
  virtual void revealItem(const std::string& path) = 0;
};

// The request header that carries write_binary_file's target path, percent-encoded.
inline constexpr const char* kPathHeader = "x-orbel-path";

// More than anything the editor opens (it refuses models over 256 MiB and archives that
// unpack to over 1 GiB).
inline constexpr std::uint64_t kReadLimit = std::uint64_t{2} << 30;

// The whole of a regular file, refused past `limit` bytes (also when it grows while being
// read). Throws std::runtime_error with the operating system's text or the reason.
Bytes readFileWhole(const std::string& path, std::uint64_t limit = kReadLimit);

// Replaces the whole file at target with bytes: a temporary sibling of its own, written
// and flushed to the device, then renamed over the target. The target is either the old
// file or the complete new one, whatever happens. A link is replaced at its destination.
// Throws std::system_error with the failed step's error.
void writeFileAtomically(const std::filesystem::path& target, const std::uint8_t* data, std::size_t size);

// Decodes the path header: visible ASCII and tabs, %XX escapes, valid UTF-8. Throws
// std::invalid_argument with the reason.
std::string decodePathHeader(const std::string& value);

// Registers read_binary_file, read_text_file, write_binary_file, write_text_file,
// file_size, show_open_dialog, show_save_dialog, show_message_dialog and reveal_item_in_dir.
void registerFileCommands(CommandTable& table, NativeDialogs& dialogs);

}  // namespace orbel::shell
