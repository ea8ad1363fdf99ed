// The shared session's copies and moves on the in-memory store, between account sessions that
// answer as the server would (or refuse as told) and a message cache of plain folders: what each
// message becomes, what the servers were asked, and what a failed store write leaves behind.
#include "support/EventLoop.h"
#include "support/MemoryStore.h"

#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "models/Controllers.h"
#include "platform/UserDefaults.h"
#include "sessions/SharedSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tbv;
using namespace tbv::sessions;
using tbv::sessions::testing::MemoryMessage;
using tbv::sessions::testing::MemoryStore;
using namespace std::chrono_literals;

namespace {

const QString kAlice = QStringLiteral("imap://alice@mail.example/");
const QString kBob = QStringLiteral("imap://bob@other.example/");
const QString kLocal = QStringLiteral("local://Local%20Folders/");
const QString kRefusal = QStringLiteral("NO [OVERQUOTA] Quota exceeded");

struct Account : SessionAccount {
    QString url;
    int type = kAccountTypeIMAP;
    QString urlString() const override { return url; }
    int accountType() const override { return type; }
    int objectID() const override { return 1; }
    QString username() const override { return {}; }
    QString serverAddress() const override { return {}; }
    int serverPort() const override { return 0; }
    int secureConnectionType() const override { return kSecuritySSL; }
    QString password() const override { return {}; }
};

// An account's session as the shared session drives it: appends read the message file, server
// copies and moves answer new UIDs, deletions are noted; the command named in `refuse` is refused
// with the server's words.
class ServerSession : public AccountSession {
public:
    struct Appended {
        QString mailbox;
        QByteArray bytes;
        qint64 flags;
    };
    ServerSession(const QString &url, int type) : AccountSession(makeAccount(url, type), false)
    {
        setNumberOfSessionThreads(1);
    }
    ~ServerSession() override { terminateForDestruction(); }

    std::mutex lock;
    QString refuse;
    QList<Appended> appended;
    QList<QVariantList> deleted;   // the UIDs of each deletion
    QList<QVariantList> serverMoved; // the UIDs of each server copy or move
    std::function<void()> afterServerMove; // run once the server moved, before it answers

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &) override
    {
        std::lock_guard g(lock);
        const QVariantMap p = command->parameters();
        if (command->command() == refuse) {
            command->setError(kErrorAppendFailed);
            command->setErrorMessage(kRefusal);
        } else if (command->command() == kCommandAppend) {
            QFile file(p.value(kKeyMessageFile).toString());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            appended << Appended{p.value(kKeyMailbox).toString(), file.readAll(), p.value(kKeyFlags).toLongLong()};
            command->setResponse({{kKeyNewRemoteID, qlonglong(m_nextUID++)}});
        } else if (command->command() == kCommandDeleteMessages) {
            deleted << p.value(kKeyRemoteIDs).toList();
        } else if (command->command() == kCommandCopyMessages || command->command() == kCommandMoveMessages) {
            QVariantMap map;
            for (const QVariant &uid : p.value(kKeyUIDs).toList())
                map.insert(uid.toString(), qlonglong(m_nextUID++));
            serverMoved << p.value(kKeyUIDs).toList();
            command->setResponse({{kKeyNewRemoteIDMap, map}});
            if (afterServerMove)
                afterServerMove();
        }
        return true;
    }

private:
    static std::shared_ptr<Account> makeAccount(const QString &url, int type)
    {
        auto account = std::make_shared<Account>();
        account->url = url;
        account->type = type;
        return account;
    }
    quint32 m_nextUID = 100;
};

// Each mailbox's cache folder under one root; a message is its "<row>.f.eml" or its own name.
struct FolderCache : SessionMessageCache {
    QString root;
    QString cacheRoot() override { return root; }
    QString cacheFolderPathForMailbox(const QString &url) override
    {
        return root + u'/' + QString(url).replace(QStringLiteral("://"), QStringLiteral("/"));
    }
    void deleteCacheFileForMessage(qint64, const QString &) override {}
    QString cacheFileForMessage(qint64 uid, const QString &fileName, const QString &url) override
    {
        const QDir folder(cacheFolderPathForMailbox(url));
        for (const QString &name : {fileName, QStringLiteral("%1.f.eml").arg(uid)})
            if (!name.isEmpty() && QFile::exists(folder.filePath(name)))
                return folder.filePath(name);
        return {};
    }
};

enum class Destination { OtherAccount, Local, SameAccount };

class SharedCopyMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        modelDefaults().setObject(SharedSession::attachmentCursorKey(), 0); // no attachment scan
        m_cache->root = m_root.path();
        m_inbox = mailbox(kAlice + QStringLiteral("INBOX"), 1, (10ull << 32) | 3);
        m_archive = mailbox(kAlice + QStringLiteral("Archive"), 1, (5ull << 32) | 50);
        m_bobDest = mailbox(kBob + QStringLiteral("Dest"), 2, (5ull << 32) | 50);
        m_localDest = mailbox(kLocal + QStringLiteral("Dest"), -1, 0xFFFFFFFFull);
        const qint64 flags[] = {kMessageSeen | kMessageFlagged, 0, kMessageAnswered};
        for (quint32 uid = 1; uid <= 3; ++uid) {
            MessageHeaders headers;
            headers.remoteID = uid;
            headers.subject = QStringLiteral("message %1").arg(uid);
            const qint64 id = m_store->addMessage(m_inbox.id, headers, flags[uid - 1], 0, {});
            const QByteArray bytes = "Subject: message " + QByteArray::number(uid) + "\r\n\r\nbody\r\n";
            write(fileIn(m_inbox, id), bytes);
            m_rows << id;
            m_bytes[id] = bytes;
            m_flags[id] = flags[uid - 1];
        }
        for (const auto &session : {m_alice, m_bob, m_local})
            AccountSession::addSession(session->account()->urlString(), session);
        SharedSession::Services services;
        services.cache = m_cache;
        services.store = [store = m_store] { return store; };
        services.pipeline = [this](qint64 id, int, const QVariantMap &) {
            std::lock_guard g(m_store->lock);
            m_learnt << id;
        };
        m_shared = std::make_shared<SharedSession>(services);
    }
    void TearDown() override
    {
        m_shared->sessionWillTerminate(true);
        for (const auto &session : {m_alice, m_bob, m_local})
            AccountSession::removeSessionForAccountURI(session->account()->urlString());
    }

    StoredMailbox mailbox(const QString &url, int account, quint64 lastUID)
    {
        StoredMailbox row = *m_store->mailbox(m_store->createMailbox(url, account, 0));
        row.lastUID = lastUID;
        EXPECT_TRUE(m_store->saveMailbox(row));
        return row;
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString sourceFile(qint64 id) { return m_cache->cacheFileForMessage(id, {}, m_inbox.url); }
    QString fileIn(const StoredMailbox &mailbox, qint64 id)
    {
        return QDir(m_cache->cacheFolderPathForMailbox(mailbox.url)).filePath(QStringLiteral("%1.f.eml").arg(id));
    }
    const StoredMailbox &destination(Destination d) const
    {
        return d == Destination::OtherAccount ? m_bobDest : d == Destination::Local ? m_localDest : m_archive;
    }
    ServerSession &destinationSession(Destination d) const
    {
        return d == Destination::OtherAccount ? *m_bob : d == Destination::Local ? *m_local : *m_alice;
    }

    TaskCommandRef copyMove(bool copy, Destination to)
    {
        QVariantList ids;
        for (qint64 id : m_rows)
            ids << id;
        TaskCommandRef command = m_shared->newCommand(
            kCommandCopyMove, {{kKeyIsCopy, copy}, {kKeyDestination, destination(to).id}, {kKeyMessages, ids}},
            [](TaskCommand *) {});
        m_shared->pushCommand(command, kPriorityDefault, false);
        EXPECT_TRUE(test::pumpUntil([&] { return command->completed(); }, 60s));
        return command;
    }
    // The source rows as they were made: their mailbox, UIDs, file names and files.
    void expectSourcesAsTheyWere()
    {
        for (qint64 id : m_rows) {
            const MemoryMessage row = m_store->messages.at(id);
            EXPECT_EQ(row.mailbox, m_inbox.id) << id;
            EXPECT_EQ(row.remoteID, quint32(m_rows.indexOf(id) + 1)) << id;
            EXPECT_TRUE(row.fileName.isEmpty()) << id;
            EXPECT_EQ(read(sourceFile(id)), m_bytes[id]) << id;
        }
    }

    QTemporaryDir m_root;
    std::shared_ptr<MemoryStore> m_store = std::make_shared<MemoryStore>();
    std::shared_ptr<FolderCache> m_cache = std::make_shared<FolderCache>();
    std::shared_ptr<ServerSession> m_alice = std::make_shared<ServerSession>(kAlice, kAccountTypeIMAP);
    std::shared_ptr<ServerSession> m_bob = std::make_shared<ServerSession>(kBob, kAccountTypeIMAP);
    std::shared_ptr<ServerSession> m_local = std::make_shared<ServerSession>(kLocal, kAccountTypeLocal);
    std::shared_ptr<SharedSession> m_shared;
    StoredMailbox m_inbox, m_archive, m_bobDest, m_localDest;
    QList<qint64> m_rows;
    QHash<qint64, QByteArray> m_bytes;
    QHash<qint64, qint64> m_flags;
    QList<qint64> m_learnt;
};

