#pragma once
// Commands between installations that share an IMAP account: small messages in the account's
// hidden mailbox ".TBVSync" (or "TBVSync" where "." separates levels) that tell the other
// installations of deferrals and tag changes. Each
// subject is `command:"NAME" clientID:"ID" key:"value" ...` followed by ` mac:"HEX"`, the
// HMAC-SHA256 of the text before it keyed by the account's sync key (PBKDF2 of the account
// password, salted with the lower-cased user and server, kept in the keychain), so that every
// installation that can log in writes and checks them and nothing else is replayed.
//
// Writing runs on the caller's thread up to the append pushed on the account's session; reading
// ("prc") runs on the account's IMAP worker thread.
#include "models/RemoteCommandSender.h"
#include "sessions/SessionAccount.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tbv::sessions {

class IMAPSession;
class SessionAccount;
class SessionStore;

class RemoteImapCommandManager : public RemoteCommandSender
{
public:
    // The name of the hidden mailbox.
    static QString syncFolderName(); // ".TBVSync"
    // Where the hidden mailbox lives on a server of this layout, as a path below the account's URL:
    // ".TBVSync" inside the personal namespace, without its leading "." where "." separates levels
    // (a name that begins with the separator names an empty level, which servers refuse):
    // "INBOX/TBVSync" for "INBOX.TBVSync". Every installation derives the same name from the same
    // server, and servers with another separator keep the mailbox they always had.
    static QString syncFolderPath(const ServerLayout &layout);

    // ---- writing ----
    void sendTagCommand(const TagCommandRecord &record) override;
    // {"account" (URL), "command", "validityChecksum", "count", "time" (Defer with a time only)} for
    // "Defer", "CancelDeferment" or "ClearDeferment" (any case) of a message row; empty for another
    // name or without the row or account.
    static QVariantMap createDefermentCommand(const QString &name, qint64 messageRow, SessionStore &store,
                                              const MailAccountPtr &account);
    static void sendDefermentCommands(const QList<QVariantMap> &commands);
    // The deferral hook of the shared session: the command for one message row of an account.
    static void sendDefermentCommand(const QString &name, qint64 messageRow, const QString &accountURL);
    // Writes one command message; false when nothing was written (no account, session, password,
    // sync folder, or the account's commands are off).
    static bool sendCommand(const QString &command, const QString &parameters, const MailAccountPtr &account);
    // Waits (bounded) until every pushed append has completed; for tools and tests.
    static bool waitForPendingWrites(int milliseconds);

    // ---- reading ----
    struct ReplayResult {
        int replayed = 0, skipped = 0, refused = 0;
        bool ran = false;          // false: off, no sync folder, no password, or an update failed
        bool noSyncFolder = false; // the account has no sync folder (yet): nothing to read
    };
    // The "prc" command: updates the sync folder, the Deferred mailbox and the Inbox, then replays
    // every command newer than the last one replayed. On the account's worker thread, with its store.
    static ReplayResult processRemoteCommands(IMAPSession &session, const SessionAccount &account, SessionStore &store,
                                              const std::function<bool(const QString &mailboxPath)> &update);
    // Replays the stored rows of the sync folder above the account's high-water mark. Each
    // command's row change is one transaction, and so is the new mark with the commands acted on;
    // tags change outside any (they are kept elsewhere).
    static ReplayResult replayStoredCommands(const SessionAccount &account, const QString &syncFolderURL,
                                             const QString &deferredURL, const QString &inboxURL,
                                             IMAPSession *session, SessionStore &store);
    static void deletePropertiesForAccount(qint64 accountID);
    // What every "prc" of the account in this process replayed, skipped and refused, summed.
    static ReplayResult totalsForAccount(const QString &accountURL);

    // ---- formats ----
    // red << 24 | green << 16 | blue << 8 | alpha, components times 255 truncated; none is white.
    static QString colorStringWithColor(const std::optional<TagColor> &color);
    static TagColor colorWithString(const QString &text);
    // `"`, `%` and control characters percent-escaped; other text unchanged.
    static QString escapedValue(const QString &value);
    // The key:"value" pairs of a subject (keys lower-cased, values unescaped); the first of a key wins.
    static QMap<QString, QString> parametersOfSubject(const QString &subject);
    static std::optional<QString> paramValueForKey(const QString &key, const QString &subject);
    // The subject with its ` mac:"HEX"`; the text before it when the mac checks, else none.
    static QString signedSubject(const QString &text, const QByteArray &key);
    static std::optional<QString> verifiedSubject(const QString &subject, const QByteArray &key);
    // PBKDF2-HMAC-SHA256 of the password, salted with the lower-cased user and server.
    static QByteArray deriveSyncKey(const QString &password, const QString &user, const QString &server);
    // The account's sync key: derived from the password when one is known (and kept in the
    // keychain), else the keychain's; empty without either.
    static QByteArray syncKey(const QString &user, const QString &server, const QString &password);
    // The client id of this installation: messages.db's "creation" property (0 when missing).
    static qint64 clientID(SessionStore &store);
    // Accounts whose server refused the sync folder: their commands are off.
    static bool commandsOffForAccount(const QString &accountURL);
    static void setCommandsOffForAccount(const QString &accountURL, bool off);

private:
    static QByteArray commandMessage(const QString &subject, const QString &fullName, const QString &address);
    static void cleanUpOldCommands(const MailAccountPtr &account, const QString &syncFolderURL, SessionStore &store);
    static bool replayOne(const QMap<QString, QString> &parameters, const QString &deferredURL, const QString &inboxURL,
                          IMAPSession *session, SessionStore &store);
};

} // namespace tbv::sessions
