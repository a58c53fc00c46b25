// The updater through its real transport against a local HTTPS server whose certificate
// comes from an authority made for the test: https only, peer and host checked, a test
// signing key and "linux-x86_64" offered.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tls_test_server.h"
#include "update_fakes.h"
#include "updates/updates.h"

using namespace orbel::shell;
using namespace orbel::shell::update_test;
using orbel::shell::test_tls::Identity;
using orbel::shell::test_tls::TestAuthority;
using orbel::shell::test_tls::TlsTestServer;
using Behaviour = TlsTestServer::Behaviour;

namespace {

const std::string kEndpointPath = "/v1/updates/linux/x86_64/0.13.0?channel=stable";
const std::string kInstallerPath = "/downloads/orbel-0.14.0.run";
// Subject names for the server certificate, covering both loopback spellings; a certificate issued
// for another name must fail the host check.
const std::string kLoopbackNames = "IP:127.0.0.1,DNS:localhost";

// Every failure record has exactly two keys, the machine code and the sentence shown to the user.
Json err(const std::string& code, const std::string& message) { return Json{{"error", code}, {"message", message}}; }

// These sentences must match the updater's text exactly, since tests compare whole records.
const std::string kOffline = "Could not reach the update server. Check your internet connection and try again.";
const std::string kNetwork = "The connection to the update server broke off. Try again later.";
const std::string kServer = "The update server did not give an answer this version understands. Try again later.";
const std::string kSignature =
    "The downloaded update did not pass the signature check, so it was not installed. Try again later, or download "
    "Orbel from https://example.test.";

// One authority, one server it vouches for, and an updater that trusts only that authority.
struct HttpsRig {
  TestAuthority authority;
  // Members are initialised in declaration order, so authority exists before identity is issued
  // from it, and identity exists before the server that presents it.
  Identity identity;
  std::unique_ptr<TlsTestServer> server;
  Signer signer;
  FakeHost host;
  // Unlike the in-memory fake, this is the real transport, so TLS checks, redirects and timeouts
  // actually happen.
  std::unique_ptr<HttpClient> http = makeCurlClient();
  UpdateConfig config;
  // Large enough to arrive in several chunks, so progress is seen along the way.
  std::string installer = "#!/bin/sh\necho installing 0.14.0\n#" + std::string(300000, 'x') + "\n";

  // With stallHandshake set, the server accepts connections but never completes TLS, which tests
  // the updater's timeout during the handshake.
  explicit HttpsRig(bool stallHandshake = false)
      : identity(authority.issue(kLoopbackNames)),
        server(std::make_unique<TlsTestServer>(identity, stallHandshake)) {
    // The base address comes from the running server, so it carries the port the server actually
    // got.
    config = testUpdateConfig(server->base(), signer);
    // Trust only this test authority's certificate file; clearing caFile drops it from the trusted
    // set.
    config.caFile = authority.caFile();
    // Limits the stall cases to about a second each, rather than the updater's own wait.
    config.timeout = std::chrono::milliseconds(1000);
  }
  Json release(const std::string& signature) const {
    // No notes_url is given, so a check reports notes_url as null; the trailing newline in notes
    // is trimmed in the answer.
    return Json{{"version", "0.14.0"},
                {"notes", "Faster opening.\n"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server->base() + kInstallerPath}, {"signature", signature}}}}}};
  }
  // The listing and the installer, signed by the build's key unless told otherwise.
  void publish(const std::string& served, const std::string& signature) {
    // The installer URL in the listing points back at this same server, so both requests show up
    // in requests().
    server->route(kEndpointPath, {Behaviour::Answer, 200, release(signature).dump()});
    server->route(kInstallerPath, {Behaviour::Answer, 200, served});
  }
  // Signs the exact bytes it serves, so the default publish always passes verification.
  void publish() { publish(installer, signer.sign(installer)); }
  // Each call builds a new Updater sharing the rig's transport and host; a new one remembers no
  // earlier check.
  Updater updater() { return Updater(config, *http, host); }
};

