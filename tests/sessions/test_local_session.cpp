// The local-folders session over real folders, a real messages.db and the real message cache.
// Hostile mailbox paths run in a child process as an unprivileged user over a root it owns.
#include "support/FileBytes.h"
#include "support/MemoryStore.h"
#include "support/PeerImapAccount.h"
#include "support/StoreFixture.h"
#include "models/TagsManager.h"

#include "content/MessageCacheManager.h"
#include "content/MessageCacheServices.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/LocalFolderSession.h"
#include "sessions/RSSSession.h"
#include "sessions/SharedSession.h"
#include "core/ErrorCodes.h"
#include "core/MailFlags.h"
#include "core/NotificationNames.h"
#include "core/SessionCommands.h"
#include "platform/NotificationCenter.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tbv;
using namespace tbv::sessions;
using namespace std::chrono_literals;

namespace {

struct LocalAccount : SessionAccount {
    QString urlString() const override { return QStringLiteral("local://Local%20Folders/"); }
    int accountType() const override { return kAccountTypeLocal; }
    int objectID() const override { return -1; }
    QString username() const override { return {}; }
    QString serverAddress() const override { return QStringLiteral("Local Folders"); }
    int serverPort() const override { return 0; }
    int secureConnectionType() const override { return kSecurityNone; }
    QString password() const override { return {}; }
    QString emailAddress() const override { return QStringLiteral("me@example.org"); }
};

// Builds a small message with CRLF line ends, as mail on the wire has them. The body repeats the
// subject, so message("Two", "<2@x>") ends in "Body of Two". Callers vary the Message-ID to tell
// messages apart, or repeat it on purpose where two files must count as the same message.
QByteArray message(const QString &subject, const QString &messageID, const QString &inReplyTo = QString(),
                   const QString &contentType = QStringLiteral("text/plain"))
{
    // The two-argument arg() fills both markers in one pass, so a subject that itself contains
    // "%2" is kept as text and not replaced by the Message-ID.
    QString text = QStringLiteral("From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: %1\r\n"
                                  "Message-ID: %2\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\n")
                       .arg(subject, messageID);
    // This header has to be added before the Content-Type piece, because that piece also carries
    // the blank line that ends the headers. Added later it would be body text, and no reply would
    // be recognised by it.
    if (!inReplyTo.isEmpty())
        text += QStringLiteral("In-Reply-To: %1\r\n").arg(inReplyTo);
    text += QStringLiteral("Content-Type: %1\r\n\r\nBody of %2\r\n").arg(contentType, subject);
    return text.toUtf8();
}


// Runs a LocalFolderSession over a cache directory of its own and the database that StoreTest
// opens. Tests change folders on disk by hand, let the session synchronise through umbxs() and
// umsgs() or send it commands through run(), then compare disk, rows and the recorded pipeline
// calls.
class LocalSessionTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Both statics live for the whole process: one temporary directory serves the test run,
        // and the counter gives each SetUp() a fresh subdirectory, /c1, then /c2 and so on. Files
        // of one test therefore cannot turn up in the scan of another.
        static QTemporaryDir *cacheDir = new QTemporaryDir;
        static int n = 0;
        m_cacheRoot = cacheDir->path() + QStringLiteral("/c%1").arg(++n);
        QDir().mkpath(m_cacheRoot);
        // Set before the session below is made and asked for its rootDirectory(), so that m_root
        // is taken with this test's cache root in force.
        MessageCacheManager::setCacheRootPath(m_cacheRoot);
        LocalFolderSession::Services services;
        services.cache = std::make_shared<MessageCacheServices::SessionAdapter>();
        // Records what the session hands on instead of processing it. Commands run asynchronously,
        // so the call may come from another thread than the test body, hence the lock. The lambda
        // holds the fixture's this, which is why TearDown() ends the session while the fixture
        // still exists.
        services.pipeline = [this](qint64 uid, int queue, const QVariantMap &) {
            std::lock_guard g(m_lock);
            m_queued << qMakePair(uid, queue);
        };
        // Every test starts from a clean account: no rows of earlier tests' folders.
        for (const auto &m : SQLMailbox::getMailboxesForAccount(-1, db))
            m->removeFromDB(db);
        // Made after the old rows are gone, so the session starts from an account without
        // mailboxes in the database.
        m_session = std::make_shared<LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
        m_root = m_session->rootDirectory();
        QDir().mkpath(m_root);
    }
    void TearDown() override
    {
        // The session is told to end and released before StoreTest::TearDown(), so that it does
        // not outlive the database state the base fixture looks after.
        m_session->sessionWillTerminate(true);
        m_session.reset();
        StoreTest::TearDown();
    }

    // Sends a command and waits for it, so the caller gets a finished command whose error() and
    // response() can be read at once. It uses EXPECT because gtest's ASSERT macros return without
    // a value and cannot stand in a function that returns one; a failed wait marks the test and
    // goes on.
    TaskCommandRef run(const QString &name, const QVariantMap &parameters)
    {
        TaskCommandRef c = m_session->folderCommand(name, parameters);
        EXPECT_TRUE(c->waitForCompletion(false));
        return c;
    }
    // Synchronises the mailbox rows with the folders on disk and gives back the error code, 0 for
    // success. Tests that make folders by hand call it before umsgs(), so that the folder has a
    // mailbox row by the time its messages are read.
    int umbxs() { TaskCommandRef c = m_session->updateMailboxes(); c->waitForCompletion(false); return c->error(); }
    int umsgs(const QString &path)
    {
        TaskCommandRef c = m_session->updateMessages(path);
        c->waitForCompletion(false);
        return c->error();
    }
    // Sorted, so that tests can compare with a literal list whatever order the database returns
    // the rows in.
    QStringList mailboxURLs()
    {
        QStringList urls;
        for (const auto &m : SQLMailbox::getMailboxesForAccount(-1, db))
            urls << m->url().toString();
        urls.sort();
        return urls;
    }
    // The path is put behind the account's URL as it stands, so it has to be in the form the rows
    // store: a folder "Sub Folder" on disk is "Sub%20Folder" here. files() below takes the form on
    // disk instead.
    qint64 mailboxID(const QString &path)
    {
        return SQLMailbox::getMailboxIDForURL(tbv::UrlString(QStringLiteral("local://Local%20Folders/") + path), db);
    }
    // Ordering by ROWID makes the result follow the row numbers, which lets a test compare the
    // list with the order in which the session queued or announced the rows.
    QList<tbv::Ref<SQLMessage>> rows(const QString &path)
    {
        return SQLMessage::getMessagesForMailbox(mailboxID(path), db, QStringLiteral("messages.ROWID"));
    }
    // Hidden files are listed too, so a temporary file left behind by an append shows up as one
    // name too many.
    QStringList files(const QString &path)
    {
        return QDir(m_root + u'/' + path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // The fixture's session replaced by one over the same root with other services.
    void restartSession(const std::function<void(LocalFolderSession::Services &)> &change)
    {
        // The old session has to end first; otherwise two sessions would work on the same root and
        // database during the test.
        m_session->sessionWillTerminate(true);
        // Starts from empty services, so the recording pipeline of SetUp() is gone: m_queued stays
        // as it was unless the callback puts a recorder back. The cache is filled in before the
        // callback runs, which leaves the callback free to replace it.
        LocalFolderSession::Services services;
        services.cache = std::make_shared<MessageCacheServices::SessionAdapter>();
        change(services);
        m_session = std::make_shared<LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
    }

    std::shared_ptr<LocalFolderSession> m_session;
    QString m_cacheRoot, m_root;
    // Guards m_queued, which the pipeline callback fills while commands run. Tests take it for
    // reading as well.
    std::mutex m_lock;
    // Pairs of message row and queue number in the order they were handed on. The parameter map of
    // the call is dropped.
    QList<QPair<qint64, int>> m_queued;
};

// Covers what a scan counts as a folder: plain directories at any depth do, names with a leading
// dot do not, and neither do symbolic links, whether they lead out of the root or back into it.
TEST_F(LocalSessionTest, HandMadeFoldersBecomeMailboxesAndHiddenOrLinkedOnesDoNot)
{
    QDir().mkpath(m_root + QStringLiteral("/Projects/Sub Folder"));
    QDir().mkpath(m_root + QStringLiteral("/.hidden/Inner"));
    QTemporaryDir outside;
    QDir().mkpath(outside.path() + QStringLiteral("/Elsewhere"));
    // The target has a subdirectory, so a scan that followed the link would betray itself with two
    // mailboxes, Link and Link/Elsewhere.
    ASSERT_TRUE(QFile::link(outside.path(), m_root + QStringLiteral("/Link")));
    // This link points at its own ancestor. Following it would give Projects/Sub Folder/Loop/Sub
    // Folder/Loop and so on, so ignoring links is also what lets the scan come to an end.
    ASSERT_TRUE(QFile::link(m_root + QStringLiteral("/Projects"), m_root + QStringLiteral("/Projects/Sub Folder/Loop")));
    ASSERT_EQ(umbxs(), 0);
    EXPECT_EQ(mailboxURLs(), (QStringList{QStringLiteral("local://Local%20Folders/Projects"),
                                          QStringLiteral("local://Local%20Folders/Projects/Sub%20Folder")}));
    for (const auto &m : SQLMailbox::getMailboxesForAccount(-1, db))
        EXPECT_TRUE(m->flags() & 0x01) << "subscribed";

    // A folder removed by hand goes at the next synchronisation.
    QDir(m_root + QStringLiteral("/Projects/Sub Folder")).removeRecursively();
    // Projects is still there, so this scan is not an empty one and a missing folder really means
    // a removed folder. The case where nothing at all is found is treated differently, as the next
    // test shows.
    ASSERT_EQ(umbxs(), 0);
    EXPECT_EQ(mailboxURLs(), QStringList{QStringLiteral("local://Local%20Folders/Projects")});
}

// The exception to the rule that a vanished folder loses its row. Applied to a root that is gone,
// that rule would clear the account's whole list, so the update answers 0, leaves the row of Keep
// alone and puts an empty root back.
TEST_F(LocalSessionTest, MissingRootOrEmptyScanKeepsEveryRow)
{
    QDir().mkpath(m_root + QStringLiteral("/Keep"));
    ASSERT_EQ(umbxs(), 0);
    ASSERT_EQ(mailboxURLs().size(), 1);
    QDir(m_root).removeRecursively();
    EXPECT_EQ(umbxs(), 0);
    EXPECT_EQ(mailboxURLs().size(), 1) << "a root that vanished (an unmounted disk) drops no mailbox";
    EXPECT_TRUE(QFileInfo(m_root).isDir()) << "the root is made again";
}

// Follows files through two scans. The first turns eight files into three rows; the second has to
// add one, drop one and leave the other two untouched, flags included.
TEST_F(LocalSessionTest, DroppedFilesBecomeRowsAndVanishedFilesLoseTheirRows)
{
    QDir().mkpath(m_root + QStringLiteral("/Box"));
    ASSERT_EQ(umbxs(), 0);
    const QString box = m_root + QStringLiteral("/Box/");
    // A name ending in .f.eml is renamed after its row, as checked below, while an ordinary name
    // such as Note.EML is kept. The upper-case extension also shows that the match ignores case.
    writeTestFile(box + QStringLiteral("message-17000000001.f.eml"), message(QStringLiteral("Dropped"), QStringLiteral("<d@x>")));
    writeTestFile(box + QStringLiteral("Note.EML"), message(QStringLiteral("Kept name"), QStringLiteral("<k@x>"), QString(),
                                                        QStringLiteral("multipart/mixed; boundary=b")));
    // An .emlx file starts with a line holding a byte count, and the message follows it. The count
    // here does not match the message's length, yet the subject has to be read, so the first line
    // must be skipped and not taken for a header.
    writeTestFile(box + QStringLiteral("old.emlx"), "42\n" + message(QStringLiteral("Emlx"), QStringLiteral("<e@x>")));
    // Names a scan has to pass over: a hidden file, a bare extension (which is hidden as well),
    // another extension, and the word "eml" without a dot. Their content is a valid message, so
    // the name alone has to rule them out.
    for (const char *ignored : {".hidden.eml", ".eml", "notes.txt", "eml"})
        writeTestFile(box + QLatin1String(ignored), message(QStringLiteral("Ignored"), QStringLiteral("<i@x>")));
    // Here the name is fine but there is no content; such a file gets no row either.
    writeTestFile(box + QStringLiteral("empty.eml"), QByteArray());

    ASSERT_EQ(umsgs(QStringLiteral("Box")), 0);
    QList<tbv::Ref<SQLMessage>> made = rows(QStringLiteral("Box"));
    ASSERT_EQ(made.size(), 3);
    QMap<QString, tbv::Ref<SQLMessage>> bySubject;
    for (const auto &m : made)
        bySubject[m->subject()] = m;
    // Rows are looked up by subject because the order in which a scan takes the files is not what
    // this test is about.
    const auto dropped = bySubject.value(QStringLiteral("Dropped"));
    ASSERT_TRUE(dropped);
    // The expected name is derived from the row: a row with uid 5 has to own 5.f.eml. The next two
    // checks make sure that the file was renamed on disk, not copied, and that row and disk agree.
    EXPECT_EQ(dropped->fileName(), QStringLiteral("%1.f.eml").arg(dropped->uid()));
    EXPECT_TRUE(QFileInfo::exists(box + dropped->fileName()));
    EXPECT_FALSE(QFileInfo::exists(box + QStringLiteral("message-17000000001.f.eml")));
    EXPECT_EQ(bySubject.value(QStringLiteral("Kept name"))->fileName(), QStringLiteral("Note.EML"));
    EXPECT_EQ(bySubject.value(QStringLiteral("Kept name"))->flags() & 0x100000, 0x100000u);
    EXPECT_TRUE(bySubject.contains(QStringLiteral("Emlx")));
    {
        std::lock_guard g(m_lock);
        // One pipeline call per stored row; the five ignored files must not reach it.
        EXPECT_EQ(m_queued.size(), 3);
    }

    // A flag set here survives a later file that sorts first; a file removed by hand drops its row.
    m_session->addMessageFlags(dropped->uid(), kMessageFlagged);
    // The digit sorts this name before the files already stored. If rows were matched to files by
    // position, every row would now shift by one and the flag would land on another message.
    writeTestFile(box + QStringLiteral("0-first.eml"), message(QStringLiteral("First"), QStringLiteral("<f@x>")));
    QFile::remove(box + QStringLiteral("Note.EML"));
    ASSERT_EQ(umsgs(QStringLiteral("Box")), 0);
    made = rows(QStringLiteral("Box"));
    QStringList subjects;
    for (const auto &m : made)
        subjects << m->subject();
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("Dropped"), QStringLiteral("Emlx"), QStringLiteral("First")}));
    // Read again by uid from the database, so this checks the stored row and not the object
    // changed in memory before the rescan.
    EXPECT_TRUE(SQLMessage::getObjectWithUID(dropped->uid(), db)->flags() & kMessageFlagged);
}

