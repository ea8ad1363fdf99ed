// The address collector on the test dovecot: messages whose text is cached are scanned at once, the
// others fetched through the account's session, a few at a time and behind a message the user opens;
// the window's duplicate rules, search, save and cancel.
#include "views/MainWindowPeerSupport.h"

#include "core/SessionCommands.h"
#include "views/addresses/AddressCollector.h"
#include "views/addresses/AddressFetcher.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include "support/TestPaths.h"

namespace {
using namespace peerwindow;

// Threads of this process now.
int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

QByteArray message(int n)
{
    return QStringLiteral("From: Writer %1 <W%1@Example.org>\r\nTo: tbvtest@localhost\r\nCc: team@example.net\r\n"
                          "Subject: Collect %1\r\nMessage-ID: <collect-%1@example.org>\r\n"
                          "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\n\r\n"
                          "Ask Helper.%1@Support.example.com, or write to w%1@example.org.\r\n")
        .arg(n)
        .toUtf8();
}

// The account as the application keeps it (records, model, sessions), with `count` messages in its
// Inbox, synchronised and none of their texts cached.
class AddressCollectorPeersTest : public MainWindowActionsPeersTest {
protected:
    static constexpr int kCount = 200;

    // Without the pipeline, which would fetch every text into the cache before the collector does.
    void customizeRoot(app::RootOptions &options) override
    {
        MainWindowActionsPeersTest::customizeRoot(options);
        options.lastLayer = app::Layer::Content;
    }
    void SetUp() override
    {
        MainWindowActionsPeersTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        for (int i = 0; i < count(); ++i)
            ASSERT_TRUE(peers::deliver(peers::kUser, message(i)).ok);
        addRecord();
        m_session = AccountSession::sessionForURL(m_record->urlString() + QStringLiteral("INBOX"));
        ASSERT_TRUE(m_session);
        ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
        sync(QStringLiteral("INBOX"));
        const qint64 inbox = SQLMailbox::getMailboxIDForURL(UrlString(m_record->urlString() + QStringLiteral("INBOX")), db);
        for (const tbv::Ref<SQLMessage> &row : SQLMessage::getMessagesForMailbox(inbox, db))
            if (TBVMessagePtr m = ModelManager::messageForRowID(row->uid()))
                messages << m;
        ASSERT_EQ(messages.size(), count());
        std::sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) { return a->uid() < b->uid(); });
    }
    void TearDown() override
    {
        // Windows own their panels, which are top-level widgets too.
        QList<QPointer<AddressFetcher>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<AddressFetcher *>(w))
                windows << window;
        qDeleteAll(windows);
        messages.clear();
        MainWindowActionsPeersTest::TearDown();
    }
    virtual int count() const { return kCount; }
    // Has the session bring the messages' texts into the cache.
    void cacheTexts(const QList<TBVMessagePtr> &some)
    {
        int answered = 0;
        for (const TBVMessagePtr &m : some)
            m_record->session()->pushCommand(kCommandFetchMessage,
                                             {{kKeyMessageURL, QString()}, {kKeyMessageUID, m->uid()},
                                              {kKeyRemoteUID, qint64(m->sqlMessage()->remoteID())}, {kKeyRepresentation, 1}},
                                             kPriorityDisplayFetch, false, {}, [&](const SessionCommandResult &) { ++answered; });
        ASSERT_TRUE(test::pumpUntil([&] { return answered == some.size(); }, 60s));
    }
    static QSet<QString> contentAddresses(const QList<CollectedAddress> &found)
    {
        QSet<QString> out;
        for (const CollectedAddress &e : found)
            if (e.location == QLatin1String("Content"))
                out << e.address;
        return out;
    }

    QList<TBVMessagePtr> messages;
};

