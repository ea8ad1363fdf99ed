// New-mail notices and the unread count on a private session bus, with a notification service and
// a launcher listening on it as the desktop would.
#include "core/ModelNotifications.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/DesktopNotifier.h"
#include "shell/DockIconManager.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tbv;
using namespace tbv::shell;

// The desktop's side: a notification service and a launcher that reads count updates.
class DesktopPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Keeps only the parts of a notice that the tests compare; Notify drops its other arguments.
    struct Notice {
        QString summary, body;
        QStringList actions;
    };
    // Grows in order of arrival and is never trimmed, so the notice with id n sits at index n - 1.
    QList<Notice> notices;
    QList<QVariantMap> launcherUpdates;

public slots:
    // The id is the list's size after appending: the first notice gets 1, the second 2. The tests
    // rely on this when they pass literal ids to click().
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        notices << Notice{summary, body, actions};
        return uint(notices.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    void CloseNotification(uint) {}
    // Updates are appended, so last() is the launcher's newest state and earlier entries are its
    // history.
    void launcherUpdate(const QString &, const QVariantMap &properties) { launcherUpdates << properties; }
};

namespace {

// One bus daemon serves the whole suite, while each test opens its own peer connection to it.
QProcess *s_bus = nullptr;

class Notifications : public ::testing::Test {
protected:
    // The daemon stays in the foreground, so terminate() reaches the bus itself, and it prints its
    // address on standard output, where readLine() picks it up. The address goes into the
    // environment before a test body runs, because Qt's session bus connection looks there when it
    // is first opened.
    static void SetUpTestSuite()
    {
        s_bus = new QProcess;
        s_bus->start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(s_bus->waitForStarted(5000));
        ASSERT_TRUE(s_bus->waitForReadyRead(5000));
        const QByteArray address = s_bus->readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    static void TearDownTestSuite()
    {
        s_bus->terminate();
        s_bus->waitForFinished(2000);
        delete s_bus;
    }
    void SetUp() override
    {
        // A named connection of its own keeps the peer apart from the code under test, so notices
        // and signals really cross the bus.
        peerBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("peer")));
        ASSERT_TRUE(peerBus->isConnected());
        // Empty service and path accept the signal from whichever sender and object emit it;
        // interface and member alone select it. The slot's signature must match launcherUpdate
        // exactly, since it is looked up by text at run time.
        peerBus->connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                         QStringLiteral("Update"), &peer, SLOT(launcherUpdate(QString, QVariantMap)));
    }
    // Dropping the name "peer" lets the next SetUp open a fresh connection; connectToBus would
    // otherwise hand back the one already open under that name.
    void TearDown() override
    {
        peerBus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        peerBus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    }
    // Called only by tests that need a notification service. The object is exported before the
    // name is claimed, so a caller that sees the name also finds the object behind it.
    void offerService()
    {
        ASSERT_TRUE(peerBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &peer,
                                            QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(peerBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    // Plays the user's click on a notice. The id must go out as an unsigned integer and the key
    // must be "default", the action the notice offered. It returns without waiting for the signal
    // to be handled, so callers pump the event loop afterwards.
    void click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        peerBus->send(signal);
    }

    QTemporaryDir dir;
    // Initialised from dir, so it must stay declared after it.
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    DesktopPeer peer;
    std::unique_ptr<QDBusConnection> peerBus;
};

TEST_F(Notifications, NoticeBodyIsEscapedAndAClickSelectsTheUnifiedInbox)
{
    offerService();
    AppDelegate delegate(defaults, AppDelegate::Options{false, 30000, nullptr});
    delegate.start();
    DesktopNotifier notifier;
    delegate.setNotifier(&notifier);
    int selections = 0;
    delegate.setSelectUnifiedInbox([&] { ++selections; });

    delegate.postNewMessageNotification({{"title", "New mail"},
                                         {"", "From <b>Eve</b> & co"},
                                         {"clickContext", QVariantMap{{"messageID", 42}}}});
    ASSERT_TRUE(test::pumpUntil([&] { return peer.notices.size() == 1; }));
    EXPECT_EQ(peer.notices[0].summary, "New mail");
    // The markup arrives as text: "<b>" becomes "&lt;b&gt;" and "&" becomes "&amp;", so a sender's
    // name cannot style the notice.
    EXPECT_EQ(peer.notices[0].body, " From &lt;b&gt;Eve&lt;/b&gt; &amp; co\n");
    EXPECT_TRUE(peer.notices[0].actions.contains("default"));
    test::pumpFor(std::chrono::milliseconds(100)); // the id comes back
    click(1);
    ASSERT_TRUE(test::pumpUntil([&] { return selections == 1; }));

    // A context that is neither a number nor a dictionary selects nothing; several messages carry none.
    delegate.postNewMessageNotification({{"title", "x"}, {"clickContext", "text"}});
    delegate.postNewMessageNotification({{"title", "y"}});
    ASSERT_TRUE(test::pumpUntil([&] { return peer.notices.size() == 3; }));
    test::pumpFor(std::chrono::milliseconds(100));
    click(2);
    click(3);
    // There is no event to wait for when nothing should happen, so a fixed time is given for a
    // wrong selection to show up.
    test::pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(DesktopNotifier::titleOfNotice({}), QString());
}

// A messages.db reduced to what the count reads.
void execute(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

TEST_F(Notifications, ThreeDeliveriesGiveLauncherCountThreeWithRecountsCoalesced)
{
    const QString path = dir.filePath(QStringLiteral("messages.db"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // Neither starting message counts: one is in the inbox with flags 1, the other has flags 0 but
    // lies in the second mailbox. The first insert below therefore gives 1, not 2 or 3.
    execute(db, "create table mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT, flags INTEGER);"
                "create table messages (ROWID INTEGER PRIMARY KEY, remote_id INTEGER, mailbox_id INTEGER, flags INTEGER);"
                "insert into mailboxes values (1, 'imap://a@x/INBOX', 2147483648), (2, 'imap://a@x/Other', 0);"
                "insert into messages (remote_id, mailbox_id, flags) values (1, 1, 1), (2, 2, 0);");

    DockIconManager dock(defaults, [path] { return DockIconManager::countUnreadInboxMessages(path); });
    for (int i = 0; i < 3; ++i) {
        execute(db, "insert into messages (remote_id, mailbox_id, flags) values (10, 1, 0)");
        NotificationCenter::defaultCenter().post(QLatin1String(kMessagesChangedNotification));
        // Waiting for each count before the next insert makes the steps 1, 2, 3 visible one by
        // one. The three rows share remote_id 10, so the count goes by rows, not by distinct
        // remote ids.
        ASSERT_TRUE(test::pumpUntil([&] { return dock.count() == unsigned(i + 1); }));
    }
    // The launcher hears of the count over the bus, later than dock.count() changes, so it needs a
    // wait of its own. The isEmpty() test must come first, as last() needs a non-empty list.
    ASSERT_TRUE(test::pumpUntil([&] {
        return !peer.launcherUpdates.isEmpty() && peer.launcherUpdates.last().value("count").toLongLong() == 3;
    }));
    EXPECT_TRUE(peer.launcherUpdates.last().value("count-visible").toBool());

    // A burst of changes costs one or two recounts, not one each.
    const int before = dock.recounts();
    for (int i = 0; i < 1000; ++i)
        NotificationCenter::defaultCenter().post(QLatin1String(kMessagesChangedNotification));
    // Leaves time for a delayed recount to run, so that it is included in the difference below.
    test::pumpFor(std::chrono::milliseconds(1500));
    EXPECT_LE(dock.recounts() - before, 2);
    EXPECT_EQ(dock.count(), 3u);

    // A writer holding the store (a sync's transaction) makes a recount fail: the badge keeps its
    // count rather than dropping to nothing, and the next change after the commit counts again.
    execute(db, "begin exclusive");
    execute(db, "insert into messages (remote_id, mailbox_id, flags) values (11, 1, 0)");
    // recounts() also rises for an attempt that fails, which is how the wait below knows the
    // locked store was tried.
    const int busy = dock.recounts();
    NotificationCenter::defaultCenter().post(QLatin1String(kMessagesChangedNotification));
    ASSERT_TRUE(test::pumpUntil([&] { return dock.recounts() > busy; }));
    test::pumpFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(dock.count(), 3u);
    execute(db, "commit");
    // The commit itself announces nothing; this post is what leads to the recount that finds the
    // fourth unread row.
    NotificationCenter::defaultCenter().post(QLatin1String(kMessagesChangedNotification));
    EXPECT_TRUE(test::pumpUntil([&] { return dock.count() == 4u; }));
    sqlite3_close(db);
}

} // namespace

#include "test_notifications.moc"