struct Case {
    const char *name;
    bool copy;
    Destination to;
};
std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.name; }

class CopyMoveCases : public SharedCopyMoveTest, public ::testing::WithParamInterface<Case> {};

// A copy sends each message once with its flags and leaves its row; a move re-points each row once
// its copy exists, takes its file along, deletes the source once and counts on the rows as they are.
TEST_P(CopyMoveCases, KeepFlagsAndEveryMessageOnce)
{
    const Case c = GetParam();
    const StoredMailbox &to = destination(c.to);
    const TaskCommandRef command = copyMove(c.copy, c.to);
    EXPECT_EQ(command->error(), 0) << command->errorMessage().toStdString();
    EXPECT_EQ(command->response().value(kKeyDoneCount).toInt(), 3);
    EXPECT_EQ(command->response().value(kKeyFailedCount).toInt(), 0);

    const bool appends = c.copy ? c.to != Destination::SameAccount : c.to == Destination::OtherAccount;
    QList<ServerSession::Appended> appended = destinationSession(c.to).appended;
    ASSERT_EQ(appended.size(), appends ? 3 : 0);
    std::sort(appended.begin(), appended.end(), [](auto &a, auto &b) { return a.bytes < b.bytes; });
    for (int i = 0; i < appended.size(); ++i) {
        EXPECT_EQ(appended[i].bytes, m_bytes[m_rows[i]]);
        EXPECT_EQ(appended[i].flags, m_flags[m_rows[i]]);
        EXPECT_EQ(appended[i].mailbox, QStringLiteral("Dest"));
    }
    EXPECT_EQ(m_learnt.size(), 3);
    if (c.copy) {
        expectSourcesAsTheyWere();
        EXPECT_TRUE(m_alice->deleted.isEmpty());
        return;
    }

    // Moved: each row once at the destination with its flags, its file beside it.
    QSet<quint32> newUIDs;
    for (qint64 id : m_rows) {
        const MemoryMessage row = m_store->messages.at(id);
        EXPECT_EQ(row.mailbox, to.id) << id;
        EXPECT_EQ(row.originalMailbox, m_inbox.id) << id;
        EXPECT_EQ(row.flags, m_flags[id]) << id;
        EXPECT_FALSE(QFile::exists(fileIn(m_inbox, id))) << id;
        EXPECT_EQ(read(fileIn(to, id)), m_bytes[id]) << id;
        if (c.to == Destination::Local) {
            EXPECT_EQ(row.remoteID, 0u);
            EXPECT_EQ(row.fileName, QFileInfo(fileIn(to, id)).fileName());
        } else {
            newUIDs << row.remoteID;
        }
    }
    const QVariantList oldUIDs{1, 2, 3};
    if (c.to == Destination::SameAccount) {
        EXPECT_EQ(m_alice->serverMoved, QList<QVariantList>{oldUIDs});
        EXPECT_TRUE(m_alice->deleted.isEmpty()) << "the server's move took them";
    } else {
        EXPECT_EQ(m_alice->deleted, QList<QVariantList>{oldUIDs});
    }
    if (c.to != Destination::Local) {
        EXPECT_EQ(newUIDs, (QSet<quint32>{100, 101, 102}));
        EXPECT_EQ(m_store->mailbox(to.id)->lastUID, (8ull << 32) | 102) << "three more, the last numbered 102";
    }
    EXPECT_EQ(m_store->mailbox(m_inbox.id)->lastUID, (7ull << 32) | 3) << "three fewer at the source";
}

