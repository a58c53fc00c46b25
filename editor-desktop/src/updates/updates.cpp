/*
 * Checks an update service for a newer release, downloads it, verifies its Ed25519 signature and
 * hands it to the host to install, and exposes these steps as commands. check builds the endpoint
 * from the build configuration, validates the JSON answer field by field and stores the release in
 * slot_, which install and open later read under mutex_, so install needs an earlier successful
 * check. Network access goes through the HttpClient interface, whose libcurl implementation caps
 * body size, allows only https redirects and sorts transfer errors into HttpAnswer failures.
 * Failures come back as error records, which the registered commands turn into a CommandError
 * carrying the record as JSON.
 */
#include "updates/updates.h"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "lib/shell_log.h"

namespace orbel::shell {

namespace {

constexpr std::uint64_t kAnswerLimit = 1u << 20;            // a release listing is a few lines
constexpr std::uint64_t kInstallerLimit = std::uint64_t{1} << 30;  // far more than any installer

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // All-white-space text gives an empty string; otherwise spaces, tabs, CR and LF are cut from
  // both ends.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> decodeBase64(const std::string& text) {
  // Decoded Base64 is never longer than its text, so text.size() bytes are enough; the buffer is
  // then cut to the decoded length, and any text libsodium rejects gives nullopt.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The second line of a two-line key or signature file, decoded.
std::optional<std::string> payloadLine(const std::string& base64File) {
  // The whole text is Base64 of a two-line file whose second line is itself Base64 of the binary
  // payload; a decoded file with no newline is refused and anything after the second line is
  // dropped.
  auto file = decodeBase64(trim(base64File));
  if (!file) return std::nullopt;
  const auto newline = file->find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = file->substr(newline + 1);
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return decodeBase64(trim(line));
}

// The address's own parser's verdict: the error text, or nothing when it is an address.
std::optional<std::string> addressProblem(const std::string& url, std::string* scheme = nullptr) {
  // libcurl's URL parser decides what an address is.
  CURLU* handle = curl_url();
  const CURLUcode code = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
  std::optional<std::string> problem;
  if (code != CURLUE_OK) {
    problem = curl_url_strerror(code);
  } else {
    char* part = nullptr;
    // The scheme is read only when asked for and lowered, so "HTTPS" compares equal to "https".
    if (curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && scheme) *scheme = lower(part);
    curl_free(part);
    part = nullptr;
    // An address that parses but has no host is still refused.
    if (curl_url_get(handle, CURLUPART_HOST, &part, 0) != CURLUE_OK) problem = "the address has no host";
    curl_free(part);
  }
  curl_url_cleanup(handle);
  return problem;
}

bool isVersion(const std::string& text) {
  // Three dot-separated numbers of up to nine digits, optionally followed by - or + and up to 64
  // more characters: "1.4.0" and "1.4.0-beta.2" pass, "1.4" does not; the 100-character cap is
  // checked before the regex runs.
  static const std::regex pattern(R"(^\d{1,9}\.\d{1,9}\.\d{1,9}([-+][0-9A-Za-z.+-]{1,64})?$)");
  return text.size() <= 100 && std::regex_match(text, pattern);
}

std::optional<std::string> optionalText(const Json& record, const char* key) {
  // A missing key and a value of another type both give nullopt.
  if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
  return record[key].get<std::string>();
}

}  // namespace

std::string UpdateConfig::endpoint() const {
  // Parts are joined without escaping, so each must already be usable in a path or query.
  return baseAddress + "/v1/updates/" + target + "/" + arch + "/" + currentVersion + "?channel=" + channel;
}

std::optional<UpdateKey> parseUpdateKey(const std::string& text) {
  // This test runs before the signature library is started, so an unset key never needs it.
  if (lower(trim(text)) == "not configured") return std::nullopt;
  if (sodium_init() < 0) throw std::invalid_argument("the signature library could not start");
  auto payload = payloadLine(text);
  // A key payload is 42 bytes: "Ed", an 8-byte key id at offset 2 and a 32-byte public key at
  // offset 10.
  if (!payload || payload->size() != 42 || payload->compare(0, 2, "Ed") != 0)
    throw std::invalid_argument("not a two-line Ed25519 public-key file");
  UpdateKey key;
  std::memcpy(key.id, payload->data() + 2, 8);
  std::memcpy(key.key, payload->data() + 10, 32);
  return key;
}

bool verifyUpdateSignature(const std::string& data, const std::string& signature, const UpdateKey& key) {
  if (sodium_init() < 0) return false;
  auto payload = payloadLine(signature);
  // A signature payload is 74 bytes: "Ed", the 8-byte key id, then a 64-byte signature from offset
  // 10; a different key id fails before any cryptography runs.
  if (!payload || payload->size() != 74 || payload->compare(0, 2, "Ed") != 0) return false;
  if (std::memcmp(payload->data() + 2, key.id, 8) != 0) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(payload->data() + 10),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key) == 0;
}

