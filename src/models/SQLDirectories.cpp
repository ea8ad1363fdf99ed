/*
 * Answers the model layer's questions about mailboxes and messages, and the database layer's
 * question about accounts. Mailbox queries and flag changes go to MailboxMirror while it is active
 * and otherwise to messages.db through a Connection opened for that one call. Message queries go
 * to the database in either case. Results are copied into plain rows and references, so callers
 * hold no database objects. The account list takes the opposite way, from the accounts controller
 * into summaries for the database layer.
 */
#include "models/SQLDirectories.h"

#include "database/AccountDirectory.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/Transaction.h"
#include "models/Controllers.h"
#include "models/MailboxDirectory.h"
#include "models/MailboxMirror.h"
#include "models/MessageDirectory.h"

namespace tbv {

namespace {

// Opens the calling thread's messages.db connection for one operation; closing keeps it for the
// thread's next use.
class Connection
{
public:
    // Null when no store could be opened; the methods below test for that before they query.
    Connection() : m_db(openDB(MessagesDB)) {}
    ~Connection()
    {
        if (m_db)
            closeDB(m_db, false);
    }
    SQLDatabase *get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

private:
    SQLDatabase *m_db;
};

// Copies plain values, so the row no longer depends on the SQLMailbox or on the connection it was
// read through.
MailboxRow rowOf(const SQLMailbox &m)
{
    MailboxRow r;
    r.uid = m.uid();
    r.url = m.url().toString();
    r.accountId = m.account();
    r.flags = m.flags();
    r.totalMessagesCount = m.totalMessagesCount();
    r.totalUnreadMessagesCount = m.totalUnreadMessagesCount();
    r.totalDeferredMessagesCount = m.totalDeferredMessagesCount();
    r.countsKnown = m.countsKnown();
    return r;
}

QList<MailboxRow> rowsOf(const QList<Ref<SQLMailbox>> &list)
{
    QList<MailboxRow> rows;
    for (const Ref<SQLMailbox> &m : list)
        if (m)
            rows.append(rowOf(*m));
    return rows;
}

MessageRef refOf(const SQLMessage &m)
{
    // Only the identifiers are taken, not the message's content; the remote ID is converted to the
    // signed type MessageRef holds.
    return {m.uid(), m.mailbox(), qint64(m.remoteID())};
}

class SQLMailboxDirectory : public MailboxDirectory
{
public:
    // The store opened at start-up while the main thread reads the copy.
    bool isAvailable() override { return MailboxMirror::isActive() || bool(Connection()); }

    QList<MailboxRow> mailboxesWithURLContaining(const QString &text, quint32 mask) override
    {
        // This test comes before the Connection in each query here, so no database connection is
        // opened by these methods while the mirror is active.
        if (MailboxMirror::isActive())
            return MailboxMirror::rowsWithURLContaining(text, mask);
        Connection db;
        if (!db)
            return {};
        return rowsOf(SQLMailbox::getMailboxesWithAttribute(text, QStringLiteral("url"), 2, mask, db.get()));
    }

    QList<MailboxRow> mailboxesForAccount(qint64 accountId) override
    {
        if (MailboxMirror::isActive())
            return MailboxMirror::rowsOfAccount(accountId);
        Connection db;
        return db ? rowsOf(SQLMailbox::getMailboxesForAccount(accountId, db.get())) : QList<MailboxRow>();
    }

    // An empty result means either that there is no such mailbox or that no store could be opened;
    // isAvailable() tells the two apart.
    std::optional<MailboxRow> mailboxForURL(const QString &url) override
    {
        if (MailboxMirror::isActive())
            return MailboxMirror::rowForURL(url);
        Connection db;
        if (!db)
            return std::nullopt;
        auto m = SQLMailbox::getMailboxForURL(UrlString(url), db.get());
        return m ? std::optional<MailboxRow>(rowOf(*m)) : std::nullopt;
    }

    std::optional<MailboxRow> mailboxWithUID(qint64 uid) override
    {
        if (MailboxMirror::isActive())
            return MailboxMirror::rowWithUID(uid);
        Connection db;
        if (!db)
            return std::nullopt;
        auto m = SQLMailbox::getObjectWithUID(uid, db.get());
        return m ? std::optional<MailboxRow>(rowOf(*m)) : std::nullopt;
    }

    bool updateFlags(qint64 uid, quint32 flags) override
    {
        if (MailboxMirror::isActive()) {
            // setFlags() reports nothing back here, so the row is looked up first to return false
            // for an unknown uid, as the database branch does.
            if (!MailboxMirror::rowWithUID(uid))
                return false;
            MailboxMirror::setFlags({{uid, flags}});
            return true;
        }
        Connection db;
        if (!db)
            return false;
        auto m = SQLMailbox::getObjectWithUID(uid, db.get());
        if (!m)
            return false;
        m->updateFlags(flags, db.get());
        // saveToDB() returns a number, and zero counts as a failed save.
        return m->saveToDB(db.get()) != 0;
    }

    // Unlike updateFlags(), the mirror branch does not look the rows up: it passes them all on and
    // returns true. Only the database branch can report a failure.
    bool updateFlagsOfRows(const QList<std::pair<qint64, quint32>> &rows) override
    {
        if (MailboxMirror::isActive()) {
            MailboxMirror::setFlags(rows);
            return true;
        }
        Connection db;
        if (!db)
            return false;
        return SQLMailbox::saveFlagsOfRows(rows, db.get());
    }

