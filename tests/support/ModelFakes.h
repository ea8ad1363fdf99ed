/*
 * Lets tests run the model layer against in-memory lists and maps, then read back what it asked
 * for. ModelTest owns the fakes through shared pointers and startRoot hands them to a composition
 * root, so model code reaches them in place of a keychain, a database and mail servers. Sessions
 * complete nothing by themselves: a recorded call leaves its text in `commands` and its completion
 * in `completions`, and the test runs the completion when it wants the reply to arrive. A restart
 * keeps the same fakes, so their contents carry over to the new root.
 */
#pragma once
// Fakes behind the model layer's interfaces, and a fixture that gives every test fresh user
// defaults, a fake keychain and no shared controllers.
#include "app/CompositionRoot.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailboxDirectory.h"
#include "models/PasswordPrompt.h"
#include "models/PasswordStore.h"
#include "models/SignatureStore.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <mutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tbv::test {

class FakePasswordStore : public PasswordStore
{
public:
    QHash<QPair<QString, QString>, QString> items;
    QString failWrites;   // non-empty: every write fails with this reason
    QString unavailable;  // non-empty: no keychain answers, for this reason
    int reads = 0;

    QString unavailableReason() override { return unavailable; }

    ReadResult readPassword(const QString &service, const QString &account) override
    {
        // Counted before the lookup, so a read that ends in NotFound counts too.
        ++reads;
        auto it = items.find({service, account});
        if (it == items.end())
            return {Status::NotFound, {}, {}};
        return {Status::Ok, *it, {}};
    }
    QString writePassword(const QString &service, const QString &account, const QString &password) override
    {
        if (!failWrites.isEmpty())
            return failWrites;
        items.insert({service, account}, password);
        return {};
    }
    QString deletePassword(const QString &service, const QString &account) override
    {
        items.remove({service, account});
        return {};
    }
};

class FakeMailboxDirectory : public MailboxDirectory
{
public:
    QList<MailboxRow> rows;
    bool available = true;
    QStringList log;
    qint64 nextUid = 1;

    // Numbers rows from 1 upwards. The reference points into `rows`: use it at once, since a later
    // add or a removal can move or destroy the element behind it.
    MailboxRow &add(const QString &url, qint64 account, quint32 flags = kMailboxSubscribed)
    {
        MailboxRow r;
        r.uid = nextUid++;
        r.url = url;
        r.accountId = account;
        r.flags = flags;
        rows.append(r);
        return rows.last();
    }
    QList<MailboxRow> sorted(QList<MailboxRow> list) const
    {
        // The stable sort keeps rows with equal URLs in the order they were added. The comparison
        // is case-sensitive, although the URL lookups below ignore case, so "Z" comes before "a".
        std::stable_sort(list.begin(), list.end(),
                         [](const MailboxRow &a, const MailboxRow &b) { return a.url < b.url; });
        return list;
    }
    bool isAvailable() override { return available; }
    QList<MailboxRow> mailboxesWithURLContaining(const QString &text, quint32 mask) override
    {
        QList<MailboxRow> out;
        // A row needs all bits of `mask`: flags 5 pass mask 4 but not mask 6, as 5 & 6 is 4. A
        // mask of 0 lets every flag value through.
        for (const MailboxRow &r : rows)
            if (r.url.contains(text, Qt::CaseInsensitive) && (r.flags & mask) == mask)
                out.append(r);
        return sorted(out);
    }
    QList<MailboxRow> mailboxesForAccount(qint64 id) override
    {
        QList<MailboxRow> out;
        for (const MailboxRow &r : rows)
            if (r.accountId == id)
                out.append(r);
        return sorted(out);
    }
    std::optional<MailboxRow> mailboxForURL(const QString &url) override
    {
        for (const MailboxRow &r : rows)
            if (r.url.compare(url, Qt::CaseInsensitive) == 0)
                return r;
        return std::nullopt;
    }
    std::optional<MailboxRow> mailboxWithUID(qint64 uid) override
    {
        for (const MailboxRow &r : rows)
            if (r.uid == uid)
                return r;
        return std::nullopt;
    }
    bool updateFlags(qint64 uid, quint32 flags) override
    {
        for (MailboxRow &r : rows)
            if (r.uid == uid) {
                r.flags = flags;
                // The log holds the uid in decimal and the flags in hexadecimal: uid 3 with flags
                // 26 gives "flags 3 1a". An unknown uid logs nothing and returns false.
                log.append(QStringLiteral("flags %1 %2").arg(uid).arg(flags, 0, 16));
                return true;
            }
        return false;
    }
    // Plays the removal as a transaction whose steps a test can check in `log`. Two mailboxes with
    // uids 1 and 2, in URL order, give begin, messages 1, mailbox 1, messages 2, mailbox 2,
    // commit. onDone runs once the rows are gone but before commit. An unavailable directory
    // returns false without logging or calling onDone.
    bool removeMailboxesOfAccount(qint64 id, const std::function<void()> &onDone) override
    {
        if (!available)
            return false;
        log.append(QStringLiteral("begin"));
        // mailboxesForAccount returns a list of its own, so removing from `rows` inside the loop
        // leaves the iteration intact.
        for (const MailboxRow &r : mailboxesForAccount(id)) {
            log.append(QStringLiteral("messages %1").arg(r.uid));
            rows.removeIf([&](const MailboxRow &x) { return x.uid == r.uid; });
            log.append(QStringLiteral("mailbox %1").arg(r.uid));
        }
        onDone();
        log.append(QStringLiteral("commit"));
        return true;
    }
};