Json Updater::errorRecord(const std::string& code, const std::string& message) {
  return Json{{"error", code}, {"message", message}};
}

std::optional<Json> Updater::keyProblem(std::optional<UpdateKey>& key) const {
  const std::string none = "Updates are not configured in this build.";
  try {
    // The key is parsed again on every call; a malformed key and an unset key both give
    // not_configured, the first with an extra sentence.
    key = parseUpdateKey(config_.publicKey);
  } catch (const std::invalid_argument&) {
    return errorRecord("not_configured", none + " The update key of this build is not a valid key.");
  }
  if (!key) return errorRecord("not_configured", none);
  return std::nullopt;
}

Json Updater::transportError(const HttpAnswer& answer) const {
  // Unreachable, Broken and Insecure get their own records; Refused and None fall through to the
  // generic server record, which check also uses for bad statuses and answers.
  switch (answer.failure) {
    case HttpAnswer::Failure::Unreachable:
      return errorRecord("offline", "Could not reach the update server. Check your internet connection and try again.");
    case HttpAnswer::Failure::Broken:
      return errorRecord("network", "The connection to the update server broke off. Try again later.");
    case HttpAnswer::Failure::Insecure:
      return errorRecord("insecure", "This build accepts only https update servers.");
    case HttpAnswer::Failure::Refused:
    case HttpAnswer::Failure::None:
      break;
  }
  return errorRecord("server", "The update server did not give an answer this version understands. Try again later.");
}

Json Updater::check(bool manual) {
  std::optional<UpdateKey> key;
  // The key comes first, so a build without a key never contacts the server, even for a manual
  // check.
  if (auto problem = keyProblem(key)) return *problem;
  // An automatic check with no base address is skipped quietly; a manual one goes on and fails at
  // the address test.
  if (!manual && config_.baseAddress.empty()) return Json{{"status", "skipped"}};
  const auto& offered = config_.offeredPlatforms;
  const std::string notOffered =
      "Updates are not published for this computer yet. New versions are at " + config_.downloadPage + ".";
  if (std::find(offered.begin(), offered.end(), config_.platform()) == offered.end())
    return errorRecord("not_offered", notOffered);
  const std::string endpoint = config_.endpoint();
  if (manual) shellLog().write("info", "updates: checking " + endpoint);
  std::string scheme;
  if (auto problem = addressProblem(endpoint, &scheme))
    return errorRecord("server", "The update address is not valid: " + *problem);
  if (config_.requireHttps && scheme != "https")
    return errorRecord("insecure", "This build accepts only https update servers.");

  // The answer is capped at kAnswerLimit; a larger body fails as Refused.
  const HttpAnswer answer = http_.get({endpoint, config_.timeout, kAnswerLimit, config_.caFile, {}});
  if (answer.failure != HttpAnswer::Failure::None) return transportError(answer);
  if (answer.status == 204) return Json{{"status", "up_to_date"}, {"current", config_.currentVersion}};
  // Built once and returned for every malformed answer below.
  const Json serverError = transportError(answer);
  if (answer.status != 200) return serverError;
  // Parsing without exceptions yields a discarded value on bad JSON, which fails the object test
  // below.
  const Json record = Json::parse(answer.body, nullptr, false);
  if (!record.is_object() || !record.contains("version") || !record["version"].is_string()) return serverError;
  std::string version = record["version"].get<std::string>();
  // One leading v is dropped: "v1.4.0" becomes "1.4.0".
  if (!version.empty() && version[0] == 'v') version.erase(0, 1);
  if (!isVersion(version)) return serverError;
  // Downgrades count: the service decides which version a computer gets.
  if (version == config_.currentVersion) return Json{{"status", "up_to_date"}, {"current", config_.currentVersion}};
  if (!record.contains("platforms") || !record["platforms"].is_object()) return serverError;
  const Json& platforms = record["platforms"];
  if (!platforms.contains(config_.platform())) return errorRecord("not_offered", notOffered);
  const Json& entry = platforms[config_.platform()];
  // url and signature must both be strings, or the answer counts as malformed.
  if (!entry.is_object() || !optionalText(entry, "url") || !optionalText(entry, "signature")) return serverError;

  Release release;
  release.version = version;
  release.url = entry["url"].get<std::string>();
  release.signature = entry["signature"].get<std::string>();
  // Only parsed here; the download's scheme is checked by install.
  if (addressProblem(release.url)) return serverError;
  if (auto notes = optionalText(record, "notes"); notes && !trim(*notes).empty()) release.notes = trim(*notes);
  release.notesUrl = optionalText(record, "notes_url");
  // A notes address that does not parse is dropped instead of failing the check.
  if (release.notesUrl && addressProblem(*release.notesUrl)) release.notesUrl.reset();
  release.pubDate = optionalText(record, "pub_date");
  {
    // A later check replaces the stored release.
    std::lock_guard lock(mutex_);
    slot_ = release;
  }
  auto orNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"status", "available"},         {"version", version},
              {"current", config_.currentVersion}, {"notes", orNull(release.notes)},
              {"notes_url", orNull(release.notesUrl)}, {"pub_date", orNull(release.pubDate)},
              {"install", config_.installMode}};
}