// Another session (another program on the same folders, or a tool) appends while this one scans
// the folder: a scan that listed the folder before an append committed keeps the appended row and
// makes no second row for its file.
TEST_F(LocalSessionTest, AScanDuringAnotherSessionsAppendsLosesAndDoublesNoRow)
{
    QDir().mkpath(m_root + QStringLiteral("/Box"));
    ASSERT_EQ(umbxs(), 0);
    LocalFolderSession::Services services;
    services.cache = std::make_shared<MessageCacheServices::SessionAdapter>();
    // A second session for the same account and therefore the same root. It has no pipeline, since
    // the test looks at rows and files and not at what is handed on.
    auto other = std::make_shared<LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
    constexpr int kAppends = 60;
    std::vector<TaskCommandRef> scans;
    std::vector<TaskCommandRef> appends;
    // Neither command is waited for inside the loop, so sixty appends of one session and sixty
    // scans of the other overlap. Waiting here would put them in sequence and the test would no
    // longer exercise the overlap.
    for (int i = 0; i < kAppends; ++i) {
        appends.push_back(other->folderCommand(
            QStringLiteral("append"),
            {{QStringLiteral("mailbox"), QStringLiteral("Box")},
             {QStringLiteral("messageAsRFC822Data"), message(QStringLiteral("Append %1").arg(i), QStringLiteral("<a%1@x>").arg(i))}}));
        scans.push_back(m_session->updateMessages(QStringLiteral("Box")));
    }
    for (const TaskCommandRef &c : appends) {
        // Errors of the appends are checked, but of the scans it is only asked that they finish,
        // since what counts is the state they leave behind.
        ASSERT_TRUE(c->waitForCompletion(false));
        EXPECT_EQ(c->error(), 0);
        EXPECT_GT(c->response().value(QStringLiteral("newMessageID")).toLongLong(), 0) << "an append's file was taken by the scan";
    }
    for (const TaskCommandRef &c : scans)
        ASSERT_TRUE(c->waitForCompletion(false));
    other->sessionWillTerminate(true);

    QSet<qint64> appended;
    for (const TaskCommandRef &c : appends)
        appended << c->response().value(QStringLiteral("newMessageID")).toLongLong();
    QSet<qint64> stored;
    QSet<QString> names;
    // Three rules hold for the rows afterwards: the named file exists, no file name occurs twice,
    // and the set of rows equals the set of ids the appends answered with. A lost row breaks the
    // last rule, and a doubled one breaks the second or the last.
    for (const auto &m : rows(QStringLiteral("Box"))) {
        stored << m->uid();
        EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/Box/") + m->fileName())) << m->fileName().toStdString();
        EXPECT_FALSE(names.contains(m->fileName())) << "two rows for " << m->fileName().toStdString();
        names << m->fileName();
    }
    EXPECT_EQ(stored, appended);
    // Counts files as well as rows, because a file left without a row would not show in the checks
    // above.
    EXPECT_EQ(QDir(m_root + QStringLiteral("/Box")).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), kAppends);
}