TEST_F(AddressCollectorPeersTest, CollectsEveryMessageCachedOrNotWithFewThreadsAndTheOpenedMessageFirst)
{
    cacheTexts(messages.mid(0, 50));
    // A window over nothing first: what any window starts (fonts, icons) is not the collector's.
    delete AddressFetcher::fetchAddressesForMessages({}, QString());
    QTest::qWait(100);
    const int threadsBefore = threadCount();
    int peakThreads = threadsBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peakThreads = std::max(peakThreads, threadCount()); });
    sampler.start(5);

    AddressFetcher *window = AddressFetcher::fetchAddressesForMessages(messages, QStringLiteral("Inbox"));
    AddressCollector *collector = window->collector();
    int mostOutstanding = 0;
    QObject::connect(collector, &AddressCollector::progressed,
                     [&] { mostOutstanding = std::max(mostOutstanding, collector->outstandingFetches()); });
    // The user opens the last message, not yet cached, while the collector fetches.
    ASSERT_TRUE(test::pumpUntil([&] { return collector->outstandingFetches() > 0; }, 30s));
    const TBVMessagePtr opened = messages.last();
    int doneWhenOpened = -1;
    m_record->session()->pushCommand(kCommandFetchMessage,
                                     {{kKeyMessageURL, QString()}, {kKeyMessageUID, opened->uid()},
                                      {kKeyRemoteUID, qint64(opened->sqlMessage()->remoteID())}, {kKeyRepresentation, 1}},
                                     kPriorityDisplayFetch, true, {},
                                     [&](const SessionCommandResult &) { doneWhenOpened = collector->done(); });
    EXPECT_FALSE(window->searchField()->isEnabled());
    EXPECT_FALSE(window->saveAction()->isEnabled());
    ASSERT_TRUE(test::pumpUntil([&] { return collector->isFinished(); }, 120s)) << collector->done();
    sampler.stop();

    // Queued behind the collector, the opened message would come near the end of its 150 fetches.
    // It comes well before; how many fetches finish first depends on the machine's load (a
    // connection of the session may still be logging in), so only the half is a firm bound.
    ASSERT_GE(doneWhenOpened, 0);
    EXPECT_LT(doneWhenOpened, 50 + (count() - 50) / 2) << "the opened message waited for the collector's fetches";
    std::printf("done when the opened message came: %d\n", doneWhenOpened);
    EXPECT_LE(mostOutstanding, AddressCollector::kMaxOutstandingFetches);
    // The collector's own: a few pool threads, whatever the number of messages; the session may start
    // a few of its own (address look-ups) for its connections.
    EXPECT_LE(AddressCollector::scanPool()->maxThreadCount(), 4);
    EXPECT_LE(peakThreads - threadsBefore, AddressCollector::scanPool()->maxThreadCount() + 8)
        << "threads before " << threadsBefore << ", peak " << peakThreads;
    std::printf("threads before %d, peak %d\n", threadsBefore, peakThreads);

    const QList<CollectedAddress> found = collector->addresses();
    const QSet<QString> content = contentAddresses(found);
    for (int i = 0; i < count(); ++i) {
        EXPECT_TRUE(content.contains(QStringLiteral("helper.%1@support.example.com").arg(i))) << i;
        EXPECT_TRUE(found.contains(AddressScanner::entryFor(QStringLiteral("w%1@example.org").arg(i), QStringLiteral("From"))))
            << i;
    }
    // "tbvtest@localhost" has no dot in its domain: no address of the collector's.
    EXPECT_EQ(found.count(AddressScanner::entryFor(QStringLiteral("team@example.net"), QStringLiteral("To"))), count());
    EXPECT_TRUE(window->searchField()->isEnabled());
    EXPECT_EQ(window->displayAddresses().size(), 2 * count() + 1) << "one entry per address";
    window->setRemoveDuplicates(true, AddressScanner::PerAddressAndLocation);
    EXPECT_EQ(window->displayAddresses().size(), 3 * count() + 1) << "the sender again as written in the text";
    EXPECT_EQ(window->countLine(), QStringLiteral("%1 addresses").arg(3 * count() + 1));
}

// A window, collected, to search, delete from and save.
class AddressFetcherWindowTest : public AddressCollectorPeersTest {
protected:
    int count() const override { return 3; }
};

