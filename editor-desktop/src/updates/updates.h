#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace orbel::shell {

// The update configuration, fixed per build. The endpoint, key, pages and offered
// platforms are build settings; nothing secret is written in the source.
struct UpdateConfig {
  // The service's base address; the path and channel are added to it. Empty: none.
  std::string baseAddress;
  // The release signer's public key (Base64 of the two-line key file), or "not configured".
  std::string publicKey = "not configured";
  std::vector<std::string> offeredPlatforms = {"darwin-aarch64", "windows-x86_64"};
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string currentVersion;
  std::string channel = "stable";
  std::string downloadPage;
  std::string makerSite;
  bool requireHttps = true;
  // How long a connection may take to open and an answer may stall.
  std::chrono::milliseconds timeout{20000};
  // The certificate authorities the update server's certificate must chain to: a PEM
  // bundle file. Empty: the system's store. Peer and host are always verified.
  std::string caFile;
  // "self_update", "portable", "read_only_volume" or "not_bundled" (this Linux build).
  std::string installMode = "not_bundled";

  std::string platform() const { return target + "-" + arch; }
  // The base address with "/v1/updates/<target>/<arch>/<version>?channel=<channel>".
  std::string endpoint() const;
};

// What an HTTP GET brought back, or how it failed.
struct HttpAnswer {
  // Insecure: the server sent the request on to an address without transport security.
  enum class Failure { None, Unreachable, Broken, Refused, Insecure };
  Failure failure = Failure::None;
  std::string error;  // the transport's text for a failure
  long status = 0;
  std::string body;
};

// One GET: bodies past `limit` bytes fail as Refused; progress is called with the bytes
// received and the total when known.
struct HttpRequest {
  std::string url;
  std::chrono::milliseconds timeout{20000};
  std::uint64_t limit = 0;
  std::string caFile;  // as UpdateConfig::caFile
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress;
};

// Fetches addresses.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpAnswer get(const HttpRequest& request) = 0;
};
// libcurl, following no redirects to other schemes.
std::unique_ptr<HttpClient> makeCurlClient();

// What installing needs from the rest of the shell.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // A close or exit flush is running.
  virtual bool exitFlushing() = 0;
  // Flushes the main window as for an exit; true when the page lets the shell go ahead.
  virtual bool flushForInstall() = 0;
  // Marks the exit decided, runs the verified installer and ends the process; throws
  // std::runtime_error with the reason when the installer cannot be started.
  virtual void install(const std::string& installerPath) = 0;
  virtual void emitProgress(std::uint64_t received, std::optional<std::uint64_t> total) = 0;
  // Hands an address to the desktop's default handler.
  virtual void openOutside(const std::string& url) = 0;
};

// A decoded public key: "Ed", its 8-byte id and the 32-byte Ed25519 key.
struct UpdateKey {
  std::uint8_t id[8];
  std::uint8_t key[32];
};
// Nullopt for "not configured" (any case, white space around it); throws
// std::invalid_argument for text that is not a valid key file.
std::optional<UpdateKey> parseUpdateKey(const std::string& text);
// True when the detached signature (Base64 of the two-line signature file) is the key's
// signature of the bytes.
bool verifyUpdateSignature(const std::string& data, const std::string& signature, const UpdateKey& key);

// The update commands' logic: every failure is an error record { error, message }.
class Updater {
 public:
  Updater(UpdateConfig config, HttpClient& http, UpdateHost& host)
      : config_(std::move(config)), http_(http), host_(host) {}

  Json check(bool manual);
  Json install();
  Json open(const std::string& page);

  static Json errorRecord(const std::string& code, const std::string& message);
  static bool isError(const Json& answer) { return answer.is_object() && answer.contains("error"); }

 private:
  struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> notesUrl;
    std::optional<std::string> pubDate;
    std::string url;
    std::string signature;
  };

  std::optional<Json> keyProblem(std::optional<UpdateKey>& key) const;
  Json transportError(const HttpAnswer& answer) const;

  UpdateConfig config_;
  HttpClient& http_;
  UpdateHost& host_;
  std::mutex mutex_;
  std::optional<Release> slot_;
};

// Registers update_check, update_install and update_open. A failure answers the error
// record as the command's message, in JSON.
void registerUpdateCommands(CommandTable& table, Updater& updater);

}  // namespace orbel::shell
