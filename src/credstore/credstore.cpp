/*
 * Encrypts a short secret with AES-256-GCM under a key made by HKDF-SHA256 from the machine id, a
 * random salt and a label, and packs the result into one binary envelope. Sealing draws salt and
 * nonce, derives the key, encrypts and then builds the envelope; opening parses the envelope
 * first, because the salt stored in it is needed to derive the same key again. SealSecret and
 * OpenSecret work on bytes in memory, while Store wraps the password in a JSON record and keeps it
 * on disk. Store's reads, writes and deletions of its own file run under its mutex.
 */
#include "credstore/credstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model/text.h"
#include "util/files.h"

namespace velt::credstore {

namespace {

// The array holds six bytes with its closing NUL, but only five belong to the format, so
// BuildEnvelope passes the length 5 explicitly.
constexpr char kMagic[] = "VLQRZ";
constexpr size_t kSaltLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// 5 + 1 + 1 + 1 + 32 + 1 + 12 = 53, which puts the salt at offset 8, the nonce length at 40, the
// nonce at 41 and the sealed bytes at 53. parseEnvelope uses these offsets as literals, so a
// change of any length must be made there too.
constexpr size_t kHeaderLen = 53;  // magic, version, kdf, salt length, salt, nonce length, nonce

const char* const kNoCredential = "credstore: no credential stored";
const char* const kCorrupt = "credstore: credential file is corrupt";
const char* const kCannotDecrypt = "credstore: cannot decrypt credential on this machine";

Error Err(std::string msg) { return Error{ErrorKind::Other, std::move(msg)}; }
// A detail goes after the fixed text, so the message begins with kCorrupt in both cases.
Error Corrupt(std::string detail = {}) {
  return Error{ErrorKind::CredentialCorrupt, detail.empty() ? kCorrupt : std::string(kCorrupt) + ": " + detail};
}

// Reports the earliest error in OpenSSL's per-thread queue and drops the rest, so that a later
// failure is not blamed on a stale entry.
std::string SslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "openssl failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Wipes secrets held in a string before it is released.
struct Wipe {
  // Holds a reference, so the string must outlive this object: declare the Wipe after its string,
  // and it is destroyed first.
  std::string& s;
  ~Wipe() {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  }
};

// Missing is kept apart from Failed so that Load can report an absent file as NoCredential instead
// of a read error.
enum class ReadStatus { Ok, Missing, Failed };

// Only a regular file, opened without blocking, of at most 1 MiB (a credential
// record or a machine id is a few hundred bytes).
ReadStatus ReadFile(const std::string& path, std::string& out, std::string& err) {
  auto text = util::ReadRegularFile(path, std::uint64_t{1} << 20);
  if (!text) {
    err = text.error().message;
    return text.error().kind == util::FileError::Kind::Missing ? ReadStatus::Missing : ReadStatus::Failed;
  }
  out.append(*text);
  Wipe wipe{*text};
  return ReadStatus::Ok;
}

// The first file that can be read and is not blank gives the id. Read errors are passed over, and
// the first of them is returned only when no file yields an id; with an empty list, or blank files
// alone, the general message is used.
std::expected<std::string, std::string> readMachineID(const std::vector<std::string>& files) {
  std::string firstErr;
  for (const auto& f : files) {
    std::string data, err;
    if (ReadFile(f, data, err) != ReadStatus::Ok) {
      if (firstErr.empty()) firstErr = err;
      continue;
    }
    // The trimmed text is the key material, so a trailing newline does not matter. Trimming
    // differently could change the key and leave existing envelopes unopenable.
    if (std::string id = model::AsciiTrim(data); !id.empty()) return id;
  }
  if (!firstErr.empty()) return std::unexpected(firstErr);
  return std::unexpected(std::string("no machine id available"));
}

// The AES-256 key for this machine and salt.
std::expected<std::string, Error> DeriveKey(const std::vector<std::string>& idFiles, std::string_view salt,
                                            std::string_view label) {
  // The id is the input key, the salt is the HKDF salt and the label is the info. The same three
  // inputs give the same key again, which is what opening relies on; altering any of them makes
  // older envelopes undecryptable.
  auto id = readMachineID(idFiles);
  if (!id) return std::unexpected(Err("credstore: " + id.error()));
  std::string key(32, '\0');
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  // The chain stops at the first failing step, a null context included, and leaves ok false for
  // the shared cleanup below.
  bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(salt.data()),
                                        static_cast<int>(salt.size())) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(id->data()),
                                       static_cast<int>(id->size())) > 0 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(label.data()),
                                        static_cast<int>(label.size())) > 0;
  // len goes in as the buffer size, 32, and comes back as the number of bytes written; a shorter
  // result counts as failure.
  size_t len = key.size();
  ok = ok && EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(key.data()), &len) > 0 && len == key.size();
  EVP_PKEY_CTX_free(ctx);
  // Wiped before ok is examined, so that the success and the failure path both clear the id.
  OPENSSL_cleanse(id->data(), id->size());
  if (!ok) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(Err("credstore: hkdf: " + SslError()));
  }
  return key;
}

