// The encrypted credential file: round trips, damage, machine ids and an
// independent decryption.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "credstore/credstore.h"

namespace velt::credstore {
namespace {

namespace fs = std::filesystem;

// Each test works in its own directory, named by process id and test name, with a machine id file
// it can rewrite. Make hands that file to the store, so the id of the host running the tests plays
// no part.
class CredStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velt-cred-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover from an earlier run with the same process id would give the first Load a
    // credential where the test expects none.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    idFile_ = (dir_ / "machine-id").string();
    SetMachineID("0123456789abcdef0123456789abcdef\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream truncates the file and closes it at the end of the statement, so the next
  // Save or Load sees the new id in full.
  void SetMachineID(const std::string& id) { std::ofstream(idFile_, std::ios::binary) << id; }
  // The folder need not exist yet: New accepts a missing one, which SaveCopyForget relies on. The
  // second id path is a file no test creates.
  Store Make(const fs::path& folder) {
    auto s = Store::New(folder.string(), {idFile_, (dir_ / "missing-id").string()});
    EXPECT_TRUE(s) << s.error().message;
    return std::move(*s);
  }
  // A file that cannot be opened reads as an empty string, so callers that compare sizes or bytes
  // fail at the comparison.
  std::string Bytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Put(const std::string& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

  fs::path dir_;
  std::string idFile_;
};

TEST_F(CredStore, SaveLoadRoundTripWithFreshSaltEachTime) {
  Store s = Make(dir_ / "data");
  auto none = s.Load();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::NoCredential);
  EXPECT_EQ(none.error().message, "credstore: no credential stored");

  ASSERT_TRUE(s.Save("s3cret<&>\"pw"));
  std::string first = Bytes(s.Path());
  // 69 bytes of envelope around a compact record with a to-the-second UTC time.
  EXPECT_EQ(first.size(), 69u + std::string(R"({"password":"s3cret<&>\"pw","createdAt":"2026-01-01T00:00:00Z"})").size());
  ASSERT_TRUE(s.Save("s3cret<&>\"pw"));
  std::string second = Bytes(s.Path());
  // Salt fills bytes 8 to 39, the nonce length byte 40, the nonce 41 to 52, and the sealed record
  // starts at 53. With the 16-byte GCM tag at the end that makes 8 + 32 + 1 + 12 + 16 = 69 bytes
  // beyond the record itself. Each Save must draw a new salt and nonce even for the same password.
  EXPECT_NE(first.substr(8, 32), second.substr(8, 32));
  EXPECT_NE(first.substr(41, 12), second.substr(41, 12));
  EXPECT_NE(first.substr(53), second.substr(53));
  auto pw = s.Load();
  ASSERT_TRUE(pw) << pw.error().message;
  EXPECT_EQ(*pw, "s3cret<&>\"pw");

  struct stat st{};
  ASSERT_EQ(::stat(s.Path().c_str(), &st), 0);
  // The mask drops the file type bits, leaving owner read and write alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Five magic bytes, envelope version 1, kdf id 1 and the salt length 32.
  EXPECT_EQ(first.substr(0, 8), std::string("VLQRZ\x01\x01\x20", 8));
  EXPECT_EQ(first[40], 12);

  // Surrounding white space of the machine id does not change the key.
  SetMachineID("  0123456789abcdef0123456789abcdef \t\n");
  EXPECT_EQ(*s.Load(), "s3cret<&>\"pw");
}

// Opens the file with Python's cryptography package, so a mistake made alike in Save and Load
// cannot cancel itself out. It needs python3 with that package on the machine.
TEST_F(CredStore, IndependentDecryption) {
  Store s = Make(dir_ / "data");
  ASSERT_TRUE(s.Save("hunter2"));
  std::string script = dir_.string() + "/decrypt.py";
  // The key is HKDF-SHA256 over the stripped machine id, with the salt from the file and the label
  // as info. The same label is the associated data of AES-GCM, so changing it on one side alone
  // breaks decryption twice over.
  std::ofstream(script) << R"(import sys, json
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
mid = open(sys.argv[2], 'rb').read().strip()
label = sys.argv[3].encode()
assert data[:5] == b'VLQRZ' and data[5] == 1 and data[6] == 1 and data[7] == 32 and data[40] == 12
salt, nonce, sealed = data[8:40], data[41:53], data[53:]
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=label).derive(mid)
rec = json.loads(AESGCM(key).decrypt(nonce, sealed, label))
print(rec['password'] + '|' + rec['createdAt'])
)";
  // The arguments are the credential file, the id file and the label, in the order the script
  // reads them; the quotes keep the label one argument.
  std::string cmd = "python3 " + script + " " + s.Path() + " " + idFile_ + " '" + std::string(kContextLabel) + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose gives the exit status of the script, so a failed assert or a rejected tag in Python
  // shows up here as a nonzero value.
  EXPECT_EQ(::pclose(p), 0) << out;
  // Stops before the index size() - 2 below could wrap around on empty output.
  ASSERT_GE(out.size(), 9u);
  EXPECT_EQ(out.substr(0, 8), "hunter2|");
  EXPECT_EQ(out.size(), 8u + 20u + 1u) << out;  // RFC 3339 in UTC to the second, then the newline
  EXPECT_EQ(out[out.size() - 2], 'Z');
}

