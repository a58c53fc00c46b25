/*
 * Builds a test certificate chain and an HTTPS server with OpenSSL. TestAuthority makes a P-256
 * key and a self-signed CA certificate, written as ca.pem into a mkdtemp folder, and issue signs
 * fresh server identities with that key. TlsTestServer binds a loopback port chosen by the kernel
 * and runs serve on its own thread, which accepts one client at a time and passes it to handle.
 * handle completes the handshake, reads the request head, records the target and looks up its
 * Route under mutex_, then answers, drops, stalls or redirects. The destructor sets stop_ and
 * joins the thread before closing the listener and freeing the context.
 */
#include "tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace orbel::shell::test_tls {

namespace {

// Appends the text of the first error queued by OpenSSL on this thread to the message, and always
// throws.
[[noreturn]] void fail(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error("test TLS: " + what + ": " + detail);
}

// The shared_ptr frees the key with EVP_PKEY_free once the last Identity holding it is gone.
std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fail("key generation");
  return {key, EVP_PKEY_free};
}

// The context supplies the issuer and subject the key identifier extensions need; X509_add_ext
// stores a copy, so the built extension is freed here.
void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, context, nid, value);
  if (!extension || X509_add_ext(certificate, extension, -1) != 1) fail(std::string("extension ") + value);
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuer` (itself when null).
std::shared_ptr<X509> newCertificate(EVP_PKEY* key, const std::string& commonName, const Identity* issuer,
                                     const std::string& altNames) {
  // The holder owns the certificate from the start, so any fail() below also frees it.
  std::shared_ptr<X509> holder(X509_new(), X509_free);
  X509* certificate = holder.get();
  // Version numbers count from 0, so 2 means an X.509 v3 certificate, which the extensions
  // require.
  X509_set_version(certificate, 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate));
  BN_free(serial);
  // Validity starts an hour in the past, so a clock slightly behind still accepts the certificate,
  // and it ends a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // With no issuer the certificate names itself as issuer and is later signed with its own key.
  X509* issuerCertificate = issuer ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuerCertificate, certificate, nullptr, nullptr, 0);
  const bool authority = issuer == nullptr;
  addExtension(certificate, &context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(certificate, &context, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  // The subject key identifier must be added before the authority key identifier: "keyid:always"
  // fails without the issuer's identifier, and for the self-signed authority the issuer is this
  // very certificate.
  addExtension(certificate, &context, NID_subject_key_identifier, "hash");
  addExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
  // Only server certificates get serverAuth and the subject alternative names; the authority's
  // empty altNames is never used.
  if (!authority) {
    addExtension(certificate, &context, NID_ext_key_usage, "serverAuth");
    addExtension(certificate, &context, NID_subject_alt_name, altNames.c_str());
  }
  EVP_PKEY* signingKey = issuer ? issuer->key.get() : key;
  // X509_sign returns the signature size, so 0 means failure.
  if (X509_sign(certificate, signingKey, EVP_sha256()) == 0) fail("signing");
  return holder;
}

// Reason phrases for the statuses the tests use; any other code gets the generic "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    default: return "Status";
  }
}

bool writeAll(SSL* ssl, const std::string& bytes) {
  // An empty string counts as written without calling SSL_write; otherwise one SSL_write must
  // report every byte, since partial writes are off by default.
  return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

}  // namespace

TestAuthority::TestAuthority(const std::string& name) {
  char folder[] = "/tmp/orbel-tls-XXXXXX";
  // mkdtemp replaces the six X characters in place and creates a folder only this user can enter.
  if (!::mkdtemp(folder)) throw std::runtime_error("test TLS: no temporary folder");
  folder_ = folder;
  self_.key = newKey();
  self_.certificate = newCertificate(self_.key.get(), name, nullptr, "");
  FILE* out = std::fopen(caFile().c_str(), "w");
  if (!out) throw std::runtime_error("test TLS: cannot write " + caFile());
  // The file is closed before the result is checked, so it is closed on both paths.
  const bool written = PEM_write_X509(out, self_.certificate.get()) == 1;
  std::fclose(out);
  if (!written) fail("writing the authority's certificate");
}

TestAuthority::~TestAuthority() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(folder_, ignored);
}

Identity TestAuthority::issue(const std::string& altNames) const {
  Identity server;
  server.key = newKey();
  // Each issued identity gets its own new key, a fixed common name, and alternative names taken
  // from the argument.
  server.certificate = newCertificate(server.key.get(), "orbel test server", &self_, altNames);
  return server;
}

TlsTestServer::TlsTestServer(const Identity& identity, bool stallHandshake) : stallHandshake_(stallHandshake) {
  // A client that leaves mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_) fail("context");
  // Clients that offer only protocols older than TLS 1.2 are refused.
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  // SSL_CTX_check_private_key fails when the key does not match the certificate's public key.
  if (SSL_CTX_use_certificate(context_, identity.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, identity.key.get()) != 1 || SSL_CTX_check_private_key(context_) != 1) {
    SSL_CTX_free(context_);
    fail("server identity");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The value-initialised address has port 0, so bind lets the kernel choose a free port, and
  // getsockname reads the choice back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener_, 8) != 0) {
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(context_);
    throw std::runtime_error("test TLS: cannot listen on the loopback");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, once context_, listener_ and port_ are set, because serve reads all of
  // them.
  thread_ = std::thread([this] { serve(); });
}

// serve polls with a 20 ms timeout, so it notices stop_ soon after finishing any connection in
// progress; the listener is closed only after the join so the thread never uses a closed
// descriptor.
TlsTestServer::~TlsTestServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(context_);
}

// Replaces any earlier route for the same target; the lock is needed because handle reads routes_
// on the server thread.
void TlsTestServer::route(const std::string& target, Route route) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(route);
}

std::vector<std::string> TlsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while the server keeps
  // appending.
  return requests_;
}

void TlsTestServer::serve() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    // The short poll lets the loop re-check stop_ instead of blocking in accept.
    if (::poll(&ready, 1, 20) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Counted before any handshake, so stalled and refused connections are included.
    ++connections_;
    // Clients are handled inline, one after another; a second connection waits in the listen
    // backlog until this one ends.
    handle(client);
    ::close(client);
  }
}

// Reads and discards until the peer closes (recv returns 0), recv fails, or the server is
// stopping.
void TlsTestServer::waitForClose(int client) const {
  char sink[4096];
  while (!stop_) {
    pollfd ready{client, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    if (::recv(client, sink, sizeof sink, 0) <= 0) return;
  }
}

void TlsTestServer::handle(int client) {
  // SSL_accept is never called, so the client's handshake gets no reply.
  if (stallHandshake_) return waitForClose(client);
  // A client that stops half way must not hold the server past the test.
  timeval limit{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, client);
  // Clears this thread's error queue so a failed handshake leaves nothing queued for the next
  // connection.
  if (SSL_accept(ssl) != 1) {  // e.g. the client refused this certificate
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head, or until 64 KiB have arrived; any request body
  // is ignored.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // "GET <target> HTTP/1.1"
  const auto first = request.find(' ');
  const auto second = first == std::string::npos ? first : request.find(' ', first + 1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, giving the target "/a?b=1", query
  // included.
  const std::string target = second == std::string::npos ? "" : request.substr(first + 1, second - first - 1);
  if (target.empty()) {  // the client left without asking, e.g. after checking the host name
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  // Targets with no route get this 404 answer.
  Route route{Behaviour::Answer, 404, "not found"};
  {
    std::lock_guard lock(mutex_);
    // Only requests that completed the handshake and named a target are recorded.
    requests_.push_back(target);
    if (auto it = routes_.find(target); it != routes_.end()) route = it->second;
  }
  switch (route.behaviour) {
    case Behaviour::Answer: {
      const std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) +
                               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
      // The TLS close_notify is sent only when both writes succeeded.
      if (writeAll(ssl, head) && writeAll(ssl, route.body)) SSL_shutdown(ssl);
      break;
    }
    case Behaviour::Drop: {
      // Promises twice what it sends, then the socket closes with no TLS goodbye.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * route.body.size() + 1) +
                               "\r\nConnection: close\r\n\r\n";
      if (writeAll(ssl, head)) writeAll(ssl, route.body);
      break;
    }
    case Behaviour::Stall:
      // Once the handshake is done the client's data is raw TLS records, drained unread until the
      // client leaves.
      waitForClose(client);
      break;
    case Behaviour::Redirect: {
      const std::string head =
          "HTTP/1.1 302 Found\r\nLocation: " + route.body + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      if (writeAll(ssl, head)) SSL_shutdown(ssl);
      break;
    }
  }
  ERR_clear_error();
  // SSL_set_fd attached the descriptor without taking ownership, so serve still closes the socket
  // after this returns.
  SSL_free(ssl);
}

}  // namespace orbel::shell::test_tls
