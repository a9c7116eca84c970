// An in-memory credential store for unit tests. It can be switched to "unavailable" to act
// like a machine without a reachable Secret Service, and it records every call it gets.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace voxlark::platform {

class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Op { Read, Write, Remove };
  struct Call {
    Op op;
    std::string name;
  };

  Result read(const std::string& name) override;
  Result write(const std::string& name, const std::string& secret) override;
  Result remove(const std::string& name) override;

  // While unavailable every call fails with Status::Unavailable and changes nothing.
  void set_available(bool available);
  bool available() const;

  // Direct access for tests; none of these is recorded as a call.
  void put(const std::string& name, const std::string& secret);
  std::optional<std::string> value(const std::string& name) const;
  std::map<std::string, std::string> entries() const;

  // Calls received so far, in order (also those made while unavailable).
  std::vector<Call> calls() const;
  // Number of calls of one kind (optionally for one name).
  std::size_t count(Op op, const std::optional<std::string>& name = std::nullopt) const;
  void clear_calls();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::vector<Call> calls_;
  bool available_ = true;
};

}  // namespace voxlark::platform