INSTANTIATE_TEST_SUITE_P(SharedCopyMove, CopyMoveCases,
                         ::testing::Values(Case{"copy to another account", true, Destination::OtherAccount},
                                           Case{"move to another account", false, Destination::OtherAccount},
                                           Case{"copy to a local folder", true, Destination::Local},
                                           Case{"move to a local folder", false, Destination::Local},
                                           Case{"move within the account", false, Destination::SameAccount}),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A move whose row changes do not reach the disk leaves every source row and file as it was, and
// deletes nothing at the source: the copies made are extra, never the only ones.
TEST_F(SharedCopyMoveTest, AFailingCommitLeavesSourceRowsAndFilesAsTheyWere)
{
    m_store->failCommit = [] { return true; };
    for (const Destination to : {Destination::OtherAccount, Destination::Local, Destination::SameAccount}) {
        SCOPED_TRACE(int(to));
        const TaskCommandRef command = copyMove(false, to);
        EXPECT_EQ(command->error(), kErrorMove);
        EXPECT_EQ(command->response().value(kKeyFailedCount).toInt(), 3);
        EXPECT_EQ(command->response().value(kKeyDoneCount).toInt(), 0);
        for (const QVariant &reason : command->response().value(kKeyFailedReasons).toMap())
            EXPECT_EQ(reason.toString(), QStringLiteral("copied, but the message store could not follow the move"));
        expectSourcesAsTheyWere();
        for (qint64 id : m_rows)
            EXPECT_FALSE(QFile::exists(fileIn(destination(to), id))) << id;
        EXPECT_TRUE(m_alice->deleted.isEmpty());
        EXPECT_EQ(m_store->mailbox(destination(to).id)->lastUID, destination(to).lastUID);
    }
}

// A sync of the source running beside a move within the account removes a row the server has just
// moved, before the row could follow. The server answered its new UID, so it is reported moved (the
// destination's next sync brings it); the counters count only the rows that followed, so that sync
// sees one message more than stored and lists the folder whole.
TEST_F(SharedCopyMoveTest, AMessageTheServerMovedCountsWhenASyncRemovedItsRowFirst)
{
    const qint64 gone = m_rows[1];
    m_alice->afterServerMove = [&] { ASSERT_TRUE(m_store->removeMessage(gone)); };
    const TaskCommandRef command = copyMove(false, Destination::SameAccount);
    EXPECT_EQ(command->error(), 0) << command->errorMessage().toStdString();
    EXPECT_EQ(command->response().value(kKeyDoneCount).toInt(), 3);
    EXPECT_EQ(command->response().value(kKeyFailedCount).toInt(), 0);
    EXPECT_EQ(m_store->messages.count(gone), 0u);
    for (qint64 id : {m_rows[0], m_rows[2]}) {
        EXPECT_EQ(m_store->messages.at(id).mailbox, m_archive.id) << id;
        EXPECT_EQ(m_store->messages.at(id).flags, m_flags[id]) << id;
    }
    EXPECT_EQ(m_store->mailbox(m_archive.id)->lastUID >> 32, 7u) << "two rows followed";
    EXPECT_EQ(m_store->mailbox(m_inbox.id)->lastUID >> 32, 8u);
}

// A server that refuses a step has its words reported for each message it left where it was.
TEST_F(SharedCopyMoveTest, ARefusedServerStepIsReportedWithTheServersWords)
{
    struct Refusal {
        const char *name;
        bool copy;
        Destination to;
        std::shared_ptr<ServerSession> refuser;
        QString command;
        bool rowsStay;
    };
    for (const Refusal &r : {Refusal{"append of a copy", true, Destination::OtherAccount, m_bob, kCommandAppend, true},
                             Refusal{"append of a move", false, Destination::OtherAccount, m_bob, kCommandAppend, true},
                             Refusal{"move on the server", false, Destination::SameAccount, m_alice,
                                     kCommandMoveMessages, true},
                             // Copied, but still at the source as well (the row follows its copy): last.
                             Refusal{"deletion at the source", false, Destination::OtherAccount, m_alice,
                                     kCommandDeleteMessages, false}}) {
        SCOPED_TRACE(r.name);
        r.refuser->refuse = r.command;
        const TaskCommandRef command = copyMove(r.copy, r.to);
        r.refuser->refuse.clear();
        EXPECT_EQ(command->error(), r.copy ? kErrorCopy : kErrorMove);
        EXPECT_EQ(command->response().value(kKeyDoneCount).toInt(), 0);
        EXPECT_EQ(command->response().value(kKeyFailedCount).toInt(), 3);
        const QVariantMap reasons = command->response().value(kKeyFailedReasons).toMap();
        EXPECT_EQ(reasons.size(), 3);
        for (const QVariant &reason : reasons)
            EXPECT_TRUE(reason.toString().contains(kRefusal)) << reason.toString().toStdString();
        if (r.rowsStay)
            expectSourcesAsTheyWere();
    }
}

} // namespace
