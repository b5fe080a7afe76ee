// The QRZ password, kept encrypted in "qrz-credential.bin" under a key
// derived from this machine's id, so that the file opens on this machine only.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velt::credstore {

inline constexpr const char* kFileName = "qrz-credential.bin";

// HKDF info and cipher additional data; files sealed under another label do not open.
inline constexpr std::string_view kContextLabel = "VeltLogger QRZ credential v1";
static_assert(kContextLabel.size() == 28);

enum class ErrorKind {
  NoCredential,       // "credstore: no credential stored"
  CredentialCorrupt,  // "credstore: credential file is corrupt" (or a message built on it)
  CannotDecrypt,      // "credstore: cannot decrypt credential on this machine"
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
};

// The machine-id files read by default, in order.
std::vector<std::string> DefaultMachineIdFiles();

// Seals a short secret that another file keeps as text (a relay token, say) under a key
// derived from this machine's id; each use has its own label, and a secret opens only under
// the label it was sealed with. The result is binary, in the credential file's envelope.
std::expected<std::string, Error> SealSecret(std::string_view secret, std::string_view label,
                                             const std::vector<std::string>& machineIdFiles);
std::expected<std::string, Error> OpenSecret(std::string_view envelope, std::string_view label,
                                             const std::vector<std::string>& machineIdFiles);

class Store {
 public:
  // Checks that a machine id can be read and fixes the file path; touches no file.
  static std::expected<Store, Error> New(const std::string& dir);
  // As New, reading the machine id from these files in order.
  static std::expected<Store, Error> New(const std::string& dir, std::vector<std::string> machineIdFiles);

  std::expected<std::string, Error> Load();
  std::expected<void, Error> Save(std::string_view password);
  // Replaces this store's file with the bytes of another credential file.
  std::expected<void, Error> CopyFrom(const std::string& sourcePath);
  // Deletes the file; a missing file is success.
  std::expected<void, Error> Forget();

  const std::string& Path() const { return path_; }

 private:
  Store(std::string path, std::vector<std::string> idFiles)
      : path_(std::move(path)), idFiles_(std::move(idFiles)), mu_(std::make_unique<std::mutex>()) {}
  std::string path_;
  std::vector<std::string> idFiles_;
  std::unique_ptr<std::mutex> mu_;
};

}  // namespace velt::credstore
