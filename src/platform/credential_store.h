// The operating system's credential store (Secret Service on Linux, Credential Manager on
// Windows), holding one secret per name.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace voxlark::platform {

class CredentialStore {
 public:
  enum class Status { Ok, NotFound, Unavailable, Error };
  struct Result {
    Status status = Status::Ok;
    std::string value;  // the secret, for a successful read
    std::string error;  // readable reason when status is not Ok
    bool ok() const { return status == Status::Ok; }
  };

  virtual ~CredentialStore() = default;
  // Reads the secret stored under `name`.
  virtual Result read(const std::string& name) = 0;
  // Stores `secret` under `name`, replacing any earlier one.
  virtual Result write(const std::string& name, const std::string& secret) = 0;
  // Deletes the secret under `name`; a missing one counts as deleted.
  virtual Result remove(const std::string& name) = 0;

  // What this process last handed the store under `name`, known without asking the service.
  struct Remembered {
    std::string value;       // empty: deleted
    bool persisted = false;  // the service took it
  };
  // Only stores that keep the secrets given in this process answer; the default knows nothing.
  virtual std::optional<Remembered> remembered(const std::string& /*name*/) const { return std::nullopt; }
};

// Wraps `inner` so that every secret written or deleted in this process is also kept in
// memory: reads of such a name answer from memory, so a key given while the service cannot
// be reached still works until the process ends (it is never written anywhere else).
std::shared_ptr<CredentialStore> remember_in_process(std::shared_ptr<CredentialStore> inner);

// The store of this platform; every call waits a bounded time for the system service.
std::shared_ptr<CredentialStore> make_system_credential_store();

// The store that ConfigManager instances use unless they are given one (tests replace it):
// the system store, remembering what this process gave it (remember_in_process).
std::shared_ptr<CredentialStore> default_credential_store();
void set_default_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace voxlark::platform