TEST(UpdatesOverHttps, AReleaseWithAGoodSignatureIsHandedOverToInstall) {
  HttpsRig rig;
  rig.publish();
  auto updater = rig.updater();
  EXPECT_EQ(updater.check(true), (Json{{"status", "available"},
                                       {"version", "0.14.0"},
                                       {"current", "0.13.0"},
                                       {"notes", "Faster opening."},
                                       {"notes_url", nullptr},
                                       {"pub_date", "2026-12-01T10:00:00Z"},
                                       {"install", "self_update"}}));
  EXPECT_TRUE(updater.install().is_null());
  EXPECT_EQ(rig.host.installed, std::vector<std::string>{rig.installer});
  // One flush means the host was asked to save exactly once, and only after the signature passed.
  EXPECT_EQ(rig.host.flushes, 1);
  // Exactly two requests are made, the listing and then the installer, with no retries or extra
  // fetches.
  EXPECT_EQ(rig.server->requests(), (std::vector<std::string>{kEndpointPath, kInstallerPath}));

  // Progress climbs to the whole installer, whose size the server stated.
  const auto size = rig.installer.size();
  ASSERT_GE(rig.host.progress.size(), 2u);
  // Strictly increasing byte counts: every progress report brings new data.
  for (std::size_t i = 1; i < rig.host.progress.size(); ++i)
    EXPECT_LT(rig.host.progress[i - 1].first, rig.host.progress[i].first);
  // Every report carries the total from the server's stated length, not an empty optional.
  for (const auto& [received, total] : rig.host.progress) EXPECT_EQ(total, size);
  EXPECT_EQ(rig.host.progress.back().first, size);

  // A service with nothing newer answers up to date over the same server.
  rig.server->route(kEndpointPath, {Behaviour::Answer, 204, ""});
  EXPECT_EQ(updater.check(true), (Json{{"status", "up_to_date"}, {"current", "0.13.0"}}));
}

TEST(UpdatesOverHttps, ABadSignatureIsRefusedAndNothingIsHandedOver) {
  struct Case {
    const char* what;
    std::function<void(HttpsRig&)> publish;
  };
  const Case cases[] = {
      {"installer changed after signing",
       [](HttpsRig& r) { r.publish(r.installer + "rm -rf ~\n", r.signer.sign(r.installer)); }},
      {"signed by a key that is not the build's",
       [](HttpsRig& r) { r.publish(r.installer, Signer().sign(r.installer)); }},
  };
  for (const auto& c : cases) {
    HttpsRig rig;
    c.publish(rig);
    auto updater = rig.updater();
    ASSERT_EQ(updater.check(true)["status"], "available") << c.what;
    EXPECT_EQ(updater.install(), err("signature", kSignature)) << c.what;
    EXPECT_TRUE(rig.host.installed.empty()) << c.what;
    // Verification comes before the flush request, so a rejected installer never disturbs the
    // editor.
    EXPECT_EQ(rig.host.flushes, 0) << c.what << ": nobody was asked to save for an installer that will not run";
    // Two requests: the rejection happens after the full download, not before.
    EXPECT_EQ(rig.server->requests().size(), 2u) << c.what << ": the installer was downloaded and checked";
  }
}

TEST(UpdatesOverHttps, PlainHttpAddressesAreRefusedWithoutBeingAsked) {
  const Json insecure = err("insecure", "This build accepts only https update servers.");

  HttpsRig endpoint;
  endpoint.publish();
  // Same server and port, but over http: the updater must refuse before connecting, which the zero
  // connection count confirms.
  endpoint.config.baseAddress = "http://127.0.0.1:" + std::to_string(endpoint.server->port());
  EXPECT_EQ(endpoint.updater().check(true), insecure);
  EXPECT_EQ(endpoint.server->connections(), 0);

  // An https listing that points at a plain-http installer: found, but never downloaded.
  HttpsRig installer;
  installer.publish();
  Json listing = installer.release(installer.signer.sign(installer.installer));
  // The listing itself arrives over https; only the installer URL inside it is plain http.
  listing["platforms"]["linux-x86_64"]["url"] =
      "http://127.0.0.1:" + std::to_string(installer.server->port()) + kInstallerPath;
  installer.server->route(kEndpointPath, {Behaviour::Answer, 200, listing.dump()});
  auto updater = installer.updater();
  ASSERT_EQ(updater.check(true)["status"], "available");
  EXPECT_EQ(updater.install(), insecure);
  // The listing was fetched, but the plain-http installer URL was refused without a request.
  EXPECT_EQ(installer.server->requests(), std::vector<std::string>{kEndpointPath});
  EXPECT_TRUE(installer.host.installed.empty());

  // An https server that sends the request on to plain http is not followed.
  for (const std::string& path : {kEndpointPath, kInstallerPath}) {
    HttpsRig rig;
    rig.publish();
    const std::string plain = "http://127.0.0.1:" + std::to_string(rig.server->port()) + path;
    rig.server->route(path, {Behaviour::Redirect, 302, plain});
    auto redirected = rig.updater();
    const Json answer = redirected.check(true);
    // The conditional evaluates only the chosen branch, so in the listing case install is never
    // called; in the installer case the check succeeds first and install gets the refusal.
    EXPECT_EQ(path == kEndpointPath ? answer : redirected.install(), insecure) << path;
    // One connection for the redirected listing; two when the listing succeeds and the installer
    // request is redirected. The http target never adds a connection.
    EXPECT_EQ(rig.server->connections(), path == kEndpointPath ? 1 : 2) << path;
    EXPECT_TRUE(rig.host.installed.empty()) << path;
  }
}

