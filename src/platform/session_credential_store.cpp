// The process's memory of the secrets it gave the credential store: every store instance of
// the process that shares the wrapper sees a key typed in this run, even while the system
// service cannot be reached (a desktop without a keyring, a keyring not unlocked yet).
#include <map>
#include <mutex>
#include <utility>

#include "platform/credential_store.h"

namespace voxlark::platform {
namespace {

class SessionCredentialStore : public CredentialStore {
 public:
  explicit SessionCredentialStore(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}

  Result read(const std::string& name) override {
    if (auto known = remembered(name)) {
      // A secret this process gave but the service did not take is offered to it again, so
      // it is kept once the service answers.
      if (!known->persisted && !known->value.empty()) _retry(name, known->value);
      if (known->value.empty()) return {Status::NotFound, {}, "deleted in this session"};
      return {Status::Ok, known->value, {}};
    }
    return inner_->read(name);
  }

  Result write(const std::string& name, const std::string& secret) override {
    Result r = inner_->write(name, secret);
    _remember(name, secret, r.ok());
    return r;
  }

  Result remove(const std::string& name) override {
    Result r = inner_->remove(name);
    _remember(name, {}, r.ok());
    return r;
  }

  std::optional<Remembered> remembered(const std::string& name) const override {
    std::lock_guard lock(mutex_);
    auto it = memory_.find(name);
    if (it == memory_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void _remember(const std::string& name, const std::string& value, bool persisted) {
    std::lock_guard lock(mutex_);
    memory_[name] = {value, persisted};
  }

  void _retry(const std::string& name, const std::string& value) {
    if (inner_->write(name, value).ok()) _remember(name, value, true);
  }

  std::shared_ptr<CredentialStore> inner_;
  mutable std::mutex mutex_;
  std::map<std::string, Remembered> memory_;
};

}  // namespace

std::shared_ptr<CredentialStore> remember_in_process(std::shared_ptr<CredentialStore> inner) {
  return std::make_shared<SessionCredentialStore>(std::move(inner));
}

}  // namespace voxlark::platform