// An append has to be complete when it answers: row, flags, folder, file and the tags taken over
// from the message it replies to.
TEST_F(LocalSessionTest, AppendStoresTheFileAtOnceAndAReplyInheritsTagsOnce)
{
    QDir().mkpath(m_root + QStringLiteral("/Box"));
    ASSERT_EQ(umbxs(), 0);
    writeTestFile(m_root + QStringLiteral("/Box/a.eml"), message(QStringLiteral("Original"), QStringLiteral("<orig@x>")));
    // The same Message-ID as a.eml on purpose. The reply then has two originals, and a tag they
    // share must still arrive once.
    writeTestFile(m_root + QStringLiteral("/Box/b.eml"), message(QStringLiteral("Copy of original"), QStringLiteral("<orig@x>")));
    ASSERT_EQ(umsgs(QStringLiteral("Box")), 0);
    const QList<tbv::Ref<SQLMessage>> originals = rows(QStringLiteral("Box"));
    ASSERT_EQ(originals.size(), 2);
    // Inherited through the tags manager: only tags it knows.
    TagsManager &manager = TagsManager::defaultManager();
    // The ids come from the manager because tags it does not know are not passed on. Together the
    // originals carry t5 and t6 on one row, t5 and 999999 on the other; the reply must end up with
    // t5 and t6.
    const qint64 t5 = manager.addTagWithName(QStringLiteral("local-a"), std::nullopt, QString())->ID();
    const qint64 t6 = manager.addTagWithName(QStringLiteral("local-b"), std::nullopt, QString())->ID();
    originals[0]->addTag(t5, db);
    originals[0]->addTag(t6, db);
    originals[1]->addTag(t5, db);
    originals[1]->addTag(999999, db); // an id no tag has

    // The folder Sent has not been made at this point; the append has to create both the directory
    // and its mailbox row.
    TaskCommandRef reply = run(QStringLiteral("append"),
                               {{QStringLiteral("mailbox"), QStringLiteral("Sent")},
                                {QStringLiteral("flags"), qlonglong(kMessageSeen)},
                                {QStringLiteral("messageAsRFC822Data"),
                                 message(QStringLiteral("Re: Original"), QStringLiteral("<re@x>"), QStringLiteral("<orig@x>"))}});
    ASSERT_EQ(reply->error(), 0);
    const qint64 id = reply->response().value(QStringLiteral("newMessageID")).toLongLong();
    ASSERT_GT(id, 0);
    tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(id, db);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->flags() & kMessageSeen, kMessageSeen);
    EXPECT_EQ(row->mailbox(), mailboxID(QStringLiteral("Sent"))) << "the folder was made on demand";
    // Drops what the object has cached, so that tags() below answers from the database.
    row->clearPropertiesCache();
    QList<qint64> tags = row->tags(db);
    // The order of the tags is not part of the promise. After sorting, the comparison relies on t5
    // being the lower id, as it was added first.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (QList<qint64>{t5, t6}));
    // The file is named after the row as soon as the append answers, without a scan in between.
    // files() lists hidden names too, so a leftover temporary file would fail this.
    EXPECT_EQ(files(QStringLiteral("Sent")), QStringList{QStringLiteral("%1.f.eml").arg(id)}) << "no half or hidden file";

    // In-Reply-To is a value, never statement text.
    TaskCommandRef hostile = run(QStringLiteral("append"),
                                 {{QStringLiteral("mailbox"), QStringLiteral("Sent")},
                                  {QStringLiteral("messageAsRFC822Text"),
                                   QString::fromUtf8(message(QStringLiteral("Sneaky"), QStringLiteral("<s@x>"),
                                                             QStringLiteral("<x' or '1'='1>")))}});
    ASSERT_EQ(hostile->error(), 0);
    tbv::Ref<SQLMessage> sneaky = SQLMessage::getObjectWithUID(hostile->response().value(QStringLiteral("newMessageID")).toLongLong(), db);
    ASSERT_TRUE(sneaky);
    // Pasted into a statement, the quoted text would turn the condition into one that holds for
    // every row, and the message would inherit the originals' tags. As a plain value it matches no
    // Message-ID, so the list is empty.
    EXPECT_TRUE(sneaky->tags(db).isEmpty());

    // No message, or a file that cannot be read: -9994 and nothing left behind.
    EXPECT_EQ(run(QStringLiteral("append"), {{QStringLiteral("mailbox"), QStringLiteral("Sent")}})->error(), kErrorAppendFailed);
    EXPECT_EQ(run(QStringLiteral("append"), {{QStringLiteral("mailbox"), QStringLiteral("Sent")},
                                             {QStringLiteral("messageAsRFC822File"), QStringLiteral("/nonexistent/m.eml")}})
                  ->error(),
              kErrorAppendFailed);
    // The two files are those of the reply and of the message before; the two failed appends added
    // none.
    EXPECT_EQ(files(QStringLiteral("Sent")).size(), 2);
}

// What the windows are told: one "messages changed" notice per commit and mailbox, after the commit.
struct ChangeNotices {
    // One delivered notice, reduced to what the tests compare.
    struct Notice {
        qint64 mailbox;
        QList<qint64> rows;
        bool rowsReadable; // the rows could be read when the notice came
    };
    // Collects notices from construction on. Tests create it after their preparations, so that
    // changes made while setting up are not counted.
    explicit ChangeNotices(SQLDatabase *db)
        : observer(QLatin1String(kMessagesChangedNotification), nullptr, [this, db](const Notification &n) {
              const QList<qint64> rows = n.userInfo.value(QLatin1String(kMessagesChangedRowsKey)).value<QList<qint64>>();
              // Checked inside the callback, because the question is whether the rows could be
              // read at the moment of the notice. Asking later would succeed even if the notice
              // had come before the commit. An empty row list leaves this true, so tests compare
              // the rows as well.
              bool readable = true;
              for (qint64 row : rows)
                  readable = readable && SQLMessage::getObjectWithUID(row, db);
              seen.push_back({n.userInfo.value(QLatin1String(kMessagesChangedMailboxKey)).toLongLong(), rows, readable});
          })
    {
    }
    // Lets queued notices arrive.
    const std::vector<Notice> &settled()
    {
        // Runs the event loop for a fixed time instead of waiting for a notice, since some tests
        // expect none. The returned reference is to the live list: a later clear() or another
        // notice changes what the caller sees.
        test::pumpFor(150ms);
        return seen;
    }
    std::vector<Notice> seen;
    // Declared after seen on purpose: members are destroyed in reverse order, so the observer is
    // gone before the list its callback writes to.
    ScopedObserver observer;
};

