// The system credential store through QtKeychain: the Secret Service on Linux (Windows uses
// the Credential Manager directly, win32/credential_store_win32.cpp). Every secret lives under
// the service "Voxlark" with the caller's name as its key; QtKeychain's plain-file fallback
// stays off, so a secret never lands in a file.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include "platform/credential_store.h"

namespace voxlark::platform {

namespace {

constexpr const char* SERVICE_NAME = "Voxlark";
// A locked keyring can open an unlock prompt that never finishes: never wait longer than this.
constexpr int JOB_TIMEOUT_MS = 5000;
// The Windows Credential Manager refuses blobs over 2560 bytes; the limit is applied on every
// platform so a key that works here also works there.
constexpr std::size_t MAX_SECRET_BYTES = 2560;

CredentialStore::Status status_of(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound:
      return CredentialStore::Status::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
      return CredentialStore::Status::Unavailable;
    default:
      return CredentialStore::Status::Error;
  }
}

class KeychainCredentialStore : public CredentialStore {
 public:
  Result read(const std::string& name) override {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(SERVICE_NAME));
    Result r = run(job, name);
    if (r.ok()) r.value = job->binaryData().toStdString();
    finish(job, r);
    return r;
  }

  Result write(const std::string& name, const std::string& secret) override {
    if (secret.size() > MAX_SECRET_BYTES) {
      return {Status::Error,
              {},
              "secret for " + name + " is " + std::to_string(secret.size()) +
                  " bytes; the credential store takes at most " + std::to_string(MAX_SECRET_BYTES)};
    }
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(SERVICE_NAME));
    job->setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
    Result r = run(job, name);
    finish(job, r);
    return r;
  }

  Result remove(const std::string& name) override {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(SERVICE_NAME));
    Result r = run(job, name);
    if (r.status == Status::NotFound) r = {};  // nothing stored counts as deleted
    finish(job, r);
    return r;
  }

 private:
  // Starts the job and waits, in a nested event loop, until it finishes or the time-out passes.
  Result run(QKeychain::Job* job, const std::string& name) {
    if (!QCoreApplication::instance()) return {Status::Unavailable, {}, "no Qt application object"};
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
      return {Status::Error, {}, "credential store used outside the main thread"};
    }
    // QtKeychain runs one job at a time: while an earlier job still waits on an unanswered
    // unlock prompt, a new one could only wait behind it.
    if (stuck_job()) {
      return {Status::Unavailable, {}, "credential store is still waiting for an earlier request (locked keyring?)"};
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(name));
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
      finished = true;
      loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(JOB_TIMEOUT_MS);
    job->start();
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(job, nullptr, &loop, nullptr);
    if (!finished) {
      timed_out_ = true;
      return {Status::Unavailable,
              {},
              "credential store did not answer within " + std::to_string(JOB_TIMEOUT_MS / 1000) + " s"};
    }
    Status s = status_of(job->error());
    if (s == Status::Ok) return {};
    return {s, {}, job->errorString().toStdString()};
  }

  // A finished job is deleted now; a job still waiting on the service deletes itself when (if)
  // it ever finishes, and until then later calls fail at once.
  void finish(QKeychain::Job* job, const Result&) {
    if (timed_out_) {
      timed_out_ = false;
      stuck_job() = job;
      job->setAutoDelete(true);
      return;
    }
    delete job;
  }

  // The job that timed out and has not finished yet (shared: QtKeychain's queue is global).
  static QPointer<QKeychain::Job>& stuck_job() {
    static QPointer<QKeychain::Job> job;
    return job;
  }

  bool timed_out_ = false;
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() { return std::make_shared<KeychainCredentialStore>(); }

}  // namespace voxlark::platform