struct FakeSession : AccountSessionLink {
    QStringList commands;
    QList<SessionCompletion> completions;
    QString urlPrefix;   // the account URL, for urlLForDefaultMailbox
    QList<QPair<int, int>> secureTypes;

    // Appends to both lists, so a command and its completion share an index until cancelWorkers or
    // sessionWillTerminate adds to `commands` alone. After "capa", "cancel", "new" the completion
    // of "new" is at index 1 and its command at 2. Calls that take no completion store an empty
    // one, so test it before calling it.
    void record(const QString &c, SessionCompletion done)
    {
        commands.append(c);
        completions.append(std::move(done));
    }
    void getServerCapabilities(SessionCompletion d) override { record(QStringLiteral("capa"), d); }
    void updateMailboxes(SessionCompletion d) override { record(QStringLiteral("umbxs"), d); }
    void getNewMessages(bool, SessionCompletion d) override { record(QStringLiteral("new"), d); }
    void updateMessages(const QString &p, SessionCompletion d) override { record(QStringLiteral("umsgs ") + p, d); }
    void createFolder(const QString &n, SessionCompletion d) override { record(QStringLiteral("createfolder ") + n, d); }
    void renameFolder(const QString &o, const QString &n, SessionCompletion d) override
    {
        record(QStringLiteral("renamefolder %1 %2").arg(o, n), d);
    }
    void subscribeFolder(const QString &p, const QVariantMap &, SessionCompletion d) override
    {
        record(QStringLiteral("subscribe ") + p, d);
    }
    void deleteMessages(const QVariantMap &params) override
    {
        record(QStringLiteral("deletemessages %1").arg(params.value("mailbox").toString()), {});
    }
    void pushCommand(const QString &c, const QVariantMap &params, int priority, bool, const QVariantMap &context,
                     SessionCompletion d) override
    {
        // Wraps the completion so that the result carries the command, parameters and context it
        // was pushed with. A test fills in just the outcome, such as an error code; these three
        // fields are overwritten on the way. Command "x" with priority 5 is recorded as "x 5".
        record(QStringLiteral("%1 %2").arg(c).arg(priority), [params, context, c, d](const SessionCommandResult &r) {
            SessionCommandResult full = r;
            full.command = c;
            full.parameters = params;
            full.context = context;
            if (d)
                d(full);
        });
    }
    QString urlLForDefaultMailbox(const QString &name) override { return urlPrefix + name; }
    void cancelWorkers(bool) override { commands.append(QStringLiteral("cancel")); }
    void sessionWillTerminate(bool) override { commands.append(QStringLiteral("terminate")); }
    void setSecureConnectionType(int type, int port) override { secureTypes.append({type, port}); }
    void changeMessageFlags(qint64 row, quint64 flags, bool add) override
    {
        record(QStringLiteral("%1 %2 %3").arg(add ? "addflags" : "remflags").arg(row).arg(flags), {});
    }
};