TEST_F(LocalSessionTest, AnAppendedMessageIsAnnouncedOnceAfterItsCommit)
{
    // Creating the folder beforehand keeps any notice about a new mailbox out of the count below.
    ASSERT_EQ(run(QStringLiteral("createfolder"), {{QStringLiteral("mailbox"), QStringLiteral("Sent")}})->error(), 0);
    ChangeNotices notices(db);
    TaskCommandRef append = run(QStringLiteral("append"),
                                {{QStringLiteral("mailbox"), QStringLiteral("Sent")},
                                 {QStringLiteral("flags"), qlonglong(kMessageSeen)},
                                 {QStringLiteral("messageAsRFC822Data"), message(QStringLiteral("Sent"), QStringLiteral("<s1@x>"))}});
    ASSERT_EQ(append->error(), 0);
    const qint64 id = append->response().value(QStringLiteral("newMessageID")).toLongLong();
    const auto &seen = notices.settled();
    // Exactly one: none would leave a window stale, and a second would make it reload for nothing.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mailbox, mailboxID(QStringLiteral("Sent")));
    EXPECT_EQ(seen[0].rows, QList<qint64>{id});
    EXPECT_TRUE(seen[0].rowsReadable) << "told before the row was committed";
}

// A reply or forward of a local message reads it as one from a server: its text and its headers
// (the reply's addresses and subject), or one part; an unknown row is an error, never a hang.
TEST_F(LocalSessionTest, FetchMessageEmitsTheTextAndHeadersOfAStoredMessage)
{
    ASSERT_EQ(run(QStringLiteral("createfolder"), {{QStringLiteral("mailbox"), QStringLiteral("Inbox")}})->error(), 0);
    TaskCommandRef append = run(QStringLiteral("append"),
                                {{QStringLiteral("mailbox"), QStringLiteral("Inbox")},
                                 {QStringLiteral("messageAsRFC822Data"), message(QStringLiteral("Local plans"), QStringLiteral("<p1@x>"))}});
    ASSERT_EQ(append->error(), 0);
    const qint64 id = append->response().value(QStringLiteral("newMessageID")).toLongLong();
    TaskCommandRef fetch = run(QStringLiteral("fetchmessage"), {{QStringLiteral("msguid"), id}, {QStringLiteral("repType"), 2},
                                                               {QStringLiteral("composeType"), 1}});
    ASSERT_EQ(fetch->error(), 0);
    // The headers come as a map with upper-case keys, so "Subject" in the file is looked up as
    // SUBJECT.
    const QVariantMap headers = fetch->response().value(QStringLiteral("headers")).toMap();
    EXPECT_EQ(headers.value(QStringLiteral("SUBJECT")).toString(), QStringLiteral("Local plans"));
    EXPECT_TRUE(headers.contains(QStringLiteral("FROM")));
    EXPECT_FALSE(fetch->response().value(QStringLiteral("bodyText")).toString().isEmpty());

    // In a message that is not multipart, section 1 is its body, so this has to give back data
    // although the text has no parts.
    TaskCommandRef part = run(QStringLiteral("fetchsection"), {{QStringLiteral("msguid"), id}, {QStringLiteral("section"), QStringLiteral("1")}});
    EXPECT_EQ(part->error(), 0);
    EXPECT_FALSE(part->response().value(QStringLiteral("data")).toByteArray().isEmpty());

    // run() already fails the test if the command does not finish; the error code covers the other
    // half, that an unknown row is not answered as an empty message.
    EXPECT_EQ(run(QStringLiteral("fetchmessage"), {{QStringLiteral("msguid"), 999999}})->error(), kErrorUnknownMessage);
}

// Rows, file names, pipeline calls and notices all depend on the commit. While it fails none of
// them may change, and the same scan has to succeed once storing works again.
TEST_F(LocalSessionTest, AFailedCommitQueuesNothingAnnouncesNothingAndIsReported)
{
    QDir().mkpath(m_root + QStringLiteral("/Box"));
    ASSERT_EQ(umbxs(), 0);
    const QString box = m_root + QStringLiteral("/Box/");
    // Both names have the form a successful scan renames after the row, so an unchanged name below
    // proves that the renaming was held back or undone.
    writeTestFile(box + QStringLiteral("message-1.f.eml"), message(QStringLiteral("One"), QStringLiteral("<1@x>")));
    writeTestFile(box + QStringLiteral("message-2.f.eml"), message(QStringLiteral("Two"), QStringLiteral("<2@x>")));
    ChangeNotices notices(db);
    {
        // Storing fails while this object lives; the inner block ends it before the scan is
        // repeated.
        RefuseSecondMessageOfAMailbox full(db);
        TaskCommandRef scan = m_session->updateMessages(QStringLiteral("Box"));
        scan->waitForCompletion(false);
        EXPECT_EQ(scan->error(), kErrorNoDatabase);
        EXPECT_FALSE(scan->errorMessage().isEmpty());
    }
    // Two messages were on their way and not even the first may stay: the scan stores them in one
    // transaction.
    EXPECT_TRUE(rows(QStringLiteral("Box")).isEmpty());
    EXPECT_EQ(files(QStringLiteral("Box")), (QStringList{QStringLiteral("message-1.f.eml"), QStringLiteral("message-2.f.eml")}))
        << "the files keep their names for the next scan";
    {
        std::lock_guard g(m_lock);
        EXPECT_TRUE(m_queued.isEmpty()) << "rows of a rolled-back transaction reached the pipeline";
    }
    EXPECT_TRUE(notices.settled().empty());

    // Nothing is lost: the next scan stores and hands on each message once.
    ASSERT_EQ(umsgs(QStringLiteral("Box")), 0);
    QList<qint64> stored;
    for (const auto &m : rows(QStringLiteral("Box")))
        stored << m->uid();
    ASSERT_EQ(stored.size(), 2);
    {
        std::lock_guard g(m_lock);
        // Compared with the rows in ROWID order, so this checks that each message was handed on
        // once, in the order stored, and that nothing from the failed scan is mixed in.
        EXPECT_EQ(m_queued, (QList<QPair<qint64, int>>{{stored[0], 0}, {stored[1], 0}}));
    }
    const auto &seen = notices.settled();
    // Two new messages but one notice, because both belong to one commit and one mailbox.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rows, stored);

    // An append whose row cannot be stored answers the error and leaves no file to turn up later.
    notices.seen.clear();
    // Storing is refused again, now for an append. Its file would be a message in a scanned
    // folder, so leaving it there would make the next scan bring in a message whose append was
    // reported as failed.
    RefuseSecondMessageOfAMailbox full(db);
    TaskCommandRef append = run(QStringLiteral("append"),
                                {{QStringLiteral("mailbox"), QStringLiteral("Box")},
                                 {QStringLiteral("messageAsRFC822Data"), message(QStringLiteral("Three"), QStringLiteral("<3@x>"))}});
    EXPECT_EQ(append->error(), kErrorNoDatabase);
    // The answer must not name an id, since the row it would point to does not exist.
    EXPECT_FALSE(append->response().contains(QStringLiteral("newMessageID")));
    EXPECT_EQ(files(QStringLiteral("Box")).size(), 2);
    EXPECT_TRUE(notices.settled().empty());
}