// Frees the context on every return path. It must not be copied, since both copies would free the
// same pointer; p may be null, and users test it first.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

std::expected<std::string, Error> Seal(const std::string& key, std::string_view nonce, std::string_view plain,
                                       std::string_view label) {
  // Returns the ciphertext with the 16-byte tag behind it. GCM does not pad, so 50 bytes of plain
  // text become 66. A nonce must not be used twice under one key; the callers draw a new salt and
  // nonce for each sealing.
  CipherCtx c;
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string out(plain.size() + kTagLen, '\0');
  int len = 0, fin = 0;
  // The cipher is chosen first, then the nonce length, and only then are key and nonce given,
  // because the length must be set before the nonce is read.
  if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.p, nullptr, nullptr, u(key), u(nonce)) != 1)
    return std::unexpected(Err("credstore: aes: " + SslError()));
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The update with a null output feeds in the label as additional data: authenticated but not
  // encrypted or stored. The tag can be fetched only after the final call.
  if (EVP_EncryptUpdate(c.p, nullptr, &len, u(label), static_cast<int>(label.size())) != 1 ||
      EVP_EncryptUpdate(c.p, o, &len, u(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.p, o + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagLen, o + plain.size()) != 1)
    return std::unexpected(Err("credstore: seal: " + SslError()));
  return out;
}

// Opens a sealed record; any failure is the cannot-decrypt error.
std::expected<std::string, Error> Open(const std::string& key, std::string_view nonce, std::string_view sealed,
                                       std::string_view label) {
  Error fail{ErrorKind::CannotDecrypt, kCannotDecrypt};
  CipherCtx c;
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // Needs at least kTagLen bytes, or the subtraction would wrap around; parseEnvelope ensures this
  // for its callers.
  size_t n = sealed.size() - kTagLen;
  std::string tag(sealed.substr(n));
  std::string out(n, '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The tag is checked by the final call, so the bytes in out must not be used before it succeeds.
  // A different key, nonce, label or ciphertext fails there.
  bool ok = c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(c.p, nullptr, nullptr, u(key), u(nonce)) == 1 &&
            EVP_DecryptUpdate(c.p, nullptr, &len, u(label), static_cast<int>(label.size())) == 1 &&
            EVP_DecryptUpdate(c.p, o, &len, u(sealed), static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.p, o + len, &fin) == 1;
  ERR_clear_error();
  // The buffer may already hold unauthenticated plain text, so it is wiped before the error is
  // returned.
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(fail);
  }
  return out;
}

// Views into the buffer given to parseEnvelope, which must stay alive and unchanged while they are
// used.
struct Envelope {
  std::string_view salt, nonce, sealed;
};

std::expected<Envelope, Error> parseEnvelope(std::string_view b) {
  // Each size test comes before the bytes it covers are read: 8 before offsets 5 to 7, 41 before
  // offset 40. The shortest accepted envelope is 53 + 16 = 69 bytes, which holds an empty secret.
  if (b.size() < 8 || b.substr(0, 5) != kMagic) return std::unexpected(Corrupt());
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  if (byte(5) != 1) return std::unexpected(Corrupt("unknown envelope version " + std::to_string(byte(5))));
  if (byte(6) != 1) return std::unexpected(Corrupt("unknown kdf id " + std::to_string(byte(6))));
  if (byte(7) != kSaltLen || b.size() < 41) return std::unexpected(Corrupt());
  if (byte(40) != kNonceLen || b.size() < kHeaderLen) return std::unexpected(Corrupt());
  if (b.size() < kHeaderLen + kTagLen) return std::unexpected(Corrupt());
  return Envelope{b.substr(8, kSaltLen), b.substr(41, kNonceLen), b.substr(kHeaderLen)};
}