    // onDone runs on both paths that do the removal, but not when the store cannot be opened; then
    // the call returns false with nothing changed.
    bool removeMailboxesOfAccount(qint64 accountId, const std::function<void()> &onDone) override
    {
        if (MailboxMirror::isActive()) {
            MailboxMirror::removeAccount(accountId);
            onDone();
            return true;
        }
        Connection db;
        if (!db)
            return false;
        // One transaction spans all of the account's mailboxes, so they go together or not at all.
        // Within it, a mailbox's messages are removed by the mailbox uid before the mailbox row
        // itself.
        Transaction transaction(db.get());
        for (const Ref<SQLMailbox> &m : SQLMailbox::getMailboxesForAccount(accountId, db.get())) {
            SQLMessage::removeMessagesForMailbox(m->uid(), db.get());
            m->removeFromDB(db.get());
        }
        // Runs before the commit, so only the returned value tells whether the removal was kept.
        onDone();
        return transaction.commit();
    }

    // This and refreshCounts() go straight to the mirror without asking whether it is active,
    // since the database branch reads afresh on each call and has nothing to refresh.
    void refreshMailboxes(const std::function<void()> &then) override { MailboxMirror::reload(then); }
    void refreshCounts(qint64 mailboxUid) override { MailboxMirror::refreshCounts(mailboxUid); }

    qint64 uidOfNotificationValue(const QVariant &value) override
    {
        // A notification may carry the mailbox object itself, a type the base class is not asked
        // about. A null reference gives 0; any other type is left to the base class.
        if (value.metaType() == QMetaType::fromType<Ref<SQLMailbox>>()) {
            auto m = value.value<Ref<SQLMailbox>>();
            return m ? m->uid() : 0;
        }
        return MailboxDirectory::uidOfNotificationValue(value);
    }
};

class SQLMessageDirectory : public MessageDirectory
{
public:
    // The store opened at start-up while the main thread reads the copy.
    bool isAvailable() override { return MailboxMirror::isActive() || bool(Connection()); }

    // Returns an empty list both for a mailbox without messages and when the store cannot be
    // opened. messagesMatching() keeps the two apart by returning no list at all in the second
    // case.
    QList<MessageRef> messagesForMailbox(qint64 mailboxUid) override
    {
        Connection db;
        QList<MessageRef> out;
        if (!db)
            return out;
        for (const Ref<SQLMessage> &m : SQLMessage::getMessagesForMailbox(mailboxUid, db.get()))
            if (m)
                out.append(refOf(*m));
        return out;
    }

    std::optional<MessageRef> messageWithUID(qint64 uid) override
    {
        Connection db;
        if (!db)
            return std::nullopt;
        auto m = SQLMessage::getObjectWithUID(uid, db.get());
        return m ? std::optional<MessageRef>(refOf(*m)) : std::nullopt;
    }

    std::optional<QList<MessageRef>> messagesMatching(const QString &where, const QVariantList &values) override
    {
        Connection db;
        if (!db)
            return std::nullopt;
        QList<MessageRef> out;
        for (const Ref<SQLMessage> &m :
             SQLMessage::getMessagesMatchingQueryString(where, values, QString(), 0, db.get()))
            if (m)
                out.append(refOf(*m));
        return out;
    }

    // Counts in the database without building message objects here; no value means that the store
    // could not be opened, which is different from a count of 0.
    std::optional<int> countMatching(const QString &where, const QVariantList &values) override
    {
        Connection db;
        if (!db)
            return std::nullopt;
        return SQLMessage::getMessagesCountMatchingQuery(where, values, db.get());
    }
};

// The account list as the database layer sees it.
class ModelAccountDirectory : public AccountDirectory
{
public:
    // Built anew from the controller on each call, so a change to the accounts shows in the next
    // call and no copy has to be kept up to date.
    QList<AccountSummary> accounts() override
    {
        QList<AccountSummary> out;
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts()) {
            AccountSummary s;
            s.objectID = a->accountID();
            s.accountType = a->accountType();
            s.url = a->urlString();
            s.emailAddress = a->emailAddress();
            // The assigned Deferred mailbox, else the one the account's session defers into.
            s.deferredMailboxURL = a->mailboxForSpecialFolder(QStringLiteral("Deferred"));
            // An empty assignment means that none was made, so the default mailbox's URL is used
            // instead.
            if (s.deferredMailboxURL.isEmpty())
                s.deferredMailboxURL = a->urlLForDefaultMailbox(QStringLiteral("Deferred"));
            out.append(s);
        }
        return out;
    }
};

} // namespace

// The classes stay private to this unit; callers get them only through their interfaces, here and
// in the two functions below.
std::shared_ptr<MailboxDirectory> makeSQLMailboxDirectory()
{
    return std::make_shared<SQLMailboxDirectory>();
}

std::shared_ptr<MessageDirectory> makeSQLMessageDirectory()
{
    return std::make_shared<SQLMessageDirectory>();
}

std::shared_ptr<AccountDirectory> makeModelAccountDirectory()
{
    return std::make_shared<ModelAccountDirectory>();
}

} // namespace tbv
