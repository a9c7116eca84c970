#include "platform/win32/credential_store_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "base/win32/win32_text.h"

namespace voxlark::platform {
namespace win32 {
namespace {

using Status = CredentialStore::Status;
using Result = CredentialStore::Result;

constexpr const wchar_t* SERVICE_PREFIX = L"Voxlark/";
// Earlier Windows builds stored through QtKeychain, which names a credential by the bare key
// and comments it so; such a credential is still read.
constexpr const wchar_t* LEGACY_COMMENT = L"QtKeychain";

Result failure(const std::string& what, DWORD error) {
  const Status status = error == ERROR_NO_SUCH_LOGON_SESSION ? Status::Unavailable : Status::Error;
  return {status, {}, what + ": " + error_text(error)};
}

// Reads the credential `target`; NotFound when there is none (or, with `legacy`, when the
// one there was not written by QtKeychain).
Result read_target(const std::wstring& target, bool legacy) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return {Status::NotFound, {}, "no secret stored under " + narrow(target)};
    return failure("reading " + narrow(target) + " failed", error);
  }
  Result r;
  if (legacy && (!credential->Comment || std::wstring(credential->Comment) != LEGACY_COMMENT)) {
    r = {Status::NotFound, {}, "no secret stored under " + narrow(target)};
  } else {
    r.value.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  }
  CredFree(credential);
  return r;
}

class CredentialManagerStore final : public CredentialStore {
 public:
  Result read(const std::string& name) override {
    Result r = read_target(credential_target(name), false);
    if (r.status == Status::NotFound) {
      Result legacy = read_target(widen(name), true);
      if (legacy.ok()) return legacy;
    }
    return r;
  }

  Result write(const std::string& name, const std::string& secret) override {
    // WORKAROUND: Wine does not enforce the limit (and mingw's header gives 512): checked here.
    if (secret.size() > MAX_CREDENTIAL_BYTES) {
      return {Status::Error,
              {},
              "secret for " + name + " is " + std::to_string(secret.size()) +
                  " bytes; the credential store takes at most " + std::to_string(MAX_CREDENTIAL_BYTES)};
    }
    std::wstring target = credential_target(name);
    std::wstring user = widen(name);
    std::wstring comment = L"Voxlark";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Comment = comment.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    if (!CredWriteW(&credential, 0)) return failure("storing " + name + " failed", GetLastError());
    return {};
  }

  Result remove(const std::string& name) override {
    if (Result r = delete_target(credential_target(name)); !r.ok()) return r;
    if (read_target(widen(name), true).ok()) return delete_target(widen(name));
    return {};
  }

 private:
  // A missing credential counts as deleted.
  static Result delete_target(const std::wstring& target) {
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND) return {};
    return failure("deleting " + narrow(target) + " failed", GetLastError());
  }
};

}  // namespace

std::wstring credential_target(const std::string& name) { return SERVICE_PREFIX + widen(name); }

std::shared_ptr<CredentialStore> make_credential_manager_store() { return std::make_shared<CredentialManagerStore>(); }

}  // namespace win32

std::shared_ptr<CredentialStore> make_system_credential_store() { return win32::make_credential_manager_store(); }

}  // namespace voxlark::platform