// Tells a move from a copy: the move takes the row itself along, with uid, flags and tags, while
// the copy is a second row that starts with the flags of its source.
TEST_F(LocalSessionTest, MoveKeepsTheRowAndCopyKeepsTheFlags)
{
    QDir().mkpath(m_root + QStringLiteral("/From"));
    ASSERT_EQ(umbxs(), 0);
    writeTestFile(m_root + QStringLiteral("/From/m.eml"), message(QStringLiteral("Moving"), QStringLiteral("<m@x>")));
    writeTestFile(m_root + QStringLiteral("/From/c.eml"), message(QStringLiteral("Copying"), QStringLiteral("<c@x>")));
    ASSERT_EQ(umsgs(QStringLiteral("From")), 0);
    tbv::Ref<SQLMessage> moving, copying;
    // The conditional picks one of two variables to assign to, which sorts the two rows by subject
    // without relying on their order.
    for (const auto &m : rows(QStringLiteral("From")))
        (m->subject() == QLatin1String("Moving") ? moving : copying) = m;
    ASSERT_TRUE(moving && copying);
    // The two messages get different flags, so a mix-up between the moved row and the copied one
    // would show.
    m_session->addMessageFlags(moving->uid(), kMessageFlagged | kMessageSeen);
    m_session->addMessageFlags(copying->uid(), kMessageAnswered);
    moving->addTag(9, db);

    // The destination To does not exist yet; the move has to make it before it can take the file
    // there.
    ASSERT_EQ(run(QStringLiteral("movemessages"), {{QStringLiteral("mailbox"), QStringLiteral("From")},
                                                   {QStringLiteral("destMailbox"), QStringLiteral("To")},
                                                   {QStringLiteral("localuids"), QVariantList{moving->uid()}}})
                  ->error(),
              0);
    ASSERT_EQ(run(QStringLiteral("copymessages"), {{QStringLiteral("mailbox"), QStringLiteral("From")},
                                                   {QStringLiteral("destMailbox"), QStringLiteral("To")},
                                                   {QStringLiteral("localuids"), QVariantList{copying->uid()}}})
                  ->error(),
              0);
    // Rescans of both folders change nothing.
    ASSERT_EQ(umsgs(QStringLiteral("From")), 0);
    // The scans come after both commands because a scan matches rows against files. If a command
    // had left a file in the wrong folder or under a name its row does not carry, rows would be
    // lost or doubled here.
    ASSERT_EQ(umsgs(QStringLiteral("To")), 0);
    tbv::Ref<SQLMessage> moved = SQLMessage::getObjectWithUID(moving->uid(), db);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->mailbox(), mailboxID(QStringLiteral("To")));
    EXPECT_EQ(moved->flags() & (kMessageFlagged | kMessageSeen), kMessageFlagged | kMessageSeen);
    moved->clearPropertiesCache();
    EXPECT_EQ(moved->tags(db), QList<qint64>{9});
    const QList<tbv::Ref<SQLMessage>> inTo = rows(QStringLiteral("To"));
    // The moved row with its old uid, and the copy with a new one.
    ASSERT_EQ(inTo.size(), 2);
    for (const auto &m : inTo)
        if (m->uid() != moved->uid()) {
            EXPECT_EQ(m->flags() & kMessageAnswered, kMessageAnswered) << "the copy keeps the source's flags";
        }
    // The source of the copy stays in From; the moved message has left it.
    EXPECT_EQ(rows(QStringLiteral("From")).size(), 1);
}

// A mailbox name that comes down to nothing would mean the whole account, so delete, empty and
// rename have to refuse it. Afterwards the same commands are shown to work on real folders.
TEST_F(LocalSessionTest, FolderCommandsNeverTouchTheRoot)
{
    QDir().mkpath(m_root + QStringLiteral("/Keep"));
    writeTestFile(m_root + QStringLiteral("/Keep/k.eml"), message(QStringLiteral("Kept"), QStringLiteral("<k@x>")));
    ASSERT_EQ(umbxs(), 0);
    ASSERT_EQ(umsgs(QStringLiteral("Keep")), 0);
    // Three spellings that leave no folder name once slashes are taken off.
    for (const QString &root : {QString(), QStringLiteral("/"), QStringLiteral("//")}) {
        EXPECT_EQ(run(QStringLiteral("deletefolder"), {{QStringLiteral("mailbox"), root}})->error(), kErrorDeleteFolder)
            << root.toStdString();
        EXPECT_EQ(run(QStringLiteral("emptyfolder"), {{QStringLiteral("mailbox"), root}})->error(), kErrorDeleteFolder);
        EXPECT_EQ(run(QStringLiteral("renamefolder"), {{QStringLiteral("mailbox"), root}, {QStringLiteral("newname"), QStringLiteral("X")}})
                      ->error(),
                  kErrorRenameFolder);
    }
    // One mailbox with one message and its file, just as before the nine refused commands.
    EXPECT_EQ(mailboxURLs().size(), 1);
    EXPECT_EQ(rows(QStringLiteral("Keep")).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/Keep/k.eml")));

    // The ordinary folder commands.
    EXPECT_EQ(run(QStringLiteral("createfolder"), {{QStringLiteral("mailbox"), QStringLiteral("New")}})->error(), 0);
    // A folder that exists is an error for createfolder, unlike for the append above, which
    // accepts or makes its folder as needed.
    EXPECT_EQ(run(QStringLiteral("createfolder"), {{QStringLiteral("mailbox"), QStringLiteral("New")}})->error(), kErrorCreateFolder);
    // The new name is a path from the root, not a name beside the old one, so Keep ends up inside
    // New. Its file and its rows move along with it.
    EXPECT_EQ(run(QStringLiteral("renamefolder"), {{QStringLiteral("mailbox"), QStringLiteral("Keep")},
                                                   {QStringLiteral("newname"), QStringLiteral("New/Kept")}})
                  ->error(),
              0);
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/New/Kept/k.eml")));
    EXPECT_EQ(rows(QStringLiteral("New/Kept")).size(), 1);
    // Deleting New has to take New/Kept with it, which is why no mailbox is left. The root itself
    // stays.
    EXPECT_EQ(run(QStringLiteral("deletefolder"), {{QStringLiteral("mailbox"), QStringLiteral("New")}})->error(), 0);
    EXPECT_TRUE(mailboxURLs().isEmpty());
    EXPECT_TRUE(QFileInfo(m_root).isDir());
}

// Renamed mailboxes reach the auto-filer ahead of the learning already queued for them, each one.
TEST_F(LocalSessionTest, ARenameQueuesChangeMailboxAheadForEveryRenamedMailbox)
{
    // Swaps the recording callback for the registered pipeline, so that calls end up in the
    // fixture's real queue, where their position can be checked.
    restartSession([](LocalFolderSession::Services &services) { services.pipeline = DatabaseSessionStore::registeredPipeline(); });
    // One mkpath gives two mailboxes, Work and Work/Old. Renaming Work changes the URL of both, so
    // both have to be announced.
    QDir().mkpath(m_root + QStringLiteral("/Work/Old"));
    ASSERT_EQ(umbxs(), 0);
    QList<qint64> ids;
    for (const auto &m : SQLMailbox::getMailboxesForAccount(-1, db))
        ids << m->uid();
    ASSERT_EQ(ids.size(), 2);
    // Emptied first, so that the queue holds the one learning item added next and what the rename
    // puts there.
    queue->clear();
    queue->addMessage(42, 4, {{QStringLiteral("action"), QStringLiteral("learn")}});
    ASSERT_EQ(run(QStringLiteral("renamefolder"), {{QStringLiteral("mailbox"), QStringLiteral("Work")},
                                                   {QStringLiteral("newname"), QStringLiteral("Done")}})->error(), 0);
    const auto items = queue->items();
    // Two renamed mailboxes and the learning item. The loop below expects the first two places to
    // belong to the rename, though the learning was queued earlier.
    ASSERT_EQ(items.size(), 3);
    QList<qint64> changed;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(items[i].queue, 4);
        EXPECT_TRUE(items[i].forceAhead);
        EXPECT_EQ(items[i].parameters.value(QStringLiteral("action")).toString(), QStringLiteral("changemailbox"));
        changed << items[i].parameters.value(QStringLiteral("mailbox")).toLongLong();
    }
    // Which of the two mailboxes comes first does not matter, so both lists are sorted before they
    // are compared.
    std::sort(changed.begin(), changed.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(changed, ids);
    EXPECT_EQ(items[2].parameters.value(QStringLiteral("action")).toString(), QStringLiteral("learn"));
}

// A local folder that a mail account uses as its Junk mailbox marks what is dropped into it as junk.
TEST_F(LocalSessionTest, ANewFileInTheJunkMailboxIsMarkedJunk)
{
    // The session is given a list of mail accounts here, because whether a local folder is a junk
    // mailbox is decided by the settings of those accounts and not by the folder's name alone.
    restartSession([](LocalFolderSession::Services &services) {
        services.mailAccounts = [] { return std::vector<std::shared_ptr<SessionAccount>>{std::make_shared<PeerImapAccount>(5)}; };
    });
    for (const char *folder : {"Junk", "Other"})
        QDir().mkpath(m_root + u'/' + QLatin1String(folder));
    ASSERT_EQ(umbxs(), 0);
    ASSERT_EQ(umbxs(), 0); // new rows take their special flags at the next pass
    writeTestFile(m_root + QStringLiteral("/Junk/offer.eml"), message(QStringLiteral("Offer"), QStringLiteral("<offer@x>")));
    writeTestFile(m_root + QStringLiteral("/Other/plain.eml"), message(QStringLiteral("Plain"), QStringLiteral("<plain@x>")));
    ASSERT_EQ(umsgs(QStringLiteral("Junk")), 0);
    ASSERT_EQ(umsgs(QStringLiteral("Other")), 0);
    ASSERT_EQ(rows(QStringLiteral("Junk")).size(), 1);
    ASSERT_EQ(rows(QStringLiteral("Other")).size(), 1);
    // The mask includes the not-junk flag, so this asks for two things: junk is set and not-junk
    // is clear. The file in Other is the counter-check that dropping a file does not mark it by
    // itself.
    EXPECT_EQ(rows(QStringLiteral("Junk")).first()->flags() & (kMessageJunk | kMessageNotJunk), quint64(kMessageJunk));
    EXPECT_EQ(rows(QStringLiteral("Other")).first()->flags() & kMessageJunk, 0ull);
}

// --- hostile paths, run as nobody ---

// The hostile cases themselves: a victim folder beside the account's root must survive them all.
TEST_F(LocalSessionTest, HostilePathsStayInsideTheRoot)
{
    // In an ordinary run this test is skipped; the variable is set by the test that starts the
    // child process.
    if (qEnvironmentVariable("TBV_CONFINED") != QLatin1String("1"))
        GTEST_SKIP() << "runs in the confined child of HostilePathsRunConfined";
    ASSERT_NE(::geteuid(), 0u);
    // m_cacheRoot is a numbered directory inside the temporary one, so its parent puts the victim
    // beside it: outside the root, yet within reach of a path that climbs.
    const QString victim = QFileInfo(m_cacheRoot).absolutePath() + QStringLiteral("/victim");
    QDir().mkpath(victim + QStringLiteral("/inner"));
    writeTestFile(victim + QStringLiteral("/precious.eml"), message(QStringLiteral("Precious"), QStringLiteral("<p@x>")));
    ASSERT_TRUE(QFile::link(victim, m_root + QStringLiteral("/link")));
    // Worked out rather than written down, so that the path really arrives at the victim however
    // deep the root lies. A climb that missed its target would pass without proving anything.
    const QString climb = QDir(m_root).relativeFilePath(victim); // "../../victim" or deeper

    // Different ways out: plain dots, a climb that fits the depth, dots and a slash in percent
    // form, a climb behind a harmless first part, a link, a folder behind the link, and an
    // absolute path.
    const QStringList paths{QStringLiteral(".."), climb, QStringLiteral("%2E%2E/%2E%2E/victim"), QStringLiteral("%2F.."),
                            QStringLiteral("a/../../") + climb, QStringLiteral("link"), QStringLiteral("link/inner"),
                            victim};
    for (const QString &p : paths) {
        SCOPED_TRACE(p.toStdString());
        // The answers of these commands are not compared, since a path may be refused or taken as
        // a name inside the root. What counts is the state of the victim after the whole series.
        run(QStringLiteral("append"), {{QStringLiteral("mailbox"), p}, {QStringLiteral("messageAsRFC822Data"), message(QStringLiteral("x"), QStringLiteral("<x@x>"))}});
        run(QStringLiteral("createfolder"), {{QStringLiteral("mailbox"), p + QStringLiteral("/made")}});
        run(QStringLiteral("deletefolder"), {{QStringLiteral("mailbox"), p}});
        run(QStringLiteral("emptyfolder"), {{QStringLiteral("mailbox"), p}});
        run(QStringLiteral("renamefolder"), {{QStringLiteral("mailbox"), p}, {QStringLiteral("newname"), QStringLiteral("stolen")}});
        // The hostile path as the target of a rename, as opposed to the source in the command
        // before.
        run(QStringLiteral("renamefolder"), {{QStringLiteral("mailbox"), QStringLiteral("inside")}, {QStringLiteral("newname"), p}});
        umsgs(p);
        EXPECT_TRUE(QFileInfo::exists(victim + QStringLiteral("/precious.eml")));
        EXPECT_TRUE(QFileInfo(victim + QStringLiteral("/inner")).isDir());
        // Exactly the two entries made above, inner and precious.eml. Hidden ones are counted too,
        // so a temporary file written there would be noticed.
        EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2)
            << "nothing written into the victim";
    }
    EXPECT_EQ(umbxs(), 0);
    for (const QString &url : mailboxURLs())
        EXPECT_FALSE(url.contains(QLatin1String("inner"))) << "the scan follows no link: " << url.toStdString();
    // Nor inside the root: "." and ".." name no folder of their own, and each command says why.
    for (const QString &name : QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(QLatin1String("%2E")) || name == QLatin1String("%2F..")) << name.toStdString();
    // Here the answers do matter. The bad part stands in the middle, at the start and at the end
    // of a path, and once in percent form as a copy's destination; all four commands must fail
    // with the same explanation.
    for (const auto &[command, parameters] :
         {std::pair{QStringLiteral("createfolder"), QVariantMap{{QStringLiteral("mailbox"), QStringLiteral("a/../../x/new")}}},
          std::pair{QStringLiteral("cfifneeded"), QVariantMap{{QStringLiteral("mailbox"), QStringLiteral("../new")}}},
          std::pair{QStringLiteral("renamefolder"), QVariantMap{{QStringLiteral("mailbox"), QStringLiteral("Canary/..")},
                                                                {QStringLiteral("newname"), QStringLiteral("X")}}},
          std::pair{QStringLiteral("copymessages"), QVariantMap{{QStringLiteral("mailbox"), QStringLiteral("inside")},
                                                                {QStringLiteral("destMailbox"), QStringLiteral("%2E%2E")},
                                                                {QStringLiteral("uids"), QVariantList{1}}}}}) {
        const TaskCommandRef c = run(command, parameters);
        EXPECT_NE(c->error(), 0) << command.toStdString();
        EXPECT_TRUE(c->errorMessage().contains(QLatin1String("is not a folder name"))) << c->errorMessage().toStdString();
    }
}

