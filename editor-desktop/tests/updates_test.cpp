/*
 * Tests the updater's check, install, open and command wiring against FakeHttp, an in-memory
 * transport keyed by exact URL, and then the real curl transport against LocalServer, a raw
 * plain-http socket server. Rig builds one signer, transport, host and config per case; serve
 * installs a listing and the installer, and tests then spoil single answers or config fields. A
 * check must come before install and the notes page, since the updater keeps what the last
 * successful check found and drops it when a check fails.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "test_files.h"
#include "update_fakes.h"
#include "updates/updates.h"

using namespace orbel::shell;
using namespace orbel::shell::update_test;

namespace {

// Answers by address, counting calls.
struct FakeHttp : HttpClient {
  std::map<std::string, HttpAnswer> answers;
  std::vector<std::string> asked;
  // Each request URL is recorded, even when no answer is set, so tests can assert that nothing at
  // all was asked.
  HttpAnswer get(const HttpRequest& request) override {
    asked.push_back(request.url);
    auto it = answers.find(request.url);
    // An unknown URL answers Unreachable, which the updater reports as offline.
    if (it == answers.end()) return {HttpAnswer::Failure::Unreachable, "no route", 0, ""};
    // Progress is reported only for answers without a failure, twice: at half the body and at the
    // full body. For a 30-byte installer that is (15, 30) then (30, 30).
    if (request.progress && it->second.failure == HttpAnswer::Failure::None) {
      const auto size = it->second.body.size();
      request.progress(size / 2, size);
      request.progress(size, size);
    }
    // The stored answer is returned whole, status code and failure included, so a case can script
    // any outcome.
    return it->second;
  }
};

const std::string kBase = "https://updates.test";
const std::string kEndpoint = kBase + "/v1/updates/linux/x86_64/0.13.0?channel=stable";
const std::string kInstallerUrl = "https://downloads.test/orbel-0.14.0.run";

struct Rig {
  Signer signer;
  FakeHttp http;
  FakeHost host;
  UpdateConfig config;
  // A short installer, small enough to handle in memory; FakeHttp still reports two progress steps
  // for it.
  std::string installer = "#!/bin/sh\necho installing\n";

  Rig() {
    config = testUpdateConfig(kBase, signer);
  }
  Json release(const std::string& version = "0.14.0") const {
    // The version can be changed, so the same listing can serve as an upgrade, a downgrade or the
    // current version.
    return Json{{"version", version},
                {"notes", "  Faster opening.\n"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"notes_url", "https://example.test/notes/0.14.0"},
                {"platforms", {{"linux-x86_64", {{"url", kInstallerUrl}, {"signature", signer.sign(installer)}}}}}};
  }
  void serve(const Json& record) {
    // The listing and the installer are both replaced, so a second serve on the same rig changes
    // what the next check sees.
    http.answers[kEndpoint] = {HttpAnswer::Failure::None, "", 200, record.dump()};
    http.answers[kInstallerUrl] = {HttpAnswer::Failure::None, "", 200, installer};
  }
  Updater updater() { return Updater(config, http, host); }
};

Json err(const std::string& code, const std::string& message) { return Json{{"error", code}, {"message", message}}; }

const std::string kNotConfigured = "Updates are not configured in this build.";
const std::string kServer = "The update server did not give an answer this version understands. Try again later.";

TEST(UpdateCheck, KeyProblemsComeFirst) {
  struct Case {
    std::string key;
    Json expected;
  };
  const Case cases[] = {
      {"not configured", err("not_configured", kNotConfigured)},
      {"  Not Configured \n", err("not_configured", kNotConfigured)},
      {"", err("not_configured", kNotConfigured + " The update key of this build is not a valid key.")},
      {base64("untrusted comment\n" + base64("Ed1234567") + "\n"),
       err("not_configured", kNotConfigured + " The update key of this build is not a valid key.")},
      {"!!!", err("not_configured", kNotConfigured + " The update key of this build is not a valid key.")},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.config.publicKey = c.key;
    // Key problems are reported the same way for manual and automatic checks, and before any
    // request is made.
    for (bool manual : {true, false}) EXPECT_EQ(rig.updater().check(manual), c.expected) << c.key;
    EXPECT_TRUE(rig.http.asked.empty());
  }
}

TEST(UpdateCheck, RefusalsBeforeAskingTheServer) {
  Rig noEndpoint;
  noEndpoint.config.baseAddress = "";
  // An empty base address skips an automatic check quietly, rather than reporting an error.
  EXPECT_EQ(noEndpoint.updater().check(false), (Json{{"status", "skipped"}}));

  Rig notOffered;
  notOffered.config.offeredPlatforms = {"darwin-aarch64", "windows-x86_64"};
  // The rig's platform is left out of the offered list, so the check refuses and points to the
  // download page.
  EXPECT_EQ(notOffered.updater().check(true),
            err("not_offered",
                "Updates are not published for this computer yet. New versions are at https://example.test/download."));

  Rig plain;
  plain.config.baseAddress = "http://updates.test";
  EXPECT_EQ(plain.updater().check(true), err("insecure", "This build accepts only https update servers."));

  Rig malformed;
  malformed.config.baseAddress = "not an address";
  const Json answer = malformed.updater().check(true);
  EXPECT_EQ(answer["error"], "server");
  // rfind with position 0 only matches at the start, so this asserts the message begins with the
  // prefix; the rest is the parser's reason.
  EXPECT_EQ(answer["message"].get<std::string>().rfind("The update address is not valid: ", 0), 0u) << answer;
  // None of these four refusals made a request.
  for (auto* rig : {&noEndpoint, &notOffered, &plain, &malformed}) EXPECT_TRUE(rig->http.asked.empty());
}

TEST(UpdateCheck, AvailableUpToDateAndDowngrades) {
  Rig rig;
  rig.serve(rig.release());
  auto updater = rig.updater();
  EXPECT_EQ(updater.check(true), (Json{{"status", "available"},
                                       {"version", "0.14.0"},
                                       {"current", "0.13.0"},
                                       {"notes", "Faster opening."},
                                       {"notes_url", "https://example.test/notes/0.14.0"},
                                       {"pub_date", "2026-12-01T10:00:00Z"},
                                       {"install", "self_update"}}));
  EXPECT_EQ(rig.http.asked, std::vector<std::string>{kEndpoint});

  // An older version than the installed one is still reported as available; only the same version
  // counts as up to date.
  Json older = rig.release("0.12.1");
  // Notes of only whitespace become null rather than an empty string, and a missing pub_date also
  // becomes null.
  older["notes"] = "   ";
  older.erase("pub_date");
  rig.serve(older);
  const Json down = updater.check(false);
  EXPECT_EQ(down["status"], "available");
  EXPECT_EQ(down["version"], "0.12.1");
  EXPECT_TRUE(down["notes"].is_null());
  EXPECT_TRUE(down["pub_date"].is_null());

  rig.serve(rig.release("0.13.0"));
  EXPECT_EQ(updater.check(true), (Json{{"status", "up_to_date"}, {"current", "0.13.0"}}));
  // A 204 with an empty body is the service's other way to say nothing newer.
  rig.http.answers[kEndpoint] = {HttpAnswer::Failure::None, "", 204, ""};
  EXPECT_EQ(updater.check(true), (Json{{"status", "up_to_date"}, {"current", "0.13.0"}}));
}

TEST(UpdateCheck, BadAnswersAndBrokenTransfersHaveTheirCodes) {
  // Temporary Rigs are only used for their listing shape; their signatures are never verified
  // here, since install is not reached with them.
  Json noPlatform = Rig().release();
  noPlatform["platforms"] = {{"windows-x86_64", {{"url", kInstallerUrl}, {"signature", "x"}}}};
  Json hugeVersion = Rig().release();
  // A version string over 100,000 characters must be rejected as a server answer, not parsed.
  hugeVersion["version"] = "0.14.0-" + std::string(100000, 'a');
  Json noUrl = Rig().release();
  noUrl["platforms"]["linux-x86_64"].erase("url");
  struct Case {
    const char* what;
    HttpAnswer answer;
    Json expected;
  };
  const Case cases[] = {
      {"malformed listing", {HttpAnswer::Failure::None, "", 200, "{\"version\": "}, err("server", kServer)},
      {"bad version", {HttpAnswer::Failure::None, "", 200, Json{{"version", "fourteen"}}.dump()}, err("server", kServer)},
      {"huge version", {HttpAnswer::Failure::None, "", 200, hugeVersion.dump()}, err("server", kServer)},
      {"no url", {HttpAnswer::Failure::None, "", 200, noUrl.dump()}, err("server", kServer)},
      {"answer past the limit", {HttpAnswer::Failure::Refused, "too big", 200, ""}, err("server", kServer)},
      {"server error", {HttpAnswer::Failure::None, "", 500, "oops"}, err("server", kServer)},
      {"no release for this platform",
       {HttpAnswer::Failure::None, "", 200, noPlatform.dump()},
       err("not_offered",
           "Updates are not published for this computer yet. New versions are at https://example.test/download.")},
      {"unreachable",
       {HttpAnswer::Failure::Unreachable, "timed out", 0, ""},
       err("offline", "Could not reach the update server. Check your internet connection and try again.")},
      {"dropped",
       {HttpAnswer::Failure::Broken, "connection reset", 0, ""},
       err("network", "The connection to the update server broke off. Try again later.")},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.http.answers[kEndpoint] = c.answer;
    auto updater = rig.updater();
    EXPECT_EQ(updater.check(true), c.expected) << c.what;
    // Nothing is kept from a failed check.
    EXPECT_EQ(updater.install()["error"], "no_update") << c.what;
  }
}

TEST(UpdateInstall, OnlyAVerifiedInstallerIsHandedOver) {
  Rig rig;
  rig.serve(rig.release());
  auto updater = rig.updater();
  // Install before any check is refused at once with no request.
  EXPECT_EQ(updater.install(), err("no_update", "Check for updates first: no new version is known."));
  ASSERT_EQ(updater.check(true)["status"], "available");
  EXPECT_TRUE(updater.install().is_null());
  // The host received exactly the served bytes, once.
  EXPECT_EQ(rig.host.installed, std::vector<std::string>{rig.installer});
  EXPECT_EQ(rig.host.flushes, 1);
  ASSERT_FALSE(rig.host.progress.empty());
  // The last progress report is FakeHttp's full-body step, with received and total both equal to
  // the installer size.
  EXPECT_EQ(rig.host.progress.back().first, rig.installer.size());
  EXPECT_EQ(rig.host.progress.back().second, rig.installer.size());
}

TEST(UpdateInstall, ABadSignatureInstallsNothing) {
  const std::string signatureMessage =
      "The downloaded update did not pass the signature check, so it was not installed. Try again later, or download "
      "Orbel from https://example.test.";
  // A second key pair, used by reference in one case below.
  Signer other;
  struct Case {
    const char* what;
    std::function<void(Rig&, Json&)> spoil;
  };
  const Case cases[] = {
      {"tampered installer", [](Rig& r, Json&) { r.http.answers[kInstallerUrl].body += "rm -rf ~\n"; }},
      {"signed by another key",
       [&](Rig& r, Json& rel) { rel["platforms"]["linux-x86_64"]["signature"] = other.sign(r.installer); }},
      {"another key id",
       [](Rig& r, Json& rel) {
         // A copy holds the same key pair; only the id changes, so this case checks that the
         // signature's id must match the trusted key's id.
         Signer same = r.signer;
         same.id = "KEYID-02";
         rel["platforms"]["linux-x86_64"]["signature"] = same.sign(r.installer);
       }},
      {"not a signature", [](Rig&, Json& rel) { rel["platforms"]["linux-x86_64"]["signature"] = "garbage"; }},
  };
  for (const auto& c : cases) {
    Rig rig;
    Json release = rig.release();
    rig.serve(release);
    // Spoiling happens after serve, so the installer answer already exists to be edited; the
    // listing is written back below with any signature change.
    c.spoil(rig, release);
    rig.http.answers[kEndpoint].body = release.dump();
    auto updater = rig.updater();
    // The check never verifies signatures; each case is refused only at install.
    ASSERT_EQ(updater.check(true)["status"], "available") << c.what;
    EXPECT_EQ(updater.install(), err("signature", signatureMessage)) << c.what;
    EXPECT_TRUE(rig.host.installed.empty()) << c.what;
    EXPECT_EQ(rig.host.flushes, 0) << c.what;
  }
}

TEST(UpdateInstall, ModesBusyAndCancel) {
  const std::pair<const char*, const char*> modes[] = {
      {"portable", "This copy runs without installing, so it cannot update itself. Download the new version."},
      {"read_only_volume", "Move Orbel Editor to Applications to update it in place, or download the new version."},
      {"not_bundled", "This build cannot update itself. Download the new version."},
  };
  for (const auto& [mode, sentence] : modes) {
    Rig rig;
    rig.config.installMode = mode;
    rig.serve(rig.release());
    auto updater = rig.updater();
    // The check passes the install mode through, so a client can tell in advance that only
    // download is possible.
    EXPECT_EQ(updater.check(true)["install"], mode);
    EXPECT_EQ(updater.install(), err("download_only", sentence));
    // Only the listing was asked: in these modes install refuses before downloading.
    EXPECT_EQ(rig.http.asked.size(), 1u) << "nothing downloaded";
  }

  Rig busy;
  busy.serve(busy.release());
  // The host reports that it is exiting or flushing, so install stops with busy.
  busy.host.flushing = true;
  auto u1 = busy.updater();
  u1.check(true);
  EXPECT_EQ(u1.install(), err("busy", "The editor is closing or asking a question. Try again in a moment."));
  EXPECT_TRUE(busy.host.installed.empty());

  Rig cancelled;
  cancelled.serve(cancelled.release());
  // The host refuses the save request, so install stops with cancelled and nothing is handed over.
  cancelled.host.proceed = false;
  auto u2 = cancelled.updater();
  u2.check(true);
  EXPECT_EQ(u2.install(), err("cancelled", "The update waits until you are ready."));
  EXPECT_TRUE(cancelled.host.installed.empty());
}

TEST(UpdateOpen, NotesDownloadAndOtherPages) {
  Rig rig;
  auto updater = rig.updater();
  // Before a check no release is known, so there is no notes URL to open.
  EXPECT_EQ(updater.open("notes"), err("no_update", "This release has no notes page."));
  // The download page comes from the config and needs no check.
  EXPECT_TRUE(updater.open("download").is_null());
  EXPECT_EQ(updater.open("changelog"), err("no_page", "No such page: changelog"));
  rig.serve(rig.release());
  updater.check(true);
  EXPECT_TRUE(updater.open("notes").is_null());
  // Pages are opened in call order; the failed calls above added nothing.
  EXPECT_EQ(rig.host.opened, (std::vector<std::string>{"https://example.test/download", "https://example.test/notes/0.14.0"}));

  Rig badPage;
  // The configured download page is checked as a web address when opened, and fails here.
  badPage.config.downloadPage = "::not a page";
  const Json answer = badPage.updater().open("download");
  EXPECT_EQ(answer["error"], "no_page");
  EXPECT_EQ(answer["message"].get<std::string>().rfind("Not a web address: ", 0), 0u) << answer;
}

TEST(UpdateCommands, FailuresAnswerTheRecord) {
  Rig rig;
  rig.config.publicKey = "not configured";
  auto updater = rig.updater();
  CommandTable table;
  registerUpdateCommands(table, updater);
  CommandCall check;
  check.name = "update_check";
  check.args = {{"manual", true}};
  auto result = table.dispatch(check);
  // A failed command returns CommandError, whose message is the failure record as JSON text.
  ASSERT_TRUE(std::holds_alternative<CommandError>(result));
  EXPECT_EQ(Json::parse(std::get<CommandError>(result).message), err("not_configured", kNotConfigured));
  // Check and install are marked Blocking, as they may wait on the network; open is Sync.
  EXPECT_EQ(table.mode("update_check"), CommandMode::Blocking);
  EXPECT_EQ(table.mode("update_install"), CommandMode::Blocking);
  EXPECT_EQ(table.mode("update_open"), CommandMode::Sync);
}

// A one-connection-at-a-time HTTP server on the loopback, answering each request with a
// scripted behaviour.
class LocalServer {
 public:
  // Answer sends the scripted response; Drop sends a header promising 1000 bytes but only a
  // fragment of the body and then closes; Stall holds the connection until the server is
  // destroyed.
  enum class Behaviour { Answer, Drop, Stall };
  explicit LocalServer(Behaviour behaviour, std::string response = "") : behaviour_(behaviour), response_(std::move(response)) {
    // Return values of socket, bind, listen and getsockname are not checked here.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0, so the kernel picks a free port; getsockname below reads back the port it
    // chose.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    // Only one connection is ever accepted; a second request to this server is never answered.
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      // accept fails once the listening socket is shut down, and the thread then ends with nothing
      // sent.
      if (client < 0) return;
      char buf[4096];
      (void)::recv(client, buf, sizeof buf, 0);
      if (behaviour_ == Behaviour::Answer) {
        (void)::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
      } else if (behaviour_ == Behaviour::Drop) {
        // The stated length is larger than what is sent, so the client sees the connection close
        // mid-body and reports a broken transfer.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"version\"";
        (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      } else {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(client);
    });
  }
  ~LocalServer() {
    // stop_ is set before the join, so a Stall handler leaves its sleep loop and closes its
    // client.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The join waits for the handler thread, which must first return from accept or from its
    // behaviour.
    thread_.join();
  }
  // Plain http only; tests that use it must turn off requireHttps.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Behaviour behaviour_;
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(UpdateCheckOverHttp, ALocalServersAnswersAndFailures) {
  auto http = makeCurlClient();
  auto run = [&](LocalServer& server) {
    Rig rig;
    rig.config.baseAddress = server.base();
    // Timeout bounds the stalled server's case to about one second.
    rig.config.requireHttps = false;  // the loopback test server speaks plain http
    rig.config.timeout = std::chrono::milliseconds(1000);
    Updater updater(rig.config, *http, rig.host);
    // A fresh Rig and Updater for each server, sharing the one curl client.
    return updater.check(true);
  };
  const std::string body = Rig().release().dump();
  // The hand-built response states the exact body length and closes the connection, so curl reads
  // the full listing.
  LocalServer ok(LocalServer::Behaviour::Answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(run(ok)["status"], "available");
  LocalServer none(LocalServer::Behaviour::Answer, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(run(none)["status"], "up_to_date");
  LocalServer dropped(LocalServer::Behaviour::Drop);
  // Drop's short body gives network, not offline: the connection was made but broke.
  EXPECT_EQ(run(dropped)["error"], "network");
  LocalServer stalled(LocalServer::Behaviour::Stall);
  // Stall accepts and reads but never answers, so the timeout reports offline.
  EXPECT_EQ(run(stalled)["error"], "offline");
  int closedPort;
  {
    LocalServer gone(LocalServer::Behaviour::Answer);
    // The port is read from base() before the server goes away.
    closedPort = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
    // Wakes the accept so the server ends before its port is asked.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting wakes the server's pending accept; the thread then reads, answers and exits, so
    // the destructor's join does not wait on accept.
    addr.sin_port = htons(static_cast<uint16_t>(closedPort));
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(s);
  }
  Rig rig;
  rig.config.baseAddress = "http://127.0.0.1:" + std::to_string(closedPort);
  rig.config.requireHttps = false;
  Updater updater(rig.config, *http, rig.host);
  // Nothing listens on the freed port, so the connection is refused and the check reports offline.
  EXPECT_EQ(updater.check(true)["error"], "offline");
}

}  // namespace
