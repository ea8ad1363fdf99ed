// The keychain module (see KeychainModule.h): QtKeychain's jobs behind one C entry point.
#include "models/KeychainModule.h"

#include <QAtomicInt>
#include <QFile>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <qt6keychain/keychain.h>

#include <sys/stat.h>

using namespace tbv::keychain;

namespace {

QString jobError(QKeychain::Job *job)
{
    // Falls back to the numeric code, so a failed job never reports an empty reason.
    QString text = job->errorString();
    return text.isEmpty() ? QStringLiteral("keychain error %1").arg(int(job->error())) : text;
}

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// The session bus as the desktop announces it, or the per-user bus of a systemd session (which the
// D-Bus libraries find without the variable); empty when there is none. Nothing is started.
QString sessionBusAddress()
{
    const QString announced = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!announced.isEmpty())
        return announced;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    // The path is only inspected: it must exist and be a socket. A missing or ordinary file counts
    // as no bus.
    const QByteArray socket = QFile::encodeName(runtime + QStringLiteral("/bus"));
    struct stat st {};
    if (::stat(socket.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return QStringLiteral("unix:path=") + QFile::decodeName(socket);
}

} // namespace

// Opens a connection of its own, asks which names are running and then, if needed, which could be
// started, and closes it again. An empty result means the Secret Service can be had.
extern "C" Q_DECL_EXPORT QString tbvKeychainUnavailable()
{
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return QStringLiteral("there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    // QtDBus keeps connections by name for the whole process, so each check takes a fresh number;
    // two checks at once would otherwise share one connection and close it under each other.
    static QAtomicInt serial;
    const QString name = QStringLiteral("tbv-keychain-check-%1").arg(serial.fetchAndAddRelaxed(1));
    QString reason;
    {
        // The inner block ends the life of this object before disconnectFromBus, because the
        // connection stays open while a QDBusConnection still refers to it.
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        // One question to the bus: a list of names, or the reason it gave none.
        auto names = [&](const char *method, QStringList *out) {
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                               QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
            // Waits at most three seconds for each question, so the two questions together take at
            // most about six.
            const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                reason = QStringLiteral("the D-Bus session bus did not answer (%1)").arg(reply.errorMessage());
                return false;
            }
            *out = reply.arguments().value(0).toStringList();
            return true;
        };
        QStringList running, startable;
        // The order matters. When names fails it has already set reason and returned false, which
        // ends the condition without reaching the last assignment. The second question is asked
        // only when the service is not running.
        if (!bus.isConnected())
            reason = QStringLiteral("the D-Bus session bus cannot be reached (%1)").arg(bus.lastError().message());
        else if (names("ListNames", &running) && !running.contains(kSecretService)
                 && names("ListActivatableNames", &startable) && !startable.contains(kSecretService))
            reason = QStringLiteral("no program offers the Secret Service (%1) on the D-Bus session bus").arg(kSecretService);
    }
    QDBusConnection::disconnectFromBus(name);
    return reason;
}

// Makes the job for the operation, connects its end and starts it; the result comes later through
// done. data is used by Write alone.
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
    // Connected before start so that the end cannot be missed. operation and done are captured by
    // value because this function has returned by the time the job finishes.
    QObject::connect(job, &QKeychain::Job::finished, [operation, done](QKeychain::Job *j) {
        Answer answer;
        if (j->error() == QKeychain::NoError) {
            answer.outcome = Outcome::Ok;
            if (operation == Operation::Read)
                answer.data = static_cast<QKeychain::ReadPasswordJob *>(j)->binaryData();
        } else {
            // A missing entry is kept apart from a failure, so the caller can tell that no
            // password is stored from a keychain that did not work.
            answer.outcome = j->error() == QKeychain::EntryNotFound ? Outcome::NotFound : Outcome::Failed;
            answer.error = jobError(j);
        }
        done(answer);
    });
    // Never the plain-text fallback: without a keychain, reads and writes fail.
    job->setInsecureFallback(false);
    // The job deletes itself after it has finished, so nobody here owns it; the answer therefore
    // carries copies of the data and error text.
    job->setAutoDelete(true);
    job->start();
}
