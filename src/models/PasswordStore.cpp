#include "models/PasswordStore.h"

#include <mutex>
#include <QObject>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <future>

namespace tbv {

namespace {

std::mutex s_sharedLock;
std::shared_ptr<PasswordStore> s_shared;

QString jobError(QKeychain::Job *job)
{
    QString text = job->errorString();
    return text.isEmpty() ? QStringLiteral("keychain error %1").arg(int(job->error())) : text;
}

} // namespace

std::shared_ptr<PasswordStore> PasswordStore::shared()
{
    std::lock_guard lock(s_sharedLock);
    if (!s_shared)
        s_shared = std::make_shared<KeychainPasswordStore>();
    return s_shared;
}

void PasswordStore::setShared(std::shared_ptr<PasswordStore> store)
{
    std::lock_guard lock(s_sharedLock);
    s_shared = std::move(store);
}

struct KeychainPasswordStore::Impl {
    int timeoutMs;
    std::mutex lock;
    QThread *thread = nullptr;
    QObject *context = nullptr;   // lives on the thread; jobs are started through it

    QObject *ensureThread()
    {
        std::lock_guard l(lock);
        if (!thread) {
            thread = new QThread;
            thread->setObjectName(QStringLiteral("keychain"));
            context = new QObject;
            context->moveToThread(thread);
            QObject::connect(thread, &QThread::finished, context, &QObject::deleteLater);
            thread->start();
        }
        return context;
    }

    // Runs make() on the keychain thread; make() creates and starts a job whose finished signal
    // fulfils the promise. The wait is bounded: a keychain that never answers gives a failure.
    template <typename Result>
    Result run(std::function<QKeychain::Job *(std::shared_ptr<std::promise<Result>>)> make,
               Result onTimeout)
    {
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        QObject *ctx = ensureThread();
        QMetaObject::invokeMethod(ctx, [make, promise] {
            QKeychain::Job *job = make(promise);
            job->setInsecureFallback(false);
            job->setAutoDelete(true);
            job->start();
        });
        if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
            return onTimeout;
        return future.get();
    }
};

KeychainPasswordStore::KeychainPasswordStore(int timeoutMs) : d(new Impl)
{
    d->timeoutMs = timeoutMs;
}

KeychainPasswordStore::~KeychainPasswordStore()
{
    if (d->thread) {
        d->thread->quit();
        if (d->thread->wait(2000))
            delete d->thread;
        // A thread stuck in the keychain is left behind rather than blocking the exit.
    }
}

PasswordStore::ReadResult KeychainPasswordStore::readPassword(const QString &service,
                                                              const QString &account)
{
    ReadResult timeout{Status::Failed, {}, QStringLiteral("The keychain did not answer.")};
    return d->run<ReadResult>(
        [service, account](std::shared_ptr<std::promise<ReadResult>> promise) {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job *j) {
                auto *rj = static_cast<QKeychain::ReadPasswordJob *>(j);
                ReadResult r;
                if (j->error() == QKeychain::NoError) {
                    r.status = Status::Ok;
                    r.password = QString::fromUtf8(rj->binaryData());
                } else if (j->error() == QKeychain::EntryNotFound) {
                    r.status = Status::NotFound;
                } else {
                    r.error = jobError(j);
                }
                promise->set_value(r);
            });
            return job;
        },
        timeout);
}

QString KeychainPasswordStore::writePassword(const QString &service, const QString &account,
                                             const QString &password)
{
    return d->run<QString>(
        [service, account, password](std::shared_ptr<std::promise<QString>> promise) {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setBinaryData(password.toUtf8());
            QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job *j) {
                promise->set_value(j->error() == QKeychain::NoError ? QString() : jobError(j));
            });
            return job;
        },
        QStringLiteral("The keychain did not answer."));
}

QString KeychainPasswordStore::deletePassword(const QString &service, const QString &account)
{
    return d->run<QString>(
        [service, account](std::shared_ptr<std::promise<QString>> promise) {
            auto *job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job *j) {
                bool ok = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
                promise->set_value(ok ? QString() : jobError(j));
            });
            return job;
        },
        QStringLiteral("The keychain did not answer."));
}

} // namespace tbv
