/*
 * Gives the process one shared password store and implements it over the desktop keychain, whose
 * code sits in a module loaded at run time. A read, write or delete goes through Impl::run(),
 * which looks up the module's start function, posts the job to a private thread and blocks the
 * caller on a future until the answer or the timeout comes. That thread starts with the first job
 * and is stopped in the destructor. The module's answer then becomes a ReadResult or an error
 * text, empty for success.
 */
#include "models/PasswordStore.h"

#include "models/KeychainModule.h"
#include "platform/ProcessObjects.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QObject>
#include <QThread>

#include <future>
#include <mutex>

namespace tbv {

namespace {

// Guards the pointer s_shared only; calls on the store itself run without it.
std::mutex s_sharedLock;
std::shared_ptr<PasswordStore> s_shared;

const QString kNoAnswer = QStringLiteral("The keychain did not answer.");

struct KeychainModule {
    keychain::StartJob start = nullptr;
    keychain::Unavailable unavailable = nullptr;
};

// The keychain module: beside the program, else where the build put it. Loaded once; empty (with
// why) when it cannot be.
KeychainModule loadKeychainModule(QString *problem)
{
    static std::mutex lock;
    static KeychainModule loaded;
    static QString why;
    std::lock_guard l(lock);
    // Either outcome is final for the process: a loaded module or a recorded reason ends later
    // calls here, so a failed load is not tried again. After a success why is empty, and problem
    // is cleared with it.
    if (loaded.start || !why.isEmpty()) {
        *problem = why;
        return loaded;
    }
    QStringList candidates;
    // applicationDirPath() needs an application object, so without one only the build path is
    // tried.
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(TBV_KEYCHAIN_MODULE_NAME));
    candidates << QStringLiteral(TBV_KEYCHAIN_MODULE);
    for (const QString &path : candidates) {
        if (!QFile::exists(path))
            continue;
        // The QLibrary destructor does not unload the library, so the resolved pointers stay valid
        // after this object is gone.
        QLibrary module(path);
        loaded.start = reinterpret_cast<keychain::StartJob>(module.resolve(keychain::kStartJobSymbol));
        loaded.unavailable = reinterpret_cast<keychain::Unavailable>(module.resolve(keychain::kUnavailableSymbol));
        if (loaded.start && loaded.unavailable) {
            why.clear();
            return loaded;
        }
        // Drops a half-resolved pair: a start left set would make the next call take the module as
        // loaded. The loop goes on to the next path, and the reason kept is that of the last file
        // that failed.
        loaded = {};
        why = QStringLiteral("The keychain module %1 could not be loaded: %2").arg(path, module.errorString());
    }
    if (why.isEmpty())
        why = QStringLiteral("The keychain module (%1) is missing.").arg(candidates.join(QStringLiteral(", ")));
    *problem = why;
    return loaded;
}

} // namespace

std::shared_ptr<PasswordStore> PasswordStore::shared()
{
    std::lock_guard lock(s_sharedLock);
    if (!s_shared) {
        s_shared = std::make_shared<KeychainPasswordStore>();
        // The clean-up calls setShared(nullptr), which takes s_sharedLock itself, so it can only
        // run once this lock is released.
        ProcessObjects::own(&s_shared, [] { setShared(nullptr); });
    }
    return s_shared;
}

void PasswordStore::setShared(std::shared_ptr<PasswordStore> store)
{
    if (store)
        ProcessObjects::own(&s_shared, [] { setShared(nullptr); });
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
            // The context belongs to the thread and is deleted there; Qt still carries out
            // deferred deletes after the event loop has stopped.
            QObject::connect(thread, &QThread::finished, context, &QObject::deleteLater);
            thread->start();
        }
        return context;
    }

    // Runs one job on the keychain thread. The wait is bounded: a keychain that never answers gives
    // a failure.
    keychain::Answer run(keychain::Operation operation, const QString &service, const QString &account,
                         const QByteArray &data = {})
    {
        keychain::Answer failed;
        const keychain::StartJob start = loadKeychainModule(&failed.error).start;
        if (!start)
            return failed;
        // Shared with the callback, so that an answer arriving after the timeout still has a
        // promise to set once run() has returned.
        auto promise = std::make_shared<std::promise<keychain::Answer>>();
        auto future = promise->get_future();
        QObject *ctx = ensureThread();
        QMetaObject::invokeMethod(ctx, [start, operation, service, account, data, promise] {
            start(operation, service, account, data, [promise](const keychain::Answer &a) { promise->set_value(a); });
        });
        // The time a job waits for the thread counts too. Giving up does not cancel the job: a
        // write reported as unanswered may still take place.
        if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
            failed.error = kNoAnswer;
            return failed;
        }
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
    const keychain::Answer a = d->run(keychain::Operation::Read, service, account);
    switch (a.outcome) {
    case keychain::Outcome::Ok: return {Status::Ok, QString::fromUtf8(a.data), {}};
    case keychain::Outcome::NotFound: return {Status::NotFound, {}, {}};
    default: return {Status::Failed, {}, a.error};
    }
}

QString KeychainPasswordStore::writePassword(const QString &service, const QString &account,
                                             const QString &password)
{
    const keychain::Answer a = d->run(keychain::Operation::Write, service, account, password.toUtf8());
    return a.outcome == keychain::Outcome::Ok ? QString() : a.error;
}

QString KeychainPasswordStore::unavailableReason()
{
    QString problem;
    // The module is loaded once, but its function is called each time, so the reason can change
    // while the program runs.
    const KeychainModule module = loadKeychainModule(&problem);
    return module.unavailable ? module.unavailable() : problem;
}

QString KeychainPasswordStore::deletePassword(const QString &service, const QString &account)
{
    const keychain::Answer a = d->run(keychain::Operation::Delete, service, account);
    return a.outcome == keychain::Outcome::Failed ? a.error : QString(); // gone already is gone
}

} // namespace tbv