// Must write exactly the layout parseEnvelope reads, including the value 1 for both version and
// kdf id.
std::string BuildEnvelope(std::string_view salt, std::string_view nonce, std::string_view sealed) {
  std::string env;
  env.reserve(kHeaderLen + sealed.size());
  env.append(kMagic, 5);
  env.push_back(1);
  env.push_back(1);
  env.push_back(static_cast<char>(kSaltLen));
  env.append(salt);
  env.push_back(static_cast<char>(kNonceLen));
  env.append(nonce);
  env.append(sealed);
  return env;
}

// The temporary file is made new with mode 0600 before the secret goes in.
std::expected<void, Error> atomicWrite(const std::string& target, std::string_view data) {
  auto w = util::WriteFileAtomic(target, data, 0600);
  if (w) return {};
  const util::FileError& e = w.error();
  // An error without an op counts as the create step and reads "create tmp"; "rename" stands
  // alone, and other steps get " tmp" added.
  const std::string step = e.op == "rename" ? "rename" : (e.op.empty() ? "create" : e.op) + " tmp";
  return std::unexpected(Err("credstore: " + step + ": " + e.message));
}

std::string UtcNowRFC3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

std::vector<std::string> DefaultMachineIdFiles() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

std::expected<Store, Error> Store::New(const std::string& dir) { return New(dir, DefaultMachineIdFiles()); }

std::expected<std::string, Error> SealSecret(std::string_view secret, std::string_view label,
                                             const std::vector<std::string>& machineIdFiles) {
  unsigned char salt[kSaltLen], nonce[kNonceLen];
  if (RAND_bytes(salt, kSaltLen) != 1 || RAND_bytes(nonce, kNonceLen) != 1)
    return std::unexpected(Err("credstore: rand: " + SslError()));
  std::string_view saltView(reinterpret_cast<char*>(salt), kSaltLen);
  std::string_view nonceView(reinterpret_cast<char*>(nonce), kNonceLen);
  auto key = DeriveKey(machineIdFiles, saltView, label);
  if (!key) return std::unexpected(key.error());
  Wipe wipeKey{*key};
  auto sealed = Seal(*key, nonceView, secret, label);
  if (!sealed) return std::unexpected(sealed.error());
  return BuildEnvelope(saltView, nonceView, *sealed);
}

std::expected<std::string, Error> OpenSecret(std::string_view envelope, std::string_view label,
                                             const std::vector<std::string>& machineIdFiles) {
  // The envelope is checked before the machine id is read, so damaged input is reported as corrupt
  // even where no id is available.
  auto env = parseEnvelope(envelope);
  if (!env) return std::unexpected(env.error());
  auto key = DeriveKey(machineIdFiles, env->salt, label);
  if (!key) return std::unexpected(key.error());
  Wipe wipeKey{*key};
  return Open(*key, env->nonce, env->sealed, label);
}

std::expected<Store, Error> Store::New(const std::string& dir, std::vector<std::string> machineIdFiles) {
  if (dir.empty()) return std::unexpected(Err("credstore: empty directory"));
  // Reads the id only to fail early, then wipes it. Each later Save or Load reads the id files
  // again.
  auto id = readMachineID(machineIdFiles);
  if (!id) return std::unexpected(Err("credstore: " + id.error()));
  OPENSSL_cleanse(id->data(), id->size());
  return Store((std::filesystem::path(dir) / kFileName).string(), std::move(machineIdFiles));
}