// Runs the test above in a child process under another user, so that even a command that went
// astray could reach little beyond the directory prepared here.
TEST(LocalSessionConfinement, HostilePathsRunConfined)
{
    // The child sets this variable as well, which keeps it from starting a child of its own.
    if (qEnvironmentVariable("TBV_CONFINED") == QLatin1String("1"))
        GTEST_SKIP();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to nobody";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The directory is made by root, so the child could not write to it without the change of
    // owner. The mode set next leaves access to that owner.
    ASSERT_EQ(::chown(QFile::encodeName(home.path()).constData(), 65534, 65534), 0);
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TBV_CONFINED"), QStringLiteral("1"));
    // Qt takes its temporary directory from TMPDIR, so the cache roots and the victim of the child
    // end up under home. The remaining variables do the same for settings and data.
    env.insert(QStringLiteral("TMPDIR"), home.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    child.setProcessEnvironment(env);
    // Both output channels in one stream, so that a failure message below shows them in the order
    // they came.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv changes user and group, drops the supplementary groups and then starts this same
    // test program, limited to the one test.
    child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=LocalSessionTest.HostilePathsStayInsideTheRoot")});
    // Also false when setpriv could not be started, so a missing tool fails here and is not
    // mistaken for a pass.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is not enough, because gtest also returns 0 when the test was skipped. A
    // skipped test is not counted as passed, so this line proves that the checks were run.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace

namespace {

// A feed session must leave the local folders alone: given a folder with a message in it, both
// synchronising commands answer success and store nothing.
TEST_F(LocalSessionTest, FeedSessionLoadsNothing)
{
    QDir().mkpath(m_root + QStringLiteral("/Box"));
    writeTestFile(m_root + QStringLiteral("/Box/a.eml"), message(QStringLiteral("Not a feed item"), QStringLiteral("<f@x>")));
    LocalFolderSession::Services services;
    services.cache = std::make_shared<MessageCacheServices::SessionAdapter>();
    auto feed = std::make_shared<RSSSession>(std::make_shared<LocalAccount>(), services, false);
    for (const QString &name : {QStringLiteral("umbxs"), QStringLiteral("umsgs")}) {
        TaskCommandRef c = feed->folderCommand(name, {{QStringLiteral("mailbox"), QStringLiteral("Box")}});
        ASSERT_TRUE(c->waitForCompletion(false));
        EXPECT_EQ(c->error(), 0);
    }
    // Box exists on disk and a LocalFolderSession would have made a row for it, so the empty list
    // is due to the kind of session.
    EXPECT_TRUE(mailboxURLs().isEmpty());
    EXPECT_EQ(feed->messageNumber(1), 0);
    feed->sessionWillTerminate(true);
}

// On the in-memory store: the mailbox list follows the folders (a new folder gains a row, a vanished
// one loses its row and its messages), and an update whose commit fails changes nothing and says so.
TEST_F(LocalSessionTest, TheMailboxListFollowsTheFoldersAndAFailedUpdateChangesNoRow)
{
    auto store = std::make_shared<tbv::sessions::testing::MemoryStore>();
    LocalFolderSession::Services services;
    // The factory returns the same store whenever it is called, so the test can look at what the
    // session wrote.
    services.store = [store] { return store; };
    services.cache = std::make_shared<MessageCacheServices::SessionAdapter>();
    const auto account = std::make_shared<LocalAccount>();
    auto session = std::make_shared<LocalFolderSession>(account, services, false);
    // Disk and store disagree in both directions: Archive is a folder without a row, Gone below is
    // a row with a message but without a folder.
    ASSERT_TRUE(QDir().mkpath(session->rootDirectory() + QStringLiteral("/Archive")));
    const QString goneURL = account->urlString() + QStringLiteral("Gone");
    const QString archiveURL = account->urlString() + QStringLiteral("Archive");
    const qint64 gone = store->createMailbox(goneURL, account->objectID(), kMailboxSubscribed);
    MessageHeaders headers;
    headers.subject = QStringLiteral("kept");
    ASSERT_GT(store->addMessage(gone, headers, 0, 0, QString()), 0);
    // Atomic, because the session may ask during a commit on its own thread while the test changes
    // the value. The store's callback holds it by reference, so the session is ended before this
    // goes out of scope.
    std::atomic<bool> refuse{true};
    store->failCommit = [&refuse] { return refuse.load(); };

    TaskCommandRef failed = session->updateMailboxes();
    ASSERT_TRUE(failed->waitForCompletion(false));
    EXPECT_EQ(failed->error(), kErrorNoDatabase);
    // Neither half of the update may be visible: Archive has no row yet, and Gone still has its
    // message.
    EXPECT_FALSE(store->mailboxForURL(archiveURL));
    EXPECT_EQ(store->messagesIn(goneURL).size(), 1) << "a failed update removed a folder's messages";

    refuse = false;
    TaskCommandRef done = session->updateMailboxes();
    ASSERT_TRUE(done->waitForCompletion(false));
    EXPECT_EQ(done->error(), 0);
    EXPECT_FALSE(store->mailboxForURL(goneURL));
    EXPECT_TRUE(store->messagesIn(goneURL).isEmpty());
    const std::optional<StoredMailbox> archive = store->mailboxForURL(archiveURL);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->flags & kMailboxSubscribed);

    // Folders as stored: nothing to write, so no write (whose lock would hold up every reader).
    refuse = true;
    // Commits are refused again, this time as a detector: had the update tried to commit, it would
    // have answered an error.
    TaskCommandRef unchanged = session->updateMailboxes();
    ASSERT_TRUE(unchanged->waitForCompletion(false));
    EXPECT_EQ(unchanged->error(), 0) << "a scan that changed nothing still wrote";
    EXPECT_TRUE(store->mailboxForURL(archiveURL));
    session->sessionWillTerminate(true);
}

// A session of the local account over an in-memory store, ended with the scope.
class MemorySession {
public:
    MemorySession()
    {
        LocalFolderSession::Services services;
        // Takes its own shared copy of the store pointer, so the factory does not depend on this
        // object.
        services.store = [store = m_store] { return store; };
        services.cache = std::make_shared<MessageCacheServices::SessionAdapter>();
        m_session = std::make_shared<LocalFolderSession>(m_account, services, false);
    }
    ~MemorySession() { m_session->sessionWillTerminate(true); }
    // Gives references to the members, not copies. Callers unpack them by structured binding, and
    // the names stay valid as long as the MemorySession lives.
    auto parts() const { return std::tie(m_store, m_account, m_session); }
    TaskCommandRef run(const QString &name, const QVariantMap &parameters)
    {
        TaskCommandRef c = m_session->folderCommand(name, parameters);
        EXPECT_TRUE(c->waitForCompletion(false));
        return c;
    }

private:
    // Set up by their initialisers before the constructor body runs, which already uses both the
    // store and the account.
    std::shared_ptr<tbv::sessions::testing::MemoryStore> m_store = std::make_shared<tbv::sessions::testing::MemoryStore>();
    std::shared_ptr<LocalAccount> m_account = std::make_shared<LocalAccount>();
    std::shared_ptr<LocalFolderSession> m_session;
};

// On the in-memory store: deleting messages removes the rows of the named folder only, with their
// files, and forgets what the classifier learnt from them; a failed commit keeps rows and files.
// Emptying a folder deletes every message of that folder.
TEST_F(LocalSessionTest, DeletingAndEmptyingGoThroughTheStoreAndAFailedCommitKeepsTheFiles)
{
    MemorySession memory;
    const auto &[store, account, session] = memory.parts();
    const QString root = session->rootDirectory();
    const auto command = [&](const QString &name, const QVariantMap &parameters) { return memory.run(name, parameters); };
    // Makes directory and row together, so that no scan is needed before messages can be put into
    // the folder.
    const auto folder = [&](const QString &name) {
        EXPECT_TRUE(QDir().mkpath(root + u'/' + name));
        return store->createMailbox(account->urlString() + name, account->objectID(), kMailboxSubscribed);
    };
    const qint64 box = folder(QStringLiteral("Box")), other = folder(QStringLiteral("Other"));
    // The row comes first because the file is named after it: id 3 gets 3.f.eml. The commands
    // below have to find and remove the file by that name.
    const auto stored = [&](qint64 mailbox, const QString &name) {
        MessageHeaders headers;
        headers.subject = QStringLiteral("message in ") + name;
        const qint64 id = store->addMessage(mailbox, headers, 0, 0, QString());
        const QString file = QStringLiteral("%1.f.eml").arg(id);
        EXPECT_TRUE(writeFileBytes(root + u'/' + name + u'/' + file, message(headers.subject, QStringLiteral("<%1@x>").arg(id))));
        return id;
    };
    const qint64 first = stored(box, QStringLiteral("Box")), second = stored(box, QStringLiteral("Box"));
    const qint64 elsewhere = stored(other, QStringLiteral("Other"));
    // The command names the mailbox Box but lists a row of Other too. That row must be left alone,
    // whatever ids a caller passes.
    const QVariantMap both{{kKeyMailbox, QStringLiteral("Box")}, {kKeyUIDs, QVariantList{first, elsewhere}}};

    store->failCommit = [] { return true; };
    EXPECT_NE(command(kCommandDeleteMessages, both)->error(), 0);
    EXPECT_EQ(store->messagesIn(account->urlString() + QStringLiteral("Box")).size(), 2);
    // The file outlives the failed commit, so files may go only after the rows are gone for good;
    // the other order would leave a row without its message.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Box/%1.f.eml").arg(first)));
    EXPECT_TRUE(store->forgottenTokenSources.isEmpty());

    store->failCommit = nullptr;
    EXPECT_EQ(command(kCommandDeleteMessages, both)->error(), 0);
    EXPECT_FALSE(store->message(first, nullptr));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Box/%1.f.eml").arg(first)));
    EXPECT_TRUE(store->message(elsewhere, nullptr)) << "a message of another folder was deleted";
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Other/%1.f.eml").arg(elsewhere)));
    // One entry, for the row really deleted: neither the failed attempt nor the row of the other
    // folder may be in the list.
    EXPECT_EQ(store->forgottenTokenSources, QList<qint64>{first});

    // The second message is still in Box, so emptying has something to do, and the message in
    // Other shows again that the command stays within its folder.
    EXPECT_EQ(command(kCommandEmptyFolder, {{kKeyMailbox, QStringLiteral("Box")}})->error(), 0);
    EXPECT_FALSE(store->message(second, nullptr));
    EXPECT_TRUE(QDir(root + QStringLiteral("/Box")).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(store->message(elsewhere, nullptr));
}

// On the in-memory store: an appended message's file takes its row's name; a move keeps the row and
// its flags and takes the file along, a copy is a new row with the original's flags, and a copy
// whose commit fails leaves no file behind; a scan gives a dropped file a row and takes the row of
// a vanished file away.
TEST_F(LocalSessionTest, AppendCopyMoveAndScanGoThroughTheStore)
{
    MemorySession memory;
    const auto &[store, account, session] = memory.parts();
    const QString root = session->rootDirectory();
    const auto command = [&](const QString &name, const QVariantMap &parameters) { return memory.run(name, parameters); };
    // A row that does not exist gives an empty name instead of the access to an empty optional.
    const auto fileOf = [&](qint64 id) { return store->message(id, nullptr).value_or(StoredMessage()).fileName; };

    // Box has neither a directory nor a row yet; both come with the append.
    TaskCommandRef append = command(kCommandAppend, {{kKeyMailbox, QStringLiteral("Box")},
                                                     {kKeyMessageData, message(QStringLiteral("Kept"), QStringLiteral("<k@x>"))},
                                                     {kKeyFlags, qint64(kMessageSeen)}});
    ASSERT_EQ(append->error(), 0);
    const qint64 kept = append->response().value(kKeyNewMessageID).toLongLong();
    ASSERT_GT(kept, 0);
    EXPECT_EQ(fileOf(kept), QStringLiteral("%1.f.eml").arg(kept));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Box/") + fileOf(kept)));
    EXPECT_EQ(store->message(kept, nullptr)->flags, qint64(kMessageSeen));

    TaskCommandRef copy = command(kCommandCopyMessages, {{kKeyMailbox, QStringLiteral("Box")},
                                                         {QStringLiteral("destMailbox"), QStringLiteral("Copies")},
                                                         {kKeyUIDs, QVariantList{kept}}});
    ASSERT_EQ(copy->error(), 0);
    // The answer maps old ids to new ones, with the old id as a string key, since a QVariantMap
    // has no other kind.
    const qint64 copied = copy->response().value(kKeyNewMessageIDMap).toMap().value(QString::number(kept)).toLongLong();
    ASSERT_GT(copied, 0);
    EXPECT_NE(copied, kept);
    EXPECT_EQ(store->message(copied, nullptr)->flags, qint64(kMessageSeen));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Copies/") + fileOf(copied)));

    store->failCommit = [] { return true; };
    EXPECT_NE(command(kCommandCopyMessages, {{kKeyMailbox, QStringLiteral("Box")},
                                             {QStringLiteral("destMailbox"), QStringLiteral("Copies")},
                                             {kKeyUIDs, QVariantList{kept}}})->error(), 0);
    // The one file is that of the first, successful copy.
    EXPECT_EQ(QDir(root + QStringLiteral("/Copies")).entryList(QDir::Files).size(), 1) << "a copy not stored left its file";
    store->failCommit = nullptr;

    qint64 movedTo = 0;
    ASSERT_EQ(command(kCommandMoveMessages, {{kKeyMailbox, QStringLiteral("Box")},
                                             {QStringLiteral("destMailbox"), QStringLiteral("Moved")},
                                             {kKeyUIDs, QVariantList{kept}}})->error(), 0);
    // The second argument receives the mailbox the row is in, which is how the move is seen in the
    // store while the id stays the same.
    ASSERT_TRUE(store->message(kept, &movedTo));
    EXPECT_EQ(movedTo, store->mailboxForURL(account->urlString() + QStringLiteral("Moved"))->id);
    EXPECT_EQ(store->message(kept, nullptr)->flags, qint64(kMessageSeen));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Moved/") + fileOf(kept)));
    EXPECT_TRUE(QDir(root + QStringLiteral("/Box")).entryList(QDir::Files).isEmpty());

    // A file dropped into the folder by hand gains a row; the copy's vanished file loses its row.
    writeTestFile(root + QStringLiteral("/Copies/dropped.eml"), message(QStringLiteral("Dropped"), QStringLiteral("<d@x>")));
    // The name is asked for before the scan, while the copy still has its row.
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/Copies/") + fileOf(copied)));
    TaskCommandRef scan = session->updateMessages(QStringLiteral("Copies"));
    ASSERT_TRUE(scan->waitForCompletion(false));
    EXPECT_EQ(scan->error(), 0);
    const QList<tbv::sessions::testing::MemoryMessage> rows = store->messagesIn(account->urlString() + QStringLiteral("Copies"));
    // One row again, though not the same one: the scan took away the copy's row and added that of
    // the dropped file, which keeps its own name.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().fileName, QStringLiteral("dropped.eml"));
    EXPECT_EQ(rows.first().headers.subject, QStringLiteral("Dropped"));
}

// On the in-memory store: a check of deferrals ends those of the Deferred folder's messages whose
// time has passed (unread again, and handed on to go back to the Inbox) and those left on messages
// moved out of it by other means, in one transaction; a deferral still ahead, or another account's,
// stays; no row goes; and a failed commit ends none and hands nothing on.
TEST_F(LocalSessionTest, DeferralsThatCameDueGoBackUnreadAndAFailedCommitEndsNone)
{
    MemorySession memory;
    const auto &[store, account, session] = memory.parts();
    // The address is asked of the session and not spelled out, so the test's mailbox is the one
    // the session looks for.
    const qint64 deferredBox = store->createMailbox(session->urlLForDefaultMailbox(QStringLiteral("Deferred")),
                                                    account->objectID(), kMailboxDeferred);
    const qint64 inbox = store->createMailbox(account->urlString() + QStringLiteral("INBOX"), account->objectID(), 0);
    // Same kind of mailbox, but under account 7 instead of -1, so the check must pass over it
    // although its deferral is long due.
    const qint64 foreign = store->createMailbox(QStringLiteral("imap://u@other.example/Deferred"), 7, kMailboxDeferred);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Every message starts out read, so that one which came due can be recognised by having lost
    // that flag. The times are offsets from a single now, taken before the command runs; even -1
    // second is therefore in the past by then.
    const auto deferred = [&](qint64 mailbox, qint64 seconds) {
        MessageHeaders headers;
        headers.subject = QStringLiteral("later");
        const qint64 id = store->addMessage(mailbox, headers, kMessageSeen, 0, QString());
        EXPECT_TRUE(store->setDeferment(id, now.addSecs(seconds), std::nullopt));
        return id;
    };
    const qint64 due = deferred(deferredBox, -60), dueToo = deferred(deferredBox, -1), ahead = deferred(deferredBox, 3600),
                 movedOut = deferred(inbox, 3600), otherAccount = deferred(foreign, -60);
    const std::vector<qint64> all{due, dueToo, ahead, movedOut, otherAccount};
    std::mutex toldLock;
    QList<qint64> toldBack;
    // The hook belongs to the class, not to this session, and it holds local variables by
    // reference. It has to be taken out again before the test returns.
    SharedSession::setDefermentCommandHook([&](const QString &name, qint64 row, const QString &) {
        std::lock_guard g(toldLock);
        if (name == QLatin1String("ClearDeferment"))
            toldBack << row;
    });
    // An ended deferral is recognised by its time no longer being valid.
    const auto pending = [&](qint64 id) { return store->deferment(id)->time.isValid(); };
    const auto seen = [&](qint64 id) { return (store->message(id, nullptr)->flags & kMessageSeen) != 0; };

    store->failCommit = [] { return true; };
    // The check answers 0 even though its commit fails, so the failure has to be read from the
    // messages and from the hook.
    EXPECT_EQ(memory.run(kCommandCheckDeferExpire, {})->error(), 0);
    for (const qint64 id : all)
        EXPECT_TRUE(pending(id) && seen(id)) << "a failed commit changed message " << id;
    EXPECT_TRUE(toldBack.isEmpty());

    store->failCommit = nullptr;
    EXPECT_EQ(memory.run(kCommandCheckDeferExpire, {})->error(), 0);
    SharedSession::setDefermentCommandHook({});
    // The two that came due, in the order they were added. The one moved out earlier is missing on
    // purpose: its deferral ends, but it is already where it should be and must not be sent back
    // to the Inbox.
    EXPECT_EQ(toldBack, (QList<qint64>{due, dueToo}));
    const struct {
        qint64 row;
        bool stillDeferred, stillSeen;
        const char *why;
    } expected[] = {
        {due, false, false, "came due"},
        {dueToo, false, false, "came due a second ago"},
        {ahead, true, true, "still ahead"},
        {movedOut, false, true, "moved out by other means: its deferral just ends"},
        {otherAccount, true, true, "another account's"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(pending(e.row), e.stillDeferred) << e.why;
        EXPECT_EQ(seen(e.row), e.stillSeen) << e.why;
    }
    // The rows stay in the store because the hook here merely records; the check itself changes
    // flags and deferrals.
    EXPECT_EQ(store->messages.size(), all.size()) << "no row may go";
}

} // namespace
