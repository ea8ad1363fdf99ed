#pragma once
// The IMAP account of the sync and fetch commands, made from an imap:// or imaps:// URL, and the
// wait for a session command from the main thread.
#include "app/CompositionRoot.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "models/ServerKeys.h"
#include "sessions/CommandQueue.h"
#include "sessions/SessionAccount.h"

#include <QString>
#include <memory>
#include <optional>

namespace tbvtool {

struct ToolAccount : tbv::sessions::SessionAccount {
    QString user, host, pass;
    QString given; // the URL as the command line gave it: what messages name the account by
    int port = 0;
    int security = tbv::kSecuritySSL;
    double interval = 300;
    int id = 0; // the account id its rows in messages.db carry: startWithPassword finds it
    QString urlString() const override { return tbv::serverKey(QStringLiteral("imap"), user, host, port); }
    QString name() const override { return given.isEmpty() ? urlString() : given; }
    int accountType() const override { return tbv::kAccountTypeIMAP; }
    int objectID() const override { return id; }
    QString username() const override { return user; }
    QString serverAddress() const override { return host; }
    int serverPort() const override { return port; }
    int secureConnectionType() const override { return security; }
    QString password() const override { return pass; }
    bool passwordCanChange() const override { return false; } // read once: a refusal is final
    QString emailAddress() const override { return user.contains(u'@') ? user : user + u'@' + host; }
    double updateInboxInterval() const override { return interval; }
};

// The port a server URL names: -1 when it names none (the protocol's own port applies), else 1 to
// 65535; nullopt with error set when it names another ("host:0", "host:99999", "host:x"), which
// every command refuses alike rather than replacing it.
std::optional<int> serverURLPort(const QString &urlText, QString *error);

// The account of the URL; null with error set when the URL is not a usable IMAP URL (a port
// outside 1 to 65535 included).
std::shared_ptr<ToolAccount> toolAccountFromURL(const QString &urlText, QString *error);
// The whole stack over the data folder, trusting the CA file when one is named; the session map
// makes sessions for this account only.
tbv::app::RootOptions rootOptions(const std::shared_ptr<ToolAccount> &account, const QString &dataFolder,
                                  const QString &caFile);
// True when no CA file is named or the named one holds a usable PEM certificate; else false with
// error naming the file and the reason.
bool checkCAFile(const QString &caFile, QString *error);
// Why the keychain gave no password for USER at HOST, in words, with what to do about it.
QString noPasswordText(const QString &user, const QString &host, const tbv::PasswordStore::ReadResult &read);
// The account id messages.db's rows already carry for an account key ("imap://user@host/", with the
// port where it is not a standard one), else one no row, stored account record or account of this run
// has: an account made again from its URL finds the rows a sync stored for it, and two accounts never
// share an id, whose rows a synchronisation of either would take as its own. Call after the root started.
int accountIDFor(const QString &accountKey);
// Starts the root, finds the account's id (accountIDFor), then reads the password from TBV_PASSWORD, else from the keychain; false with
// error set when either fails.
bool startWithPassword(tbv::app::CompositionRoot &root, ToolAccount &account, QString *error);

// Lists the account among this run's account records (never saved), so that what finds an account
// by a mailbox's URL (the junk-mail rule's move, rule answers, the rules' account name) finds it.
// Call after the root started. An account already stored for that URL is kept and returned.
tbv::MailAccountPtr listAccountRecord(const ToolAccount &account);

// Keeps the main thread's events flowing until the command completed; true when it succeeded.
bool waitFor(const tbv::sessions::TaskCommandRef &command);

} // namespace tbvtool
