/*
 * Builds test doubles for the updater: a Signer that makes an Ed25519 key pair with libsodium and
 * renders its public key and detached signatures as doubly base64-encoded text, and a FakeHost
 * that records every call the updater makes. testUpdateConfig ties them together, putting the
 * signer's key file into an UpdateConfig as the trusted key. A test makes a Signer first, builds
 * the config from it, and then signs each installer it serves with that same Signer.
 */
#pragma once

// A release signer and a recording shell host for the updater's tests.

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"
#include "updates/updates.h"

namespace orbel::shell::update_test {

inline std::string base64(const std::string& bytes) {
  // sodium_base64_encoded_len counts the terminating NUL, so three input bytes give 4 characters
  // plus 1; the resize below drops that NUL so the result is the bare 4 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A release signer with a key pair: the key and signature files as the update service
// publishes them.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id = "KEYID-01";

  Signer() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk, sk);
  }
  std::string keyFile() const {
    // The inner line is "Ed", the 8-character id and the 32 public-key bytes, 42 bytes in all. It
    // is encoded, placed under a comment line, and then the whole text is encoded again.
    const std::string line = base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32));
    return base64("untrusted comment: orbel test key\n" + line + "\n");
  }
  std::string sign(const std::string& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    // Same layout as keyFile, with the 64 signature bytes in place of the key: 2 + 8 + 64 = 74
    // bytes. Each signature therefore carries the signer's id, and a copy with another id signs
    // under that id.
    const std::string line = base64("Ed" + id + std::string(reinterpret_cast<const char*>(sig), 64));
    return base64("untrusted comment: signature from orbel test key\n" + line + "\n");
  }
};

struct FakeHost : UpdateHost {
  // exitFlushing answers with flushing (true makes install report busy); flushForInstall counts
  // each call and answers with proceed (false makes install report cancelled).
  bool flushing = false;
  bool proceed = true;
  int flushes = 0;
  std::vector<std::string> installed;  // contents of each installer handed over
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  std::vector<std::string> opened;
  bool exitFlushing() override { return flushing; }
  bool flushForInstall() override {
    ++flushes;
    return proceed;
  }
  void install(const std::string& path) override {
    // The file is read before it is removed, so the recorded bytes are exactly what the updater
    // wrote to disk.
    installed.push_back(test_files::readFile(path));
    std::filesystem::remove(path);
  }
  void emitProgress(std::uint64_t received, std::optional<std::uint64_t> total) override {
    progress.emplace_back(received, total);
  }
  void openOutside(const std::string& url) override { opened.push_back(url); }
};

// The release both update test files check against: "linux-x86_64" offered,
// 0.13.0 installed, updating itself, trusting `signer`'s key.
inline UpdateConfig testUpdateConfig(const std::string& baseAddress, const Signer& signer) {
  UpdateConfig config;
  config.baseAddress = baseAddress;
  config.publicKey = signer.keyFile();
  config.offeredPlatforms = {"linux-x86_64", "windows-x86_64"};
  config.currentVersion = "0.13.0";
  config.downloadPage = "https://example.test/download";
  config.makerSite = "https://example.test";
  config.installMode = "self_update";
  return config;
}

}  // namespace orbel::shell::update_test