struct FakeSessionProvider : AccountSessionProvider {
    QHash<QString, std::shared_ptr<FakeSession>> sessions;
    QList<QVariantMap> moves;
    QStringList offline;   // account URLs that get no session
    // Accounts ask for their sessions from any thread, as the real provider allows.
    std::mutex sessionsLock;
    std::shared_ptr<AccountSessionLink> addSessionForAccount(MailAccount &account) override
    {
        if (offline.contains(account.urlString()))
            return nullptr;
        auto s = std::make_shared<FakeSession>();
        s->urlPrefix = account.urlString();
        const std::lock_guard lock(sessionsLock);
        // Keyed by the account's URL at this moment: a second request for the same URL replaces
        // the map's entry, while the earlier session lives on for whoever still holds it.
        // removeSessionForAccount finds the entry only while the URL is unchanged.
        sessions.insert(account.urlString(), s);
        return s;
    }
    void removeSessionForAccount(MailAccount &account) override
    {
        const std::lock_guard lock(sessionsLock);
        sessions.remove(account.urlString());
    }
    void move(const QVariantMap &p) override { moves.append(p); }
};

class FakeSignatureStore : public SignatureStore
{
public:
    QVariantList list;
    int nextId = 1000;
    QVariantList signatures() override { return list; }
    int addNewSignature(const QByteArray &rich, const QString &name, bool match) override
    {
        int id = nextId++;
        list.append(QVariantMap{{"id", id}, {"name", name}, {"matchFont", match}, {"signature", rich}});
        return id;
    }
    int addNewSignatureWithString(const QString &text, const QString &name) override
    {
        return addNewSignature(text.toUtf8(), name, false);
    }
};

// Fresh defaults, keychain, directory, sessions and signature store for each test.
class ModelTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakePasswordStore> keychain = std::make_shared<FakePasswordStore>();
    std::shared_ptr<FakeMailboxDirectory> mailboxes = std::make_shared<FakeMailboxDirectory>();
    std::shared_ptr<FakeSessionProvider> sessions = std::make_shared<FakeSessionProvider>();
    std::shared_ptr<FakeSignatureStore> signatures = std::make_shared<FakeSignatureStore>();
    QList<AccountErrorReport> errors;
    PasswordPrompt::Factory prompt; // the prompt a test shows, none by default

    // Declared last so that it is destroyed first, while the defaults it has a raw pointer to
    // still exist.
    std::unique_ptr<app::CompositionRoot> root;

    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        startRoot();
    }
    void TearDown() override { root.reset(); }
    // Only the fakes: nothing of the real stack runs in these tests.
    void startRoot()
    {
        app::RootOptions options;
        options.defaults = defaults.get();
        options.openDatabases = false;
        options.lastLayer = app::Layer::Platform;
        options.overrides.passwords = keychain;
        options.overrides.mailboxes = mailboxes;
        options.overrides.sessionProvider = sessions;
        options.overrides.signatures = signatures;
        options.overrides.accountErrors = [this](const AccountErrorReport &r) { errors.append(r); };
        // Looks at `prompt` when the model asks, not when the root starts, so a test can set or
        // change it afterwards.
        options.overrides.passwordPrompt = [this] { return prompt ? prompt() : nullptr; };
        // Called after the fakes are set, so an override can replace any of them, and before the
        // root is built from the options.
        customizeRoot(options);
        // The old root has to go first: the assignment alone would build the new one while the old
        // still existed.
        root.reset();
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();
    }
    // A test's own further fakes.
    virtual void customizeRoot(app::RootOptions &options) { Q_UNUSED(options); }
    // Reloads the defaults from the file, as a new run would see them.
    void restart()
    {
        // The root holds a raw pointer to the defaults, so it goes before they are replaced.
        // synchronize comes before the new object is created on the same file.
        root.reset();
        defaults->synchronize();
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        startRoot();
    }
    // The listed accounts of mail servers (the local folders are always there).
    static QList<MailAccountPtr> mailAccounts()
    {
        QList<MailAccountPtr> out;
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
            if (a->accountType() != kAccountTypeLocal)
                out << a;
        return out;
    }
    static MailAccountPtr imapAccount(const QString &name, const QString &user, const QString &host, int id = 0)
    {
        MailAccount::Settings s;
        s.name = name;
        s.username = user;
        s.serverAddress = host;
        s.accountType = kAccountTypeIMAP;
        // An id of 0 leaves the default objectID of Settings in place.
        if (id)
            s.objectID = id;
        return MailAccount::accountWithSettings(s, false);
    }
};

} // namespace tbv::test