TEST(UpdatesOverHttps, FailedChecksGiveTheirCodeAndSentence) {
  struct Case {
    const char* what;
    TlsTestServer::Route answer;
    Json expected;
  };
  const Case cases[] = {
      {"connection dropped mid-answer", {Behaviour::Drop, 200, "{\"version\": \"0.1"}, err("network", kNetwork)},
      {"malformed answer", {Behaviour::Answer, 200, "{\"version\": \"0.14.0\", \"platforms\": "}, err("server", kServer)},
      {"answer that is not a listing", {Behaviour::Answer, 200, "<html>maintenance</html>"}, err("server", kServer)},
      {"server failure", {Behaviour::Answer, 500, "{}"}, err("server", kServer)},
      {"no answer within the time limit", {Behaviour::Stall, 0, ""}, err("offline", kOffline)},
  };
  for (const auto& c : cases) {
    HttpsRig rig;
    rig.server->route(kEndpointPath, c.answer);
    auto updater = rig.updater();
    EXPECT_EQ(updater.check(true), c.expected) << c.what;
    // The failed listing is asked only once: no retry.
    EXPECT_EQ(rig.server->requests(), std::vector<std::string>{kEndpointPath}) << c.what;
    EXPECT_EQ(updater.install()["error"], "no_update") << c.what << ": nothing is kept from a failed check";
  }

  HttpsRig handshake(/*stallHandshake=*/true);
  // A TLS handshake that never finishes reports offline, the same as no answer at all.
  EXPECT_EQ(handshake.updater().check(true), err("offline", kOffline)) << "a handshake that never completes";
  EXPECT_EQ(handshake.server->connections(), 1);

  HttpsRig gone;
  const int closedPort = gone.server->port();
  // Destroying the server frees its port; the address is rebuilt by hand because base() is no
  // longer reachable.
  gone.server.reset();
  gone.config.baseAddress = "https://127.0.0.1:" + std::to_string(closedPort);
  EXPECT_EQ(gone.updater().check(true), err("offline", kOffline)) << "nothing listening";
}

TEST(UpdatesOverHttps, AFailedDownloadInstallsNothing) {
  struct Case {
    const char* what;
    TlsTestServer::Route answer;
    Json expected;
  };
  const Case cases[] = {
      {"connection dropped mid-download", {Behaviour::Drop, 200, "#!/bin/sh\necho inst"}, err("network", kNetwork)},
      {"download stalls", {Behaviour::Stall, 0, ""}, err("offline", kOffline)},
      {"installer missing", {Behaviour::Answer, 404, "not found"}, err("server", kServer)},
  };
  for (const auto& c : cases) {
    HttpsRig rig;
    rig.publish();
    rig.server->route(kInstallerPath, c.answer);
    auto updater = rig.updater();
    ASSERT_EQ(updater.check(true)["status"], "available") << c.what;
    EXPECT_EQ(updater.install(), c.expected) << c.what;
    EXPECT_TRUE(rig.host.installed.empty()) << c.what;
    // No flush in any case: the host is asked to save only once a verified installer exists.
    EXPECT_EQ(rig.host.flushes, 0) << c.what;
  }
}

TEST(UpdatesOverHttps, OnlyAServerTheTrustedAuthorityVouchesForIsAsked) {
  // Each server holds a certificate the updater must refuse; the handshake fails, so no
  // request is ever read.
  TestAuthority stranger("Some Other Authority");
  struct Case {
    const char* what;
    std::function<Identity(HttpsRig&)> identity;
    bool systemStore;
  };
  const Case cases[] = {
      {"signed by another authority", [&](HttpsRig&) { return stranger.issue(kLoopbackNames); }, false},
      {"signed by the test authority for another host",
       [](HttpsRig& r) { return r.authority.issue("DNS:updates.example.org"); }, false},
      {"the test authority left out of the trusted set", [](HttpsRig& r) { return r.identity; }, true},
  };
  for (const auto& c : cases) {
    HttpsRig rig;
    // Assigning the unique_ptr destroys the rig's first server and starts one with the case's
    // certificate, usually on a new port.
    rig.server = std::make_unique<TlsTestServer>(c.identity(rig));
    rig.publish();
    // Point the config at the new server's port, since the one from the constructor belongs to the
    // destroyed server.
    rig.config.baseAddress = rig.server->base();
    // The server still presents a certificate from the test authority, but that authority is no
    // longer given to the updater.
    if (c.systemStore) rig.config.caFile.clear();
    auto updater = rig.updater();
    EXPECT_EQ(updater.check(true), err("offline", kOffline)) << c.what;
    // One connection is made, but the handshake fails, so no HTTP request line is ever read.
    EXPECT_EQ(rig.server->connections(), 1) << c.what;
    EXPECT_TRUE(rig.server->requests().empty()) << c.what;
    EXPECT_EQ(updater.install()["error"], "no_update") << c.what;
  }
}

}  // namespace
