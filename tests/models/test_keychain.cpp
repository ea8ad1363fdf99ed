// The desktop keychain behind the password store, on a private session bus with its own unlocked
// keyring (see run-with-keyring), and whether one answers at all.
#include "models/PasswordStore.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thread>

using namespace tbv;

TEST(Keychain, PasswordRoundTrip)
{
    KeychainPasswordStore store(10000);
    const QString service = QStringLiteral("imap.example.org");
    const QString user = QStringLiteral("me@example.org");
    EXPECT_EQ(store.readPassword(service, user).status, PasswordStore::Status::NotFound);

    ASSERT_EQ(store.writePassword(service, user, QStringLiteral("pä55 wörd")), QString());
    auto r = store.readPassword(service, user);
    ASSERT_EQ(r.status, PasswordStore::Status::Ok) << qPrintable(r.error);
    EXPECT_EQ(r.password, QStringLiteral("pä55 wörd"));

    // Replacing keeps one item; another user at the same server is another item.
    ASSERT_EQ(store.writePassword(service, user, QStringLiteral("second")), QString());
    EXPECT_EQ(store.readPassword(service, user).password, QStringLiteral("second"));
    EXPECT_EQ(store.readPassword(service, QStringLiteral("other")).status, PasswordStore::Status::NotFound);

    // Any thread may ask.
    QString fromWorker;
    std::thread t([&] { fromWorker = store.readPassword(service, user).password; });
    t.join();
    EXPECT_EQ(fromWorker, QStringLiteral("second"));

    ASSERT_EQ(store.deletePassword(service, user), QString());
    EXPECT_EQ(store.readPassword(service, user).status, PasswordStore::Status::NotFound);
}

namespace {

// A private session bus of its own (no service can be started on it), stopped with the object.
class PrivateBus
{
public:
    PrivateBus()
    {
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                                    "</busconfig>\n")
                         .arg(m_dir.path())
                         .toUtf8());
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
    }
    const QString &address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// Sets an environment variable (or unsets it, given a null string) for the scope.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QString &value) : m_name(name), m_old(qgetenv(name)), m_was(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    ~ScopedVariable()
    {
        if (m_was)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_was;
};

} // namespace

// Whether a keychain answers is told before anything is stored: the keyring of run-with-keyring
// does; no session bus, a bus that cannot be reached, and a bus on which no program offers the
// Secret Service do not, each with its reason; a program owning the service's name on a bus does.
TEST(Keychain, TellsWhetherAKeychainAnswers)
{
    KeychainPasswordStore store(10000);
    EXPECT_EQ(store.unavailableReason(), QString()) << "the keyring of this session";

    QTemporaryDir runtime;
    {
        const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", QString());
        const ScopedVariable dir("XDG_RUNTIME_DIR", runtime.path());
        EXPECT_TRUE(store.unavailableReason().contains(QStringLiteral("no D-Bus session bus"))) << qPrintable(store.unavailableReason());
    }
    {
        const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=%1/gone").arg(runtime.path()));
        EXPECT_TRUE(store.unavailableReason().contains(QStringLiteral("cannot be reached"))) << qPrintable(store.unavailableReason());
    }
    PrivateBus privateBus;
    ASSERT_FALSE(privateBus.address().isEmpty()) << "dbus-daemon did not start";
    const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", privateBus.address());
    EXPECT_TRUE(store.unavailableReason().contains(QStringLiteral("Secret Service"))) << qPrintable(store.unavailableReason());

    QDBusConnection owner = QDBusConnection::connectToBus(privateBus.address(), QStringLiteral("secrets-owner"));
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.secrets")));
    EXPECT_EQ(store.unavailableReason(), QString());
    owner.unregisterService(QStringLiteral("org.freedesktop.secrets"));
    QDBusConnection::disconnectFromBus(QStringLiteral("secrets-owner"));
}