Json Updater::install() {
  std::optional<Release> release;
  {
    std::lock_guard lock(mutex_);
    // A copy is taken under the lock so the download below runs without holding it.
    release = slot_;
  }
  if (!release) return errorRecord("no_update", "Check for updates first: no new version is known.");
  // Modes other than self_update only point the user to a download, with a sentence chosen by the
  // mode.
  if (config_.installMode != "self_update") {
    const std::string& mode = config_.installMode;
    const std::string sentence =
        mode == "portable" ? "This copy runs without installing, so it cannot update itself. Download the new version."
        : mode == "read_only_volume"
            ? "Move Orbel Editor to Applications to update it in place, or download the new version."
            : "This build cannot update itself. Download the new version.";
    return errorRecord("download_only", sentence);
  }
  std::optional<UpdateKey> key;
  // After no problem is returned, key holds a value, which the signature check dereferences.
  if (auto problem = keyProblem(key)) return *problem;
  std::string scheme;
  // The result is ignored: an address that does not parse leaves scheme empty, which fails the
  // https test when requireHttps is set.
  addressProblem(release->url, &scheme);
  if (config_.requireHttps && scheme != "https")
    return errorRecord("insecure", "This build accepts only https update servers.");

  // Installers may be up to kInstallerLimit bytes; each received chunk is reported through the
  // host.
  const HttpAnswer download =
      http_.get({release->url, config_.timeout, kInstallerLimit, config_.caFile,
                 [this](std::uint64_t received, std::optional<std::uint64_t> total) {
                   host_.emitProgress(received, total);
                 }});
  if (download.failure != HttpAnswer::Failure::None) return transportError(download);
  if (download.status != 200) return transportError(download);
  // The whole body is verified before anything is written to disk or the window is flushed.
  if (!verifyUpdateSignature(download.body, release->signature, *key))
    return errorRecord("signature",
                       "The downloaded update did not pass the signature check, so it was not installed. Try again "
                       "later, or download Orbel from " +
                           config_.makerSite + ".");
  // Nothing is installed while a close or exit flush is running; after that, flushForInstall lets
  // the page decline.
  if (host_.exitFlushing())
    return errorRecord("busy", "The editor is closing or asking a question. Try again in a moment.");
  if (!host_.flushForInstall()) return errorRecord("cancelled", "The update waits until you are ready.");

  // The verified bytes go to a private file that only this user can run.
  char path[] = "/tmp/orbel-update-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return errorRecord("install", std::string("The update could not be installed: ") + std::strerror(errno));
  // 0700 lets only the owner read, write and run the file; a failed chmod skips writing and its
  // errno is reported.
  bool written = ::fchmod(fd, 0700) == 0;
  // write may store fewer bytes than asked, so off advances until the whole body is written; a
  // zero or negative return stops the loop.
  for (std::size_t off = 0; written && off < download.body.size();) {
    const ssize_t n = ::write(fd, download.body.data() + off, download.body.size() - off);
    if (n <= 0) written = false;
    else off += static_cast<std::size_t>(n);
  }
  // Saved before close, which could overwrite errno.
  const int writeErrno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path);
    return errorRecord("install", std::string("The update could not be installed: ") + std::strerror(writeErrno));
  }
  try {
    // install ends the process when it succeeds, so the null answer is reached only if it returns;
    // when it throws, the staged file is removed.
    host_.install(path);
  } catch (const std::exception& e) {
    ::unlink(path);
    return errorRecord("install", std::string("The update could not be installed: ") + e.what());
  }
  return Json(nullptr);
}

