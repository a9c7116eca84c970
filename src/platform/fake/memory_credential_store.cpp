/*
 * Keeps secrets in a map and logs the calls made through the store interface. One mutex guards the
 * entries, the log and the availability switch, so tests can inspect the store while other threads
 * use it. The direct accessors bypass both the switch and the log.
 */
#include "platform/fake/memory_credential_store.h"

namespace voxlark::platform {

namespace {
CredentialStore::Result unavailable() {
  return {CredentialStore::Status::Unavailable, {}, "credential store is not reachable (simulated)"};
}
}  // namespace

CredentialStore::Result MemoryCredentialStore::read(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Logged before the availability check, so failed attempts count too.
  calls_.push_back({Op::Read, name});
  if (!available_) return unavailable();
  auto it = entries_.find(name);
  if (it == entries_.end()) return {Status::NotFound, {}, "no secret stored under " + name};
  return {Status::Ok, it->second, {}};
}

CredentialStore::Result MemoryCredentialStore::write(const std::string& name, const std::string& secret) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::Write, name});
  if (!available_) return unavailable();
  entries_[name] = secret;
  return {};
}

CredentialStore::Result MemoryCredentialStore::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::Remove, name});
  if (!available_) return unavailable();
  // Removing a name that is not stored gives the same result as removing one that is.
  entries_.erase(name);
  return {};
}

void MemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

bool MemoryCredentialStore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void MemoryCredentialStore::put(const std::string& name, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // Works while the store is unavailable, so a test can prepare entries at any time.
  entries_[name] = secret;
}

std::optional<std::string> MemoryCredentialStore::value(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, which the caller can go through without holding the lock.
  return entries_;
}

std::vector<MemoryCredentialStore::Call> MemoryCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t MemoryCredentialStore::count(Op op, const std::optional<std::string>& name) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : calls_) {
    // Without a name every call of that kind counts: after two reads of "a" and one of "b", Read
    // gives 3, and Read with "a" gives 2.
    if (c.op == op && (!name || c.name == *name)) ++n;
  }
  return n;
}

void MemoryCredentialStore::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace voxlark::platform
