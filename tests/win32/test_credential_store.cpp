// The Credential Manager as the credential store: generic credentials of this user named as
// on Linux, the 2560-byte limit, and credentials of earlier builds still read.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "platform/win32/credential_store_win32.h"

namespace voxlark::platform::win32 {
namespace {

using Status = CredentialStore::Status;

// Runs the store from make_credential_manager_store() against the real Credential Manager of the
// current user, so whatever a test leaves behind would be seen by the next one. Most checks go
// through the store alone. Where the stored form matters, the tests call the Win32 credential
// functions directly, either to plant a credential the store did not write or to look at one it
// did. TearDown clears the names used, whichever test ran.
class CredentialStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Removing a name that holds nothing succeeds, so the whole list can be cleared after each
    // test.
    for (const char* name : {"test.api_keys.openai", "test.api_keys.日本語キー", "test.legacy"}) store_->remove(name);
    // The store leaves this credential alone, so it has to be deleted directly.
    CredDeleteW(L"test.foreign", CRED_TYPE_GENERIC, 0);
  }

  static void write_raw(const std::wstring& target, const std::wstring& comment, const std::string& secret) {
    // CREDENTIALW takes non-const string pointers, hence the copies, which must live until
    // CredWriteW returns.
    std::wstring t = target, c = comment;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = t.data();
    credential.Comment = c.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  }

  std::shared_ptr<CredentialStore> store_ = make_credential_manager_store();
};

TEST_F(CredentialStoreTest, WrittenReadOverwrittenDeleted) {
  for (const std::string name : {"test.api_keys.openai", "test.api_keys.日本語キー"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store_->read(name).status, Status::NotFound);
    ASSERT_TRUE(store_->write(name, "sk-first").ok());
    EXPECT_EQ(store_->read(name).value, "sk-first");
    ASSERT_TRUE(store_->write(name, "sk-second 秘密").ok());
    EXPECT_EQ(store_->read(name).value, "sk-second 秘密");
    ASSERT_TRUE(store_->remove(name).ok());
    EXPECT_EQ(store_->read(name).status, Status::NotFound);
    EXPECT_TRUE(store_->remove(name).ok()) << "nothing stored counts as deleted";
  }
}

TEST_F(CredentialStoreTest, TheCredentialIsNamedByServiceAndName) {
  ASSERT_TRUE(store_->write("test.api_keys.openai", "sk-named").ok());
  EXPECT_EQ(credential_target("test.api_keys.openai"), L"Voxlark/test.api_keys.openai");
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(L"Voxlark/test.api_keys.openai", CRED_TYPE_GENERIC, 0, &credential));
  // The blob has no terminating null, so its length must come from CredentialBlobSize.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
            "sk-named");
  CredFree(credential);
}

TEST_F(CredentialStoreTest, SecretsUpTo2560BytesAreTaken) {
  EXPECT_TRUE(store_->write("test.api_keys.openai", std::string(2560, 'k')).ok());
  EXPECT_EQ(store_->read("test.api_keys.openai").value.size(), 2560u);
  // One byte over the limit: the write fails with the limit named in its message, and the
  // 2560-byte secret written before is still there afterwards.
  const auto refused = store_->write("test.api_keys.openai", std::string(2561, 'k'));
  EXPECT_EQ(refused.status, Status::Error);
  EXPECT_NE(refused.error.find("2560"), std::string::npos) << refused.error;
  EXPECT_EQ(store_->read("test.api_keys.openai").value.size(), 2560u) << "the stored secret stays";
}

TEST_F(CredentialStoreTest, ACredentialOfAnEarlierBuildIsReadAndDeleted) {
  // The target has no "Voxlark/" prefix, so the store must also look under the bare name. The
  // comment differs from the one in the next test, where a bare name is not accepted.
  write_raw(L"test.legacy", L"QtKeychain", "sk-legacy");
  EXPECT_EQ(store_->read("test.legacy").value, "sk-legacy");
  ASSERT_TRUE(store_->remove("test.legacy").ok());
  EXPECT_EQ(store_->read("test.legacy").status, Status::NotFound);
}

TEST_F(CredentialStoreTest, AnotherProgramsCredentialOfTheSameNameIsNotOurs) {
  write_raw(L"test.foreign", L"some other program", "not ours");
  EXPECT_EQ(store_->read("test.foreign").status, Status::NotFound);
  EXPECT_TRUE(store_->remove("test.foreign").ok());
  PCREDENTIALW credential = nullptr;
  // Read directly, because the store reports NotFound whether or not the credential survived.
  ASSERT_TRUE(CredReadW(L"test.foreign", CRED_TYPE_GENERIC, 0, &credential)) << "left alone";
  CredFree(credential);
}

}  // namespace
}  // namespace voxlark::platform::win32