Json Updater::open(const std::string& page) {
  std::string url;
  // The notes address comes from the release stored by the last check, read under the lock; the
  // download page comes from the build configuration.
  if (page == "notes") {
    std::lock_guard lock(mutex_);
    if (!slot_ || !slot_->notesUrl) return errorRecord("no_update", "This release has no notes page.");
    url = *slot_->notesUrl;
  } else if (page == "download") {
    url = config_.downloadPage;
  } else {
    return errorRecord("no_page", "No such page: " + page);
  }
  std::string scheme;
  if (auto problem = addressProblem(url, &scheme)) return errorRecord("no_page", "Not a web address: " + *problem);
  // Only http and https addresses are handed to the desktop handler.
  if (scheme != "https" && scheme != "http") return errorRecord("no_page", "Not a web address: " + url);
  host_.openOutside(url);
  return Json(nullptr);
}

// ---- libcurl ----

namespace {

// Per-transfer state shared with onData through CURLOPT_WRITEDATA; progress points at the
// request's function, so it is valid only during get.
struct CurlTransfer {
  std::string body;
  std::uint64_t limit = 0;
  bool overLimit = false;
  const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>* progress = nullptr;
  CURL* curl = nullptr;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<CurlTransfer*>(user);
  const std::size_t n = size * count;
  // Returning fewer bytes than given makes libcurl abort the transfer, and overLimit records why:
  // with a 1 MiB limit, a chunk that would take the body past 1048576 bytes stops it.
  if (t->body.size() + n > t->limit) {
    t->overLimit = true;
    return 0;
  }
  t->body.append(data, n);
  if (t->progress && *t->progress) {
    curl_off_t total = -1;
    // libcurl gives -1 when the length is unknown, which is passed on as nullopt.
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*t->progress)(t->body.size(), total >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total))
                                              : std::nullopt);
  }
  return n;
}

class CurlClient final : public HttpClient {
 public:
  // libcurl's global setup runs when each client is made, before any handle exists.
  CurlClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  HttpAnswer get(const HttpRequest& request) override {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    if (!curl) {
      answer.failure = HttpAnswer::Failure::Broken;
      answer.error = "the transfer library could not start";
      return answer;
    }
    CurlTransfer transfer;
    transfer.limit = request.limit;
    transfer.progress = &request.progress;
    transfer.curl = curl;
    char error[CURL_ERROR_SIZE] = "";
    const long timeoutMs = static_cast<long>(request.timeout.count());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Only http and https are allowed at all; redirects may go only to https, at most 5 times.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Stated even though they are libcurl's defaults: an unverified update server is never
    // acceptable, whatever the library's build or environment says.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
      // Only the given authorities: the system's folder of certificates is left out too.
      curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // The connect limit includes the TLS handshake.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // The limit also covers a stalled answer; a large download that keeps moving may take longer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With the default 20000 ms, a transfer below 1 byte per second for 20 s is aborted; a limit
    // under 1000 ms still gives a 1 s window.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, timeoutMs / 1000));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl);
    // The status and body are kept even after a failure, so callers see what arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    answer.body = std::move(transfer.body);
    if (code == CURLE_OK) return answer;
    // The error buffer's detailed text is preferred, with the code's generic text when the buffer
    // is empty.
    answer.error = *error ? error : curl_easy_strerror(code);
    // The size cap is tested first because aborting in onData also makes the transfer fail with an
    // error code.
    if (transfer.overLimit)
      answer.failure = HttpAnswer::Failure::Refused;
    // Only https is followed, so this is a redirect to some other scheme.
    else if (code == CURLE_UNSUPPORTED_PROTOCOL)
      answer.failure = HttpAnswer::Failure::Insecure;
    // A secure connection that could not be set up (a certificate not trusted or not for
    // this host, a failed handshake) is a connection that could not be made.
    else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
             code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT ||
             code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR)
      answer.failure = HttpAnswer::Failure::Unreachable;
    else
      answer.failure = HttpAnswer::Failure::Broken;
    return answer;
  }
};

}  // namespace

std::unique_ptr<HttpClient> makeCurlClient() { return std::make_unique<CurlClient>(); }

void registerUpdateCommands(CommandTable& table, Updater& updater) {
  // Error records become a CommandError carrying the whole record as JSON text; other results pass
  // through.
  auto answer = [](const Json& result) -> CommandResult {
    if (Updater::isError(result)) return CommandError{result.dump()};
    return result;
  };
  // updater is captured by reference, so it must outlive the table's commands; update_open runs as
  // Sync, the other two as Blocking.
  table.add("update_check", CommandMode::Blocking,
            [&updater, answer](const CommandCall& call) { return answer(updater.check(argBool(call, "manual"))); });
  table.add("update_install", CommandMode::Blocking,
            [&updater, answer](const CommandCall&) { return answer(updater.install()); });
  table.add("update_open", CommandMode::Sync,
            [&updater, answer](const CommandCall& call) { return answer(updater.open(argString(call, "page"))); });
}

}  // namespace orbel::shell