TEST_F(AddressFetcherWindowTest, SavesWhatTheSearchShowsDeletesAndNamesItselfAfterOneMessage)
{
    cacheTexts(messages);
    AddressFetcher *window = AddressFetcher::fetchAddressesForMessages(messages, QStringLiteral("Inbox"));
    ASSERT_TRUE(test::pumpUntil([&] { return window->collector()->isFinished(); }, 30s));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Collected Addresses: Inbox"));
    // Sorted by domain, then address.
    EXPECT_EQ(window->shownAddresses(), (QStringList{"team@example.net", "w0@example.org", "w1@example.org", "w2@example.org",
                                                     "helper.0@support.example.com", "helper.1@support.example.com",
                                                     "helper.2@support.example.com"}));

    window->searchField()->setText(QStringLiteral("HELPER"));
    EXPECT_EQ(window->shownAddresses().size(), 3);
    QFileDialog *panel = window->save();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->directory().absolutePath(), QDir::homePath());
    EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), QStringLiteral("addresses_Inbox.txt"));
    const QString path = m_dir.filePath(QStringLiteral("saved.txt"));
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
    EXPECT_TRUE(window->saved());
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("helper.0@support.example.com\nhelper.1@support.example.com\n"
                                          "helper.2@support.example.com\n"));

    // A delete selects the row before; a save with a selection writes the selection.
    window->tableView()->selectRow(1);
    window->deleteSelectedAddresses();
    EXPECT_EQ(window->shownAddresses(), (QStringList{"helper.0@support.example.com", "helper.2@support.example.com"}));
    EXPECT_EQ(window->selectedAddresses(), QStringList{"helper.0@support.example.com"});
    EXPECT_EQ(window->countLine(), QStringLiteral("1 of 2 addresses"));
    QString error;
    EXPECT_FALSE(window->writeAddresses(m_dir.filePath(QStringLiteral("no/such/folder.txt")), &error));
    EXPECT_FALSE(error.isEmpty());

    // One message: its subject names the window and the file; a subject cannot lead elsewhere.
    messages.first()->sqlMessage();
    AddressFetcher *one = AddressFetcher::fetchAddressesForMessages({messages.first()}, QStringLiteral("../Collect: 0"));
    ASSERT_TRUE(test::pumpUntil([&] { return one->collector()->isFinished(); }, 30s));
    EXPECT_EQ(one->windowTitle(), QStringLiteral("Collected Addresses: ../Collect: 0"));
    QFileDialog *onePanel = one->save();
    EXPECT_EQ(QFileInfo(onePanel->selectedFiles().value(0)).fileName(), QStringLiteral("addresses_..:Collect- 0.txt"));
    onePanel->reject();
}

TEST_F(AddressCollectorPeersTest, CancelEndsCollectingAtOnceAndLateFetchesAddNothing)
{
    AddressFetcher *window = AddressFetcher::fetchAddressesForMessages(messages, QString());
    AddressCollector *collector = window->collector();
    ASSERT_TRUE(test::pumpUntil([&] { return collector->total() - collector->done() <= 50; }, 120s));
    QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(collector->isFinished());
    EXPECT_TRUE(window->searchField()->isEnabled());
    const int found = int(collector->addresses().size());
    const int outstanding = collector->outstandingFetches();
    EXPECT_GT(outstanding, 0) << "fetches were still on their way";
    ASSERT_TRUE(test::pumpUntil([&] { return collector->outstandingFetches() == 0; }, 30s));
    QTest::qWait(200);
    EXPECT_EQ(collector->addresses().size(), found);
    EXPECT_LT(found, 5 * count());
}

TEST_F(AddressFetcherWindowTest, Screenshot)
{
    cacheTexts(messages);
    AddressFetcher *window = AddressFetcher::fetchAddressesForMessages(messages, QStringLiteral("Inbox"));
    ASSERT_TRUE(test::pumpUntil([&] { return window->collector()->isFinished(); }, 30s));
    window->resize(520, 340);
    window->tableView()->selectRow(2);
    QTest::qWait(50);
    const QImage shot = window->grab().toImage();
    const qreal scale = window->devicePixelRatioF();
    QDir().mkpath(tbv::test::artifactPath());
    EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/address-collector-scale%1.png").arg(qRound(scale))));
}

} // namespace
