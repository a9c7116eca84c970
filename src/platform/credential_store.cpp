/*
 * Holds the process-wide credential store, created on first request unless one was set before.
 */
#include "platform/credential_store.h"

#include <mutex>
#include <utility>

namespace voxlark::platform {
namespace {

std::mutex& default_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<CredentialStore>& default_slot() {
  static std::shared_ptr<CredentialStore> store;
  return store;
}

}  // namespace

std::shared_ptr<CredentialStore> default_credential_store() {
  std::lock_guard lock(default_mutex());
  auto& slot = default_slot();
  // Creating it under the lock gives concurrent first callers the same store; after a null was
  // set, the next call builds the system store again.
  if (!slot) slot = remember_in_process(make_system_credential_store());
  return slot;
}

void set_default_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(default_mutex());
  default_slot() = std::move(store);
}

}  // namespace voxlark::platform