std::expected<void, Error> Store::Save(std::string_view password) {
  if (password.empty()) return std::unexpected(Err("credstore: empty password"));
  // The mutex sits behind a pointer so that a Store can be moved; a moved-from Store has none left
  // and must not be used.
  std::lock_guard lk(*mu_);
  unsigned char salt[kSaltLen], nonce[kNonceLen];
  if (RAND_bytes(salt, kSaltLen) != 1 || RAND_bytes(nonce, kNonceLen) != 1)
    return std::unexpected(Err("credstore: rand: " + SslError()));
  std::string_view saltView(reinterpret_cast<char*>(salt), kSaltLen);
  std::string_view nonceView(reinterpret_cast<char*>(nonce), kNonceLen);
  auto key = DeriveKey(idFiles_, saltView, kContextLabel);
  if (!key) return std::unexpected(key.error());
  Wipe wipeKey{*key};
  std::string plain;
  // Set up while plain is still empty, so that every later exit wipes whatever it holds by then.
  Wipe wipePlain{plain};
  try {
    nlohmann::ordered_json rec;
    rec["password"] = std::string(password);
    rec["createdAt"] = UtcNowRFC3339();
    // dump throws when the password is not valid UTF-8; the catch below turns that into an error
    // and the stored file stays as it was.
    plain = rec.dump();
    // The JSON record has its own copy of the password, cleared in place once the dump no longer
    // needs it.
    OPENSSL_cleanse(rec["password"].get_ref<std::string&>().data(), password.size());
  } catch (const std::exception& e) {
    // The library's message names the offending byte, never the text.
    return std::unexpected(Err(std::string("credstore: marshal: ") + e.what()));
  }
  auto sealed = Seal(*key, nonceView, plain, kContextLabel);
  if (!sealed) return std::unexpected(sealed.error());
  return atomicWrite(path_, BuildEnvelope(saltView, nonceView, *sealed));
}

std::expected<std::string, Error> Store::Load() {
  std::lock_guard lk(*mu_);
  std::string data, err;
  switch (ReadFile(path_, data, err)) {
    case ReadStatus::Missing: return std::unexpected(Error{ErrorKind::NoCredential, kNoCredential});
    case ReadStatus::Failed: return std::unexpected(Err("credstore: read: " + err));
    case ReadStatus::Ok: break;
  }
  auto env = parseEnvelope(data);
  if (!env) return std::unexpected(env.error());
  auto key = DeriveKey(idFiles_, env->salt, kContextLabel);
  if (!key) return std::unexpected(key.error());
  Wipe wipeKey{*key};
  auto plain = Open(*key, env->nonce, env->sealed, kContextLabel);
  if (!plain) return std::unexpected(plain.error());
  Wipe wipePlain{*plain};
  // With exceptions switched off, bad JSON comes back as a discarded value, which is reported as
  // corrupt.
  nlohmann::json rec = nlohmann::json::parse(*plain, nullptr, false);
  if (rec.is_discarded() || !rec.is_object()) return std::unexpected(Corrupt());
  // Exact key first, else without regard to case.
  const nlohmann::json* pw = nullptr;
  if (auto it = rec.find("password"); it != rec.end()) pw = &*it;
  // Keys are visited in byte order, so of "PASSWORD" and "Password" the first is taken.
  for (auto it = rec.begin(); !pw && it != rec.end(); ++it)
    if (strcasecmp(it.key().c_str(), "password") == 0) pw = &*it;
  // An absent or null password is an empty string and not an error, while a number or other type
  // is corrupt.
  if (!pw || pw->is_null()) return std::string();
  if (!pw->is_string()) return std::unexpected(Corrupt());
  std::string out = pw->get<std::string>();
  return out;
}

std::expected<void, Error> Store::CopyFrom(const std::string& sourcePath) {
  std::string data, err;
  // The bytes are copied as they are, without parsing or decrypting, so whether they open here
  // shows only at Load. A missing source is an Other error, not NoCredential.
  if (ReadFile(sourcePath, data, err) != ReadStatus::Ok)
    return std::unexpected(Err("credstore: read source: " + err));
  std::lock_guard lk(*mu_);
  return atomicWrite(path_, data);
}

std::expected<void, Error> Store::Forget() {
  std::lock_guard lk(*mu_);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(Err("credstore: remove: " + path_ + ": " + std::strerror(errno)));
  return {};
}

}  // namespace velt::credstore