TEST_F(CredStore, DamagedFiles) {
  Store s = Make(dir_ / "data");
  ASSERT_TRUE(s.Save("pw"));
  const std::string good = Bytes(s.Path());
  // Overwrites the store's file and loads it through the same Store. Each caller passes a full set
  // of bytes built from the good copy, so damage does not pile up.
  auto loadWith = [&](const std::string& bytes) {
    Put(s.Path(), bytes);
    return s.Load();
  };
  // Any changed byte of salt, nonce, sealed record or tag: cannot decrypt.
  for (size_t i : {size_t{8}, size_t{39}, size_t{41}, size_t{52}, size_t{53}, good.size() - 1}) {
    std::string b = good;
    // One flipped bit is enough: in the salt it changes the derived key, and in the nonce, record
    // or tag it makes the GCM check fail. Byte 40 is left out because a wrong nonce length is
    // reported as corruption.
    b[i] ^= 0x01;
    auto r = loadWith(b);
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().kind, ErrorKind::CannotDecrypt) << i;
    EXPECT_EQ(r.error().message, "credstore: cannot decrypt credential on this machine");
  }
  // Header faults must be told apart from a failed decryption. The zero kdf id is added as a char,
  // since a string literal holding just a zero byte would append nothing. The last case, 68 bytes,
  // is one short of the smallest envelope.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"VLQRX" + good.substr(5), "credstore: credential file is corrupt"},
      {good.substr(0, 7), "credstore: credential file is corrupt"},
      {good.substr(0, 5) + '\x02' + good.substr(6), "credstore: credential file is corrupt: unknown envelope version 2"},
      {good.substr(0, 6) + '\x00' + good.substr(7), "credstore: credential file is corrupt: unknown kdf id 0"},
      {good.substr(0, 7) + '\x10' + good.substr(8), "credstore: credential file is corrupt"},
      {good.substr(0, 40) + '\x10' + good.substr(41), "credstore: credential file is corrupt"},
      {good.substr(0, 68), "credstore: credential file is corrupt"},
  };
  for (const auto& tc : cases) {
    auto r = loadWith(tc.bytes);
    ASSERT_FALSE(r) << tc.message;
    EXPECT_EQ(r.error().kind, ErrorKind::CredentialCorrupt);
    EXPECT_EQ(r.error().message, tc.message);
  }
  // 69 bytes with a sound header goes on to decryption.
  auto r = loadWith(good.substr(0, 69));
  // The header passes, and the 16 bytes left after the nonce are read as a tag over an empty
  // record, which does not verify.
  EXPECT_EQ(r.error().kind, ErrorKind::CannotDecrypt);
}

TEST_F(CredStore, MachineIDChanges) {
  Store s = Make(dir_ / "data");
  ASSERT_TRUE(s.Save("pw"));
  // The same Store is used across the change, so the id has to be read again by Load and Save; an
  // id kept from New would still decrypt.
  SetMachineID("ffffffffffffffffffffffffffffffff\n");
  auto r = s.Load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::CannotDecrypt);
  // Save replaces a file it could not have decrypted, so a new password is the way out after the
  // id changes.
  ASSERT_TRUE(s.Save("pw2"));
  EXPECT_EQ(*s.Load(), "pw2");
}

TEST_F(CredStore, NewChecksDirectoryAndMachineID) {
  auto empty = Store::New("", {idFile_});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "credstore: empty directory");

  std::string missing = (dir_ / "nope").string();
  auto noFiles = Store::New((dir_ / "data").string(), {missing, idFile_ + "-2"});
  ASSERT_FALSE(noFiles);
  // With no candidate file present, the error names the first path, not the last one tried.
  EXPECT_EQ(noFiles.error().message, "credstore: open " + missing + ": No such file or directory");

  SetMachineID("\n");
  std::string other = (dir_ / "other-id").string();
  Put(other, "abc\n");
  auto second = Store::New((dir_ / "data").string(), {idFile_, other});
  EXPECT_TRUE(second);  // a file holding only a line end counts as absent
  // Now both files exist but are blank, which gives a different message from files that cannot be
  // opened.
  Put(other, "  \n");
  auto blank = Store::New((dir_ / "data").string(), {idFile_, other});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "credstore: no machine id available");
}

TEST_F(CredStore, SaveCopyForget) {
  Store s = Make(dir_ / "data");
  auto empty = s.Save("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "credstore: empty password");

  ASSERT_TRUE(s.Save("pw"));
  fs::create_directories(dir_ / "moved");
  Store t = Make(dir_ / "moved");
  // The copied bytes open in the second folder because both stores read the same machine id; the
  // key does not depend on the folder.
  ASSERT_TRUE(t.CopyFrom(s.Path()));
  EXPECT_EQ(*t.Load(), "pw");
  auto badSource = t.CopyFrom((dir_ / "none.bin").string());
  ASSERT_FALSE(badSource);
  EXPECT_TRUE(badSource.error().message.starts_with("credstore: read source: "));

  // Forgetting when nothing is stored counts as success, so the call can be repeated.
  EXPECT_TRUE(s.Forget());
  EXPECT_TRUE(s.Forget());
  EXPECT_EQ(s.Load().error().kind, ErrorKind::NoCredential);

  Store gone = Make(dir_ / "no-such-folder");
  auto r = gone.Save("secret-password");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("credstore: create tmp: ")) << r.error().message;
  // The error text may name paths but must not carry the password that was being saved.
  EXPECT_EQ(r.error().message.find("secret-password"), std::string::npos);
  // A failed Save must not have created the missing folder on its way.
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

}  // namespace
}  // namespace velt::credstore
