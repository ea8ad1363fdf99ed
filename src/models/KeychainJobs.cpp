// The keychain module (see KeychainModule.h): QtKeychain's jobs behind one C entry point.
#include "models/KeychainModule.h"

#include <QObject>
#include <qt6keychain/keychain.h>

using namespace tbv::keychain;

namespace {

QString jobError(QKeychain::Job *job)
{
    QString text = job->errorString();
    return text.isEmpty() ? QStringLiteral("keychain error %1").arg(int(job->error())) : text;
}

} // namespace

extern "C" Q_DECL_EXPORT void tbvKeychainStartJob(Operation operation, const QString &service, const QString &account,
                                                  const QByteArray &data, std::function<void(const Answer &)> done)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case Operation::Read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
    case Operation::Write: {
        auto *write = new QKeychain::WritePasswordJob(service);
        write->setBinaryData(data);
        job = write;
        break;
    }
    case Operation::Delete:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, [operation, done](QKeychain::Job *j) {
        Answer answer;
        if (j->error() == QKeychain::NoError) {
            answer.outcome = Outcome::Ok;
            if (operation == Operation::Read)
                answer.data = static_cast<QKeychain::ReadPasswordJob *>(j)->binaryData();
        } else {
            answer.outcome = j->error() == QKeychain::EntryNotFound ? Outcome::NotFound : Outcome::Failed;
            answer.error = jobError(j);
        }
        done(answer);
    });
    // Never the plain-text fallback: without a keychain, reads and writes fail.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->start();
}
