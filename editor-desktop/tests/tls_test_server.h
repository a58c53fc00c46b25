#pragma once

// A certificate authority made at test time and a one-connection-at-a-time HTTPS server
// on the loopback that answers each path with a scripted behaviour, so the updater's
// real transport is tested with its peer and host checks on.

#include <openssl/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbel::shell::test_tls {

// A key and the certificate that names it.
struct Identity {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> certificate;
};

// A fresh certificate authority. Its certificate is written as PEM to a private temporary
// folder, removed with the authority.
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name = "Orbel Test Authority");
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The PEM bundle holding only this authority's certificate.
  std::string caFile() const { return (folder_ / "ca.pem").string(); }
  // A server certificate signed by this authority for subject alternative names such as
  // "IP:127.0.0.1,DNS:localhost".
  Identity issue(const std::string& altNames) const;

 private:
  Identity self_;
  std::filesystem::path folder_;
};

class TlsTestServer {
 public:
  enum class Behaviour {
    Answer,  // the status and body, then a clean TLS close
    Drop,    // the head promising more than the body it sends, then the socket closed mid-answer
    Stall,   // reads the request and answers nothing until the client leaves
    Redirect,  // 302 to the address in the body
  };
  struct Route {
    Behaviour behaviour = Behaviour::Answer;
    int status = 200;
    std::string body;
  };

  // Serves with the identity; `stallHandshake` accepts connections but never speaks TLS.
  explicit TlsTestServer(const Identity& identity, bool stallHandshake = false);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Sets what a request for the path (with its query) gets; any other path gets 404.
  void route(const std::string& target, Route route);
  // The request targets read so far, in order (after a completed handshake only).
  std::vector<std::string> requests() const;
  // Connections accepted so far, handshakes completed or not.
  int connections() const { return connections_; }

 private:
  void serve();
  void handle(int client);
  void waitForClose(int client) const;

  SSL_CTX* context_ = nullptr;
  bool stallHandshake_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orbel::shell::test_tls
