/*
 * Builds account and outgoing-server records from stored dictionaries or settings, guards their
 * fields with each record's mutex, and passes an account's work to its server session. Dictionary
 * values are checked first and then go through the ordinary setters; archiving reads them back
 * through valueForKey. Server address and user name together key a password in the keychain, so
 * both are set before a password is written. Session commands carry completions that hold the
 * account weakly and lead to reportErrorToUser or to a next step such as serverCapabilities. Both
 * kinds of record draw their IDs from one registry.
 */
#include "models/MailAccount.h"

#include "core/ErrorCodes.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "models/Controllers.h"
#include "models/IgnoredSettings.h"
#include "models/ModelLog.h"
#include "models/PasswordPrompt.h"
#include "models/PasswordStore.h"
#include "models/ServerKeys.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"

#include <mutex>
#include <QRandomGenerator>
#include <QHash>
#include <QSet>
#include <QUrl>

namespace tbv {

// ---------------------------------------------------------------- URL text

QString escapeForURL(const QString &text, const QString &extra)
{
    // Characters a URL allows as they stand; everything else is escaped.
    static const QByteArray allowed = "!$&'()*+,-./:;=?@_~#";
    // toPercentEncoding leaves the characters in exclude alone, so one named in extra is kept out
    // of it and gets escaped. The text "a b@c" becomes a%20b@c, and with "@" in extra a%20b%40c.
    // The percent sign is not allowed through, so text that is already escaped would be escaped a
    // second time.
    QByteArray exclude;
    for (char c : allowed)
        if (!extra.contains(QLatin1Char(c)))
            exclude.append(c);
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(exclude));
}

QString unescapeFromURL(const QString &text)
{
    return UrlString::percentDecoded(text);
}

// False for a port of 0 or less and for a scheme missing from the table, for which value gives an
// empty list.
bool isStandardServerPort(const QString &scheme, int port)
{
    static const QHash<QString, QList<int>> standard{{QStringLiteral("imap"), {143, 993}},
                                                   {QStringLiteral("pop"), {110, 995}},
                                                   {QStringLiteral("smtp"), {25, 465, 587}}};
    return port > 0 && standard.value(scheme).contains(port);
}

QString serverKey(const QString &scheme, const QString &escapedUser, const QString &host, int port)
{
    const bool named = port > 0 && !isStandardServerPort(scheme, port);
    // All four texts go in with a single arg call. An escaped user such as a%20b contains a
    // percent sign followed by digits, which a later arg call would take for a place marker.
    return QStringLiteral("%1://%2@%3%4/").arg(scheme, escapedUser, host, named ? u':' + QString::number(port) : QString());
}

QString portlessServerKey(const QString &key)
{
    const UrlString url(key);
    if (url.port() < 0)
        return key;
    return QStringLiteral("%1://%2@%3/").arg(url.scheme(), url.user(), url.host());
}

// ---------------------------------------------------------------- fresh IDs

namespace {

// IDs in use by live records of one kind; a fresh ID avoids them, -1, 0, and the IDs of the records
// stored in the user defaults by an earlier run.
struct IdRegistry {
    // Guards inUse. setObjectID takes it while holding the record's own lock, so code holding it
    // must not call back into a record.
    std::mutex lock;
    // Class name to ID; a multi hash because one class has many live records.
    QMultiHash<QString, int> inUse;
};
IdRegistry &idRegistry()
{
    // Never destroyed: records held by other statics still unregister at exit.
    static IdRegistry *r = new IdRegistry;
    return *r;
}

// Moves a record's registration from its old ID to its new one, either of which may be absent. The
// destructors pass no new ID, which only frees the old one.
void registerID(const QString &kind, std::optional<int> oldId, std::optional<int> newId)
{
    IdRegistry &r = idRegistry();
    std::lock_guard l(r.lock);
    if (oldId)
        r.inUse.remove(kind, *oldId);
    if (newId)
        r.inUse.insert(kind, *newId);
}

// Draws random IDs from 1 to one below the largest int (bounded excludes its upper end) until
// neither a stored nor a live record of this kind has it. Stored IDs count because records of an
// earlier run may not be loaded yet. The ID becomes registered once the caller passes it to
// setObjectID.
int freshID(const QString &kind)
{
    QSet<int> stored;
    // The defaults key is the class name with an s, as in MailAccounts. Each stored item has its
    // ID one level down, under objectDictionary.
    const QVariantList records = modelDefaults().array(kind + QLatin1Char('s'));
    for (const QVariant &rec : records) {
        QVariant id = rec.toMap().value(QStringLiteral("objectDictionary")).toMap().value(QStringLiteral("objectID"));
        if (id.isValid())
            stored.insert(id.toInt());
    }
    IdRegistry &r = idRegistry();
    std::lock_guard l(r.lock);
    for (;;) {
        int id = int(QRandomGenerator::global()->bounded(1, std::numeric_limits<int>::max()));
        if (!stored.contains(id) && !r.inUse.contains(kind, id))
            return id;
    }
}

// A value that is absent leaves no entry, so a later load does not call the setter and the record
// keeps its default.
void setIfValid(QVariantMap &m, const QString &key, const QVariant &v)
{
    if (v.isValid() && !v.isNull())
        m.insert(key, v);
}

QVariant optionalValue(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// In Qt 6 a QVariant holding a null QString does not count as null itself. Returning an empty
// QVariant lets setIfValid leave an unset text out, while an empty text that was set is still
// stored.
QVariant stringValue(const QString &s)
{
    return s.isNull() ? QVariant() : QVariant(s);
}

void reportKeychainWriteFailure(const QString &name, const QString &reason)
{
    reportAccountError({name, L("unableToSavePasswordString", "Unable to save password!"), reason, 0});
}

PasswordStore::ReadResult readKeychain(const QString &service, const QString &account)
{
    return PasswordStore::shared()->readPassword(service, account);
}

} // namespace

// ---------------------------------------------------------------- SMTPServer

SMTPServer::SMTPServer() = default;

SMTPServer::~SMTPServer()
{
    registerID(className(), m_objectID, std::nullopt);
}

namespace {

// The record's stored dictionary without the values it cannot use, each noted once with its
// reason; `what` names the record for the user.
QVariantMap usableValues(const QVariantMap &stored, const QString &what)
{
    // One bad value costs only its own key; the rest of the record still loads. The stored
    // dictionary is not changed here.
    QVariantMap usable;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QString problem = accountValueProblem(it.key(), it.value());
        if (problem.isEmpty()) {
            usable.insert(it.key(), it.value());
            continue;
        }
        noteIgnoredSetting(L("settingIgnored", "The setting \u201c%1\u201d of %2 was ignored: %3.").arg(it.key(), what, problem));
    }
    return usable;
}

// Reads a text before the dictionary has been checked, for use in the messages about ignored
// settings. A value of another type gives an empty text.
QString storedText(const QVariantMap &stored, const char *key)
{
    const QVariant v = stored.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

} // namespace

// Passes no password, so loading a server writes nothing to the keychain, and passes false at the
// end so that the new record is not added to the shared list from here.
std::shared_ptr<SMTPServer> SMTPServer::smtpServerWithDictionary(const QVariantMap &stored)
{
    const QVariantMap d = usableValues(
        stored, L("settingOfServer", "the outgoing server \u201c%1\u201d").arg(storedText(stored, "serverAddress")));
    // Keeps a missing or ignored value apart from a stored 0, so that smtpServerWithUsername sets
    // only what was really there.
    auto opt = [&](const char *key) -> std::optional<int> {
        QVariant v = d.value(QLatin1String(key));
        return v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
    };
    QVariant auth = d.value(QStringLiteral("useAuthentication"));
    auto server = smtpServerWithUsername(
        d.value(QStringLiteral("username")).toString(), std::nullopt,
        d.value(QStringLiteral("serverAddress")).toString(), opt("serverPort"), opt("secureConnectionType"),
        auth.isValid() ? std::optional<bool>(auth.toBool()) : std::nullopt, opt("objectID"), false);
    for (const QVariant &id : d.value(QStringLiteral("accountIDs")).toList())
        server->addAccountID(id.toInt());
    return server;
}

// Address and user name come first: setPassword stores the password under both, and changing
// either one later drops a password kept until quit. Settings that are not given keep the record's
// defaults.
std::shared_ptr<SMTPServer> SMTPServer::smtpServerWithUsername(
    const QString &username, const std::optional<QString> &password, const QString &serverAddress,
    std::optional<int> serverPort, std::optional<int> secureConnectionType,
    std::optional<bool> useAuthentication, std::optional<int> objectID, bool addToSharedSMTPServers)
{
    auto s = std::make_shared<SMTPServer>();
    s->setServerAddress(serverAddress);
    s->setUsername(username);
    if (serverPort)
        s->setServerPort(*serverPort);
    if (secureConnectionType)
        s->setSecureConnectionType(*secureConnectionType);
    if (useAuthentication)
        s->setUseAuthentication(*useAuthentication);
    if (password)
        s->setPassword(*password);
    // An ID of 0 counts as none, like a missing one, and is replaced by a fresh ID. This happens
    // before the record is listed, since listed servers are looked up by ID.
    s->setObjectID(objectID && *objectID != 0 ? *objectID : freshID(s->className()));
    if (addToSharedSMTPServers)
        SMTPServersController::sharedController()->addObject(s);
    return s;
}

std::optional<int> SMTPServer::objectID() const { std::lock_guard l(m_lock); return m_objectID; }
// Registers the new ID and frees the old one under the record's lock, so that the registry and the
// field change together.
void SMTPServer::setObjectID(int id)
{
    std::lock_guard l(m_lock);
    registerID(className(), m_objectID, id);
    m_objectID = id;
}
QString SMTPServer::username() const { std::lock_guard l(m_lock); return m_username; }
void SMTPServer::setUsername(const QString &v)
{
    std::lock_guard l(m_lock);
    if (m_username != v)
        m_passwordUntilQuit.reset(); // it belonged to the old user
    m_username = v;
}
QString SMTPServer::serverAddress() const { std::lock_guard l(m_lock); return m_serverAddress; }
void SMTPServer::setServerAddress(const QString &v)
{
    std::lock_guard l(m_lock);
    if (m_serverAddress != v)
        m_passwordUntilQuit.reset(); // it belonged to the old server
    m_serverAddress = v;
}
int SMTPServer::serverPort() const { std::lock_guard l(m_lock); return m_serverPort; }
void SMTPServer::setServerPort(int v) { std::lock_guard l(m_lock); m_serverPort = v; }
int SMTPServer::secureConnectionType() const { std::lock_guard l(m_lock); return m_secureConnectionType; }
void SMTPServer::setSecureConnectionType(int v) { std::lock_guard l(m_lock); m_secureConnectionType = v; }
bool SMTPServer::useAuthentication() const { std::lock_guard l(m_lock); return m_useAuthentication; }
void SMTPServer::setUseAuthentication(bool v) { std::lock_guard l(m_lock); m_useAuthentication = v; }
QList<int> SMTPServer::accountIDs() const { std::lock_guard l(m_lock); return m_accountIDs; }
void SMTPServer::addAccountID(int id) { std::lock_guard l(m_lock); m_accountIDs.append(id); }
void SMTPServer::removeAccountID(int id) { std::lock_guard l(m_lock); m_accountIDs.removeOne(id); }

QString SMTPServer::name() const
{
    std::lock_guard l(m_lock);
    return m_serverAddress + QLatin1Char(':') + m_username;
}

// A user name that was never set appears as (null), whereas an empty one leaves nothing before the
// @. The port is named only when it is not one of the usual SMTP ports.
QString SMTPServer::urlString() const
{
    std::lock_guard l(m_lock);
    QString user = m_username.isNull() ? QStringLiteral("(null)") : escapeForURL(m_username);
    return serverKey(QStringLiteral("smtp"), user, m_serverAddress, m_serverPort);
}

// The keys that dictionaryWithID writes. The password is not among them; it belongs in the
// keychain.
QStringList SMTPServer::keysWithID(bool withID)
{
    QStringList keys{QStringLiteral("username"), QStringLiteral("serverAddress"), QStringLiteral("objectID"),
                     QStringLiteral("serverPort"), QStringLiteral("secureConnectionType"),
                     QStringLiteral("useAuthentication")};
    if (!withID)
        keys.removeAll(QStringLiteral("objectID"));
    return keys;
}

// Unset texts and an unset ID come back as an empty QVariant, which dictionaryWithID leaves out.
// Unknown keys do the same, without a message.
QVariant SMTPServer::valueForKey(const QString &key) const
{
    std::lock_guard l(m_lock);
    if (key == QLatin1String("username")) return stringValue(m_username);
    if (key == QLatin1String("serverAddress")) return stringValue(m_serverAddress);
    if (key == QLatin1String("objectID")) return optionalValue(m_objectID);
    if (key == QLatin1String("serverPort")) return m_serverPort;
    if (key == QLatin1String("secureConnectionType")) return m_secureConnectionType;
    if (key == QLatin1String("useAuthentication")) return m_useAuthentication;
    return {};
}

QVariantMap SMTPServer::dictionaryWithID(bool withID) const
{
    QVariantMap d;
    for (const QString &key : keysWithID(withID))
        setIfValid(d, key, valueForKey(key));
    return d;
}

// A password kept until quit wins over the keychain. The lock is released before the keychain is
// asked. A missing item and a failed read both give a null text.
QString SMTPServer::password() const
{
    {
        std::lock_guard l(m_lock);
        if (m_passwordUntilQuit)
            return *m_passwordUntilQuit;
    }
    auto r = readKeychain(serverAddress(), username());
    return r.status == PasswordStore::Status::Ok ? r.password : QString();
}

// The item is stored under the present address and user name, so both must already have their
// final values. A failure is reported to the user here, so callers need only look at the result.
bool SMTPServer::setPassword(const QString &password)
{
    QString err = PasswordStore::shared()->writePassword(serverAddress(), username(), password);
    if (!err.isEmpty()) {
        reportKeychainWriteFailure(name(), err);
        return false;
    }
    return true;
}

// Held in memory alone. setUsername and setServerAddress drop it when their value really changes.
void SMTPServer::keepPasswordUntilQuit(const QString &password)
{
    std::lock_guard l(m_lock);
    m_passwordUntilQuit = password;
}

// Leaves password untouched when the user cancels. When saving to the keychain fails, the user is
// told by setPassword and the caller still gets the password that was typed.
void SMTPServer::queryPassword(QString &password, const QString &refusal)
{
    PasswordPrompt::Answer a = PasswordPrompt::askOnMainThread(
        {name(), QStringLiteral("SMTP"), username(), password, serverAddress(), refusal});
    if (!a.confirmed)
        return;
    if (a.savePasswordToKeychain)
        setPassword(a.password);
    password = a.password;
}

// ---------------------------------------------------------------- MailAccount: records

MailAccount::MailAccount()
{
    TBV_MODEL_LOG("*** Account - init %p", static_cast<const void *>(this));
    // The callback holds a bare this, so the observer has to be removed before the account is
    // gone. validateNotification picks out the notifications meant for this account.
    m_syncObserver = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kMailAccountSynchronizeMailMailboxesWithServerNotification), nullptr,
        [this](const Notification &n) {
            if (validateNotification(n.object, n.userInfo))
                synchronizeMailMailboxesWithServer();
        });
}

// The observer goes first, so no notification starts new work on an account being destroyed. Then
// the ID becomes free again, and last the provider forgets the session before the session is told
// to end. The provider may be absent.
MailAccount::~MailAccount()
{
    if (m_syncObserver)
        NotificationCenter::defaultCenter().removeObserver(m_syncObserver);
    registerID(className(), m_objectID, std::nullopt);
    if (m_session) {
        if (auto provider = AccountSessionProvider::shared())
            provider->removeSessionForAccount(*this);
        m_session->sessionWillTerminate(true);
    }
}

// The keys written by dictionaryForArchiving. userNameSpace is missing although valueForKey knows
// it: serverCapabilities sets it from the server's answer.
QStringList MailAccount::keysForArchiving()
{
    static const QStringList keys{
        "name", "serverAddress", "accountType", "username", "emailAddress", "fullName", "smtpServerID",
        "objectID", "leaveMessagesOnServer", "deleteFromServerWhenMoved", "deleteOldMessages",
        "maximumMailAgeInDays", "active", "junkMailAction", "signature", "rtfdSignature",
        "signatureIsValid", "signatureID", "serverPort", "secureConnectionType", "updateInboxInterval",
        "specialFolderAssignments"};
    return keys;
}

// Filters the stored values, sends each one through setValueForKey and then settles the signature.
// An account without a name is called user@server in messages about ignored settings.
std::shared_ptr<MailAccount> MailAccount::mailAccountWithDictionary(const QVariantMap &stored)
{
    const QString name = storedText(stored, "name");
    const QVariantMap dictionary = usableValues(
        stored, L("settingOfAccount", "the account \u201c%1\u201d")
                    .arg(name.isEmpty() ? storedText(stored, "username") + u'@' + storedText(stored, "serverAddress") : name));
    auto a = std::make_shared<MailAccount>();
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        a->setValueForKey(it.key(), it.value());
    // Has to follow the loop, because it reads the account's type, name, full name and address. It
    // gets the filtered dictionary, so a signatureID that was ignored counts as missing.
    a->migrateSignature(dictionary);
    return a;
}

// Builds an account from settings given by the caller. Server address and user name are set before
// the password, which is stored under both; setting them afterwards would also drop the cached
// copy.
std::shared_ptr<MailAccount> MailAccount::accountWithSettings(const Settings &s, bool addToSharedAccounts)
{
    auto a = std::make_shared<MailAccount>();
    a->setName(s.name);
    a->setServerAddress(s.serverAddress);
    a->setFullName(s.fullName);
    a->setEmailAddress(s.emailAddress);
    a->setUsername(s.username);
    if (s.password)
        a->setPassword(*s.password);
    // 0 is treated as no ID, as for outgoing servers.
    a->setObjectID(s.objectID && *s.objectID != 0 ? *s.objectID : freshID(a->className()));
    a->setSmtpServerID(s.smtpServerID);
    a->setAccountType(s.accountType);
    a->setLeaveMessagesOnServer(s.leaveMessagesOnServer);
    a->setDeleteFromServerWhenMoved(s.deleteFromServerWhenMoved);
    a->setDeleteOldMessages(s.deleteOldMessages);
    a->setMaximumMailAgeInDays(s.maximumMailAgeInDays);
    if (s.serverPort)
        a->setServerPort(s.serverPort);
    if (s.secureConnectionType)
        a->setSecureConnectionType(*s.secureConnectionType);
    // Listed last, when all fields are set: adding an account can begin its work with the server,
    // which needs the type, port and security.
    if (addToSharedAccounts)
        MailAccountsController::sharedController()->addObject(a);
    return a;
}

// Goes through the public setters, so their side effects apply: a new address drops the cached
// password, a new port reaches a running session. A key it does not know is logged and otherwise
// ignored.
void MailAccount::setValueForKey(const QString &key, const QVariant &v)
{
    // Turns a missing value into "not set" rather than 0. For objectID a missing value is skipped
    // altogether, so an account does not lose its ID this way.
    auto optInt = [&]() { return v.isValid() && !v.isNull() ? std::optional<int>(v.toInt()) : std::nullopt; };
    if (key == QLatin1String("name")) setName(v.toString());
    else if (key == QLatin1String("serverAddress")) setServerAddress(v.toString());
    else if (key == QLatin1String("accountType")) setAccountType(v.toInt());
    else if (key == QLatin1String("username")) setUsername(v.toString());
    else if (key == QLatin1String("emailAddress")) setEmailAddress(v.toString());
    else if (key == QLatin1String("fullName")) setFullName(v.toString());
    else if (key == QLatin1String("smtpServerID")) setSmtpServerID(optInt());
    else if (key == QLatin1String("objectID")) { if (auto id = optInt()) setObjectID(*id); }
    else if (key == QLatin1String("leaveMessagesOnServer")) setLeaveMessagesOnServer(v.toBool());
    else if (key == QLatin1String("deleteFromServerWhenMoved")) setDeleteFromServerWhenMoved(v.toBool());
    else if (key == QLatin1String("deleteOldMessages")) setDeleteOldMessages(v.toBool());
    else if (key == QLatin1String("maximumMailAgeInDays")) setMaximumMailAgeInDays(v.toInt());
    else if (key == QLatin1String("active")) setActive(v.toBool());
    else if (key == QLatin1String("junkMailAction")) setJunkMailAction(optInt());
    else if (key == QLatin1String("signature")) setSignature(v.toString());
    else if (key == QLatin1String("rtfdSignature")) setRtfdSignature(v.toByteArray());
    else if (key == QLatin1String("signatureIsValid")) setSignatureIsValid(v.toBool());
    else if (key == QLatin1String("signatureID")) setSignatureID(optInt());
    else if (key == QLatin1String("serverPort")) setServerPort(optInt());
    else if (key == QLatin1String("secureConnectionType")) setSecureConnectionType(v.toInt());
    else if (key == QLatin1String("updateInboxInterval")) setUpdateInboxInterval(optInt());
    else if (key == QLatin1String("specialFolderAssignments")) setSpecialFolderAssignments(v.toMap());
    else if (key == QLatin1String("userNameSpace")) setUserNameSpace(v.toString());
    else {
        // A stray secret in an old record must not reach the log.
        const QString shown = key.contains(QStringLiteral("password"), Qt::CaseInsensitive)
                                  ? QStringLiteral("<hidden>")
                                  : v.toString();
        TBV_MODEL_LOG("MailAccount %s setValue: %s forUndefinedKey: %s", qUtf8Printable(name()),
                      qUtf8Printable(shown), qUtf8Printable(key));
    }
}

// Answers with the value in effect, not always the one stored: unset numbers with a default come
// back as that default. accountID is another name for objectID.
QVariant MailAccount::valueForKey(const QString &key) const
{
    std::lock_guard l(m_lock);
    if (key == QLatin1String("name")) return stringValue(m_name);
    if (key == QLatin1String("serverAddress")) return stringValue(m_serverAddress);
    if (key == QLatin1String("accountType")) return m_accountType;
    if (key == QLatin1String("username")) return stringValue(m_username);
    if (key == QLatin1String("emailAddress")) return stringValue(m_emailAddress);
    if (key == QLatin1String("fullName")) return stringValue(m_fullName);
    if (key == QLatin1String("smtpServerID")) return optionalValue(m_smtpServerID);
    if (key == QLatin1String("objectID") || key == QLatin1String("accountID")) return optionalValue(m_objectID);
    if (key == QLatin1String("leaveMessagesOnServer")) return m_leaveMessagesOnServer;
    if (key == QLatin1String("deleteFromServerWhenMoved")) return m_deleteFromServerWhenMoved;
    if (key == QLatin1String("deleteOldMessages")) return m_deleteOldMessages;
    if (key == QLatin1String("maximumMailAgeInDays")) return m_maximumMailAgeInDays;
    if (key == QLatin1String("active")) return m_active;
    if (key == QLatin1String("junkMailAction")) return m_junkMailAction.value_or(100);
    if (key == QLatin1String("signature")) return m_signature;
    if (key == QLatin1String("rtfdSignature")) return m_rtfdSignature;
    if (key == QLatin1String("signatureIsValid")) return m_signatureIsValid;
    if (key == QLatin1String("signatureID")) return optionalValue(m_signatureID);
    if (key == QLatin1String("serverPort")) {
        // An explicit port wins. Otherwise the type decides: 143 for IMAP, 110 for POP and 0 for
        // the others, whatever the connection security.
        if (m_serverPort) return *m_serverPort;
        return m_accountType == kAccountTypeIMAP ? 143 : m_accountType == kAccountTypePOP ? 110 : 0;
    }
    if (key == QLatin1String("secureConnectionType")) return m_secureConnectionType;
    if (key == QLatin1String("updateInboxInterval")) return m_updateInboxInterval.value_or(300);
    if (key == QLatin1String("specialFolderAssignments")) return m_specialFolderAssignments;
    if (key == QLatin1String("userNameSpace")) return stringValue(m_userNameSpace);
    return {};
}

// Defaults are written out as if they had been set: an IMAP account without a port is stored with
// 143 and has that port set after the next load. Its URL stays the same, since standard ports are
// left out of it.
QVariantMap MailAccount::dictionaryForArchiving() const
{
    // Reading the rich signature for the dictionary converts an earlier plain one.
    const_cast<MailAccount *>(this)->rtfdSignature();
    QVariantMap d;
    for (const QString &key : keysForArchiving())
        setIfValid(d, key, valueForKey(key));
    return d;
}

// Makes a getter and a setter that each hold m_lock; the getter returns a copy, so no reference to
// a guarded field gets out. Use it only for fields whose change has no further effect. Setters
// that must also drop the password or inform the session are written out by hand.
#define TBV_FIELD(Type, Get, Set, member)                                          \
    Type MailAccount::Get() const { std::lock_guard l(m_lock); return member; }     \
    void MailAccount::Set(const Type &v) { std::lock_guard l(m_lock); member = v; }
// The same pair for small types, with the setter taking its value by copy.
#define TBV_SCALAR(Type, Get, Set, member)                                         \
    Type MailAccount::Get() const { std::lock_guard l(m_lock); return member; }     \
    void MailAccount::Set(Type v) { std::lock_guard l(m_lock); member = v; }

TBV_FIELD(QString, name, setName, m_name)
QString MailAccount::username() const { std::lock_guard l(m_lock); return m_username; }
// Returns early for an equal name, so setting the same value again does not throw away the cached
// password.
void MailAccount::setUsername(const QString &v)
{
    std::lock_guard l(m_lock);
    if (m_username == v)
        return;
    m_username = v;
    m_password.reset(); // the keychain item is keyed by user name too
}
TBV_FIELD(QString, emailAddress, setEmailAddress, m_emailAddress)
TBV_FIELD(QString, fullName, setFullName, m_fullName)
TBV_FIELD(QString, userNameSpace, setUserNameSpace, m_userNameSpace)
TBV_SCALAR(char, mailboxSeparator, setMailboxSeparator, m_mailboxSeparator)
TBV_FIELD(QString, signature, setSignature, m_signature)
TBV_SCALAR(int, accountType, setAccountType, m_accountType)
TBV_SCALAR(std::optional<int>, smtpServerID, setSmtpServerID, m_smtpServerID)
TBV_SCALAR(bool, leaveMessagesOnServer, setLeaveMessagesOnServer, m_leaveMessagesOnServer)
TBV_SCALAR(bool, deleteFromServerWhenMoved, setDeleteFromServerWhenMoved, m_deleteFromServerWhenMoved)
TBV_SCALAR(bool, deleteOldMessages, setDeleteOldMessages, m_deleteOldMessages)
TBV_SCALAR(int, maximumMailAgeInDays, setMaximumMailAgeInDays, m_maximumMailAgeInDays)
TBV_SCALAR(bool, active, setActive, m_active)
TBV_SCALAR(bool, signatureIsValid, setSignatureIsValid, m_signatureIsValid)
TBV_SCALAR(std::optional<int>, signatureID, setSignatureID, m_signatureID)
#undef TBV_FIELD
#undef TBV_SCALAR

std::optional<int> MailAccount::objectID() const { std::lock_guard l(m_lock); return m_objectID; }
// Keeps the registry in step with the field, as in SMTPServer::setObjectID.
void MailAccount::setObjectID(int id)
{
    std::lock_guard l(m_lock);
    registerID(className(), m_objectID, id);
    m_objectID = id;
}
QString MailAccount::serverAddress() const { std::lock_guard l(m_lock); return m_serverAddress; }
// Like setUsername, an equal value changes nothing and keeps the cached password.
void MailAccount::setServerAddress(const QString &v)
{
    {
        std::lock_guard l(m_lock);
        if (m_serverAddress == v)
            return;
        m_serverAddress = v;
        m_password.reset();   // the keychain item is keyed by server address
    }
}
int MailAccount::junkMailAction() const { return valueForKey(QStringLiteral("junkMailAction")).toInt(); }
void MailAccount::setJunkMailAction(std::optional<int> v) { std::lock_guard l(m_lock); m_junkMailAction = v; }
void MailAccount::setRtfdSignature(const QByteArray &v) { std::lock_guard l(m_lock); m_rtfdSignature = v; }
int MailAccount::serverPort() const { return valueForKey(QStringLiteral("serverPort")).toInt(); }
int MailAccount::secureConnectionType() const { std::lock_guard l(m_lock); return m_secureConnectionType; }
int MailAccount::updateInboxInterval() const { return valueForKey(QStringLiteral("updateInboxInterval")).toInt(); }
void MailAccount::setUpdateInboxInterval(std::optional<int> v) { std::lock_guard l(m_lock); m_updateInboxInterval = v; }
QVariantMap MailAccount::specialFolderAssignments() const { std::lock_guard l(m_lock); return m_specialFolderAssignments; }
void MailAccount::setSpecialFolderAssignments(const QVariantMap &v)
{
    std::lock_guard l(m_lock);
    m_specialFolderAssignments = v;
}

// A running session learns of the change at once; without one, nothing is created just for this.
// The session pointer is copied under the lock and called after its release, because serverPort
// and secureConnectionType take the lock themselves. With no value given, the session receives the
// default port of the type, such as 143 for IMAP.
void MailAccount::setServerPort(std::optional<int> v)
{
    std::shared_ptr<AccountSessionLink> s;
    {
        std::lock_guard l(m_lock);
        m_serverPort = v;
        s = m_session;
    }
    if (s)
        s->setSecureConnectionType(secureConnectionType(), serverPort());
}

// Works as setServerPort does and sends the port along, since the session takes both in one call.
void MailAccount::setSecureConnectionType(int v)
{
    std::shared_ptr<AccountSessionLink> s;
    {
        std::lock_guard l(m_lock);
        m_secureConnectionType = v;
        s = m_session;
    }
    if (s)
        s->setSecureConnectionType(v, serverPort());
}

QByteArray MailAccount::rtfdSignature()
{
    std::lock_guard l(m_lock);
    // m_signatureIsValid says that the rich form is the current one. Until then an earlier plain
    // text may still wait in m_signature to be converted.
    if (m_signatureIsValid)
        return m_rtfdSignature;
    if (m_signature.isEmpty())
        return QByteArray();
    // Rich signatures are kept as HTML: the plain text becomes an escaped, line-broken fragment.
    QString html = m_signature.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // Escaping comes before the line breaks are inserted, or the br tags would be escaped too. "A
    // & B", a line break and "C" become A &amp; B<br>C. The plain text is then cleared and the
    // flag set, so the conversion happens once.
    m_rtfdSignature = html.toUtf8();
    m_signatureIsValid = true;
    m_signature.clear();
    return m_rtfdSignature;
}

// Gives an account that was stored without a signatureID an entry in the signature store. The old
// signature is read from the dictionary, not from the record.
void MailAccount::migrateSignature(const QVariantMap &d)
{
    if (d.contains(QStringLiteral("signatureID")))
        return;
    int type = accountType();
    // Accounts without a mail server get signature 0 and nothing is added to the store.
    if (type != kAccountTypeIMAP && type != kAccountTypePOP) {
        setSignatureID(0);
        return;
    }
    auto store = SignatureStore::signatureManager();
    // Without a store the ID stays unset, so the account is stored without one and the next load
    // can try again.
    if (!store)
        return;
    const QString accountName = name();
    for (const QVariant &sig : store->signatures()) {
        QVariantMap m = sig.toMap();
        // A signature carrying the account's name is taken over rather than added again. Two
        // accounts with the same name therefore share one.
        if (m.value(QStringLiteral("name")).toString() == accountName) {
            setSignatureID(m.value(QStringLiteral("id")).toInt());
            return;
        }
    }
    QByteArray rich = d.value(QStringLiteral("rtfdSignature")).toByteArray();
    QString plain = d.value(QStringLiteral("signature")).toString();
    int id;
    // The rich signature comes first, then the plain one. With neither, the full name and the
    // address on two lines serve as the signature.
    if (!rich.isEmpty())
        id = store->addNewSignature(rich, accountName, false);
    else if (!plain.isEmpty())
        id = store->addNewSignatureWithString(plain, accountName);
    else
        id = store->addNewSignatureWithString(fullName() + QLatin1Char('\n') + emailAddress(), accountName);
    setSignatureID(id);
}

// The key by which the account is found and compared. IMAP and POP use user, server and any
// unusual port; local folders use the server address and smart accounts the name, so renaming a
// smart account changes its URL. An unset port is passed as 0, which leaves it out. An account
// whose type is not set has no URL.
QString MailAccount::urlString() const
{
    std::lock_guard l(m_lock);
    auto user = [&] { return m_username.isNull() ? QStringLiteral("(null)") : escapeForURL(m_username); };
    switch (m_accountType) {
    case kAccountTypeIMAP: return serverKey(QStringLiteral("imap"), user(), m_serverAddress, m_serverPort.value_or(0));
    case kAccountTypePOP: return serverKey(QStringLiteral("pop"), user(), m_serverAddress, m_serverPort.value_or(0));
    case kAccountTypeLocal: return QStringLiteral("local://%1/").arg(escapeForURL(m_serverAddress));
    case kAccountTypeSmart: return QStringLiteral("smart://%1/").arg(escapeForURL(m_name));
    default: return QString();
    }
}

QString MailAccount::serverURLText() const
{
    const int type = accountType();
    if (type != kAccountTypeIMAP && type != kAccountTypePOP)
        return urlString();
    const bool tls = secureConnectionType() == kSecuritySSL;
    const bool pop = type == kAccountTypePOP;
    const QString scheme = pop ? (tls ? QStringLiteral("pops") : QStringLiteral("pop"))
                               : (tls ? QStringLiteral("imaps") : QStringLiteral("imap"));
    const QString port = serverPort() > 0 ? QStringLiteral(":%1").arg(serverPort()) : QString();
    return QStringLiteral("%1://%2@%3%4/").arg(scheme, QString::fromUtf8(QUrl::toPercentEncoding(username())), serverAddress(), port);
}

// A name made of spaces alone counts as no name, and the server's address is shown instead.
QString MailAccount::nameForUser() const
{
    const QString given = name().trimmed();
    return given.isEmpty() ? serverURLText() : given;
}

QString MailAccount::rootPath() const
{
    return UrlString(urlString()).path();
}

// The account stores only the server's ID and looks the record up at each call, so it follows
// changes to the list. Null when no ID is set.
std::shared_ptr<SMTPServer> MailAccount::smtpServer() const
{
    auto id = smtpServerID();
    if (!id)
        return nullptr;
    return SMTPServersController::sharedController()->serverWithID(*id);
}

// Passing null removes the link to the outgoing server.
void MailAccount::setSMTPServer(const std::shared_ptr<SMTPServer> &server)
{
    setSmtpServerID(server ? server->objectID() : std::nullopt);
}

QString MailAccount::accountTypeString() const
{
    switch (accountType()) {
    case kAccountTypeIMAP: return L("imapAccountTypeString", "IMAP");
    case kAccountTypePOP: return L("popAccountTypeString", "POP");
    case kAccountTypeLocal: return L("localAccountTypeString", "Local");
    default: return L("accountTypeNotSetString", "Account Type Not Set!");
    }
}

QString MailAccount::generatedIdentity() const
{
    const QString full = fullName();
    const QString address = emailAddress();
    if (!full.isEmpty() && !full.contains(QStringLiteral("%@")))
        return QStringLiteral("%1 <%2>").arg(full, address);
    return QStringLiteral("<%1>").arg(address);
}

bool MailAccount::ignoreSubscribedMailboxList() const
{
    // The one hosted service whose servers' subscription lists are not to be trusted.
    return serverAddress().endsWith(QStringLiteral(".mail.me.com"));
}

// The folder name must be spelled as it was when assigned, including case; an unassigned one gives
// an empty text.
QString MailAccount::mailboxForSpecialFolder(const QString &folder) const
{
    return specialFolderAssignments().value(folder).toString();
}

// The reverse of mailboxForSpecialFolder. URLs are compared without regard to case. If one mailbox
// serves two purposes, the first in key order is returned.
QString MailAccount::specialFolderForMailboxURL(const QString &url) const
{
    const QVariantMap m = specialFolderAssignments();
    for (auto it = m.begin(); it != m.end(); ++it)
        if (it.value().toString().compare(url, Qt::CaseInsensitive) == 0)
            return it.key();
    return QString();
}

// ---------------------------------------------------------------- MailAccount: passwords

QString MailAccount::password()
{
    // Address and user name are copied together under the lock, so that they belong to the same
    // state of the record when the keychain is asked. Local folders have no password.
    QString service, account;
    {
        std::lock_guard l(m_lock);
        if (m_accountType == kAccountTypeLocal)
            return QString();
        if (m_password)
            return *m_password;
        service = m_serverAddress;
        account = m_username;
    }
    // The keychain is asked outside the lock; a concurrent first read caches the same value.
    auto r = readKeychain(service, account);
    // A failed read is not cached, so the next call asks the keychain again.
    if (r.status != PasswordStore::Status::Ok)
        return QString();
    std::lock_guard l(m_lock);
    // Another thread may have set a password during the read; that one is kept and returned.
    if (!m_password)
        m_password = r.password;
    return *m_password;
}

// Writes to the keychain without holding the lock and then updates the cache. A password equal to
// the cached one returns at once.
bool MailAccount::setPassword(const QString &password)
{
    QString service, account;
    {
        std::lock_guard l(m_lock);
        if (m_password && *m_password == password)
            return true;
        service = m_serverAddress;
        account = m_username;
    }
    QString err = PasswordStore::shared()->writePassword(service, account, password);
    if (!err.isEmpty()) {
        reportKeychainWriteFailure(name(), err);
        return false;
    }
    std::lock_guard l(m_lock);
    // Reached only after the write succeeded; a failed write leaves the earlier cached value in
    // place.
    m_password = password;
    return true;
}

// Uses the same cache as password, which then answers without asking the keychain. A new user name
// or server address drops it.
void MailAccount::keepPasswordUntilQuit(const QString &password)
{
    std::lock_guard l(m_lock);
    m_password = password;
}

// Offers the cached password, if there is one, but does not read the keychain for it. The lock is
// free while the user answers. Cancelling leaves password as the caller passed it.
void MailAccount::queryPassword(QString &password, const QString &refusal)
{
    QString cached;
    {
        std::lock_guard l(m_lock);
        cached = m_password.value_or(QString());
    }
    PasswordPrompt::Answer a = PasswordPrompt::askOnMainThread(
        {nameForUser(), accountTypeString(), username(), cached, serverAddress(), refusal});
    if (!a.confirmed)
        return;
    if (a.savePasswordToKeychain)
        setPassword(a.password);
    password = a.password;
}

// ---------------------------------------------------------------- MailAccount: mailbox queries

namespace {
// Smart accounts and accounts without a type have no mailboxes of their own, so the mailbox
// queries return nothing for them.
bool hasMailboxes(int type)
{
    return type == kAccountTypeIMAP || type == kAccountTypePOP || type == kAccountTypeLocal;
}
} // namespace

// Finds the rows through the account's URL, so it depends on urlString matching the URLs the
// mailboxes were stored with. Empty when the directory is absent or not available.
QList<MailboxRow> MailAccount::sqlMailboxes() const
{
    auto dir = MailboxDirectory::shared();
    if (!dir || !hasMailboxes(accountType()) || !dir->isAvailable())
        return {};
    return dir->mailboxesWithURLContaining(urlString());
}

int MailAccount::countOfSQLMailboxes() const
{
    return int(sqlMailboxes().size());
}

QStringList MailAccount::URLsOfSQLMailboxes() const
{
    auto dir = MailboxDirectory::shared();
    if (!dir || !dir->isAvailable())
        return {};
    QString pattern;
    // A smart account is matched by name instead: one called Work asks for URLs containing /Work.
    if (accountType() == kAccountTypeSmart)
        pattern = QLatin1Char('/') + name();
    else if (hasMailboxes(accountType()))
        pattern = urlString();
    else
        return {};
    QStringList urls;
    for (const MailboxRow &row : dir->mailboxesWithURLContaining(pattern))
        urls.append(row.url);
    return urls;
}

// Searches for the text given by the caller. The account only decides whether a search is made at
// all; the rows are not limited to its own.
QList<MailboxRow> MailAccount::sqlMailboxesMatchingURL(const QString &url) const
{
    auto dir = MailboxDirectory::shared();
    if (!dir || !hasMailboxes(accountType()) || !dir->isAvailable())
        return {};
    return dir->mailboxesWithURLContaining(url);
}

// ---------------------------------------------------------------- MailAccount: session hooks

std::shared_ptr<AccountSessionLink> MailAccount::session()
{
    {
        std::lock_guard l(m_lock);
        // Gives the existing session, or null for the two account types that never get one made
        // here.
        if (m_session || m_accountType == kAccountTypeNotSet || m_accountType == kAccountTypeSmart)
            return m_session;
    }
    auto provider = AccountSessionProvider::shared();
    if (!provider)
        return nullptr;
    // Called without the lock, because the provider receives the account itself and may use its
    // getters. A session is made on first need, so callers have to expect null when there is no
    // provider.
    auto s = provider->addSessionForAccount(*this);
    setSession(s);
    return s;
}

void MailAccount::setSession(std::shared_ptr<AccountSessionLink> session)
{
    std::lock_guard l(m_lock);
    m_session = std::move(session);
}

namespace {
// Completions hold the account weakly: an account removed meanwhile is simply gone.
template <typename Fn>
SessionCompletion onAccount(const std::shared_ptr<MailAccount> &account, Fn fn)
{
    // A queued command thus does not keep a removed account alive. While fn runs, the locked
    // pointer does. The callers use shared_from_this, so the account must be owned by a
    // shared_ptr.
    std::weak_ptr<MailAccount> weak = account;
    return [weak, fn](const SessionCommandResult &r) {
        if (auto a = weak.lock())
            fn(*a, r);
    };
}
// The usual completion for commands whose result needs no further step. Successes go through it as
// well, since they reset the memory of a shown connection error.
SessionCompletion reportErrors(const std::shared_ptr<MailAccount> &account)
{
    return onAccount(account, [](MailAccount &a, const SessionCommandResult &r) { a.reportErrorToUser(r); });
}
} // namespace

// First step of an account's start: the answer goes to serverCapabilities, which then asks for
// folders, Inbox messages and remote commands.
void MailAccount::instanciateCommunicationWithServer()
{
    if (auto s = session())
        s->getServerCapabilities(onAccount(shared_from_this(), [](MailAccount &a, const SessionCommandResult &r) {
            a.serverCapabilities(r);
        }));
}

void MailAccount::serverCapabilities(const SessionCommandResult &result)
{
    // Unlike a silent drop, a failed login or TLS handshake is shown to the user.
    reportErrorToUser(result);
    // Without a working login the requests below would only fail one after another.
    if (result.errorCode != 0)
        return;
    auto dir = MailboxDirectory::shared();
    if (!dir || !dir->isAvailable())
        return;
    // Set before any further request, since applyNameSpace uses it for folder names. An answer
    // without namespaces leaves the earlier value.
    if (result.response.contains(kKeyNamespaces))
        setUserNameSpace(result.response.value(kKeyNamespaces).toString());
    synchronizeMailMailboxesWithServer();
    // The Inbox row is looked up right away. If none is known yet, the session receives a null
    // path instead of a mailbox path.
    synchronizeMessagesWithServerForMailbox(dir->mailboxForURL(urlLForDefaultMailbox(QStringLiteral("Inbox"))));
    synchronizeRemoteMessages();
}

void MailAccount::synchronizeMailMailboxesWithServer()
{
    if (auto s = session())
        s->updateMailboxes(reportErrors(shared_from_this()));
}

// done is called even when there is no session, then at once and with a default result, so a
// caller waiting for it does not hang.
void MailAccount::synchronizeInboxWithServer(SessionCompletion done)
{
    auto s = session();
    if (!s) {
        if (done)
            done(SessionCommandResult{});
        return;
    }
    const SessionCompletion report = reportErrors(shared_from_this());
    // Only the error report depends on the account still existing; done runs even if the account
    // was removed meanwhile.
    s->getNewMessages(true, [report, done](const SessionCommandResult &r) {
        report(r);
        if (done)
            done(r);
    });
}

// Without a mailbox the session gets a null path.
void MailAccount::synchronizeMessagesWithServerForMailbox(const std::optional<MailboxRow> &mailbox)
{
    if (auto s = session())
        s->updateMessages(mailbox ? mailbox->path() : QString(), reportErrors(shared_from_this()));
}

// A mailbox known to the directory is also announced to the autofile hook. The synchronisation
// itself needs only the path in the URL and goes ahead without a row.
void MailAccount::syncMessagesForSQLMailboxWithURL(const QString &url)
{
    auto dir = MailboxDirectory::shared();
    if (dir && dir->isAvailable()) {
        if (auto row = dir->mailboxForURL(url))
            ModelHooks::autofileAddMailbox(int(row->uid));
    }
    QString path = MailboxRow::pathForURL(url);
    // A null path means the URL names no mailbox; no session is then made for it.
    if (!path.isNull())
        if (auto s = session())
            s->updateMessages(path, reportErrors(shared_from_this()));
}

void MailAccount::syncMessagesForAllSQLMailboxes()
{
    for (const QString &url : URLsOfSQLMailboxes())
        syncMessagesForSQLMailboxWithURL(url);
}

void MailAccount::synchronizeRemoteMessages()
{
    // Only IMAP accounts have a sync folder; other sessions would refuse the command.
    if (accountType() != kAccountTypeIMAP)
        return;
    if (auto s = session())
        s->pushCommand(kCommandRemoteCommands, {}, kPriorityDefault, false, {}, reportErrors(shared_from_this()));
}

// Puts the server's personal prefix before a folder name that lacks it. With the namespace INBOX/
// the name Work/2020 becomes INBOX/Work/2020, while INBOX/Work stays and /INBOX/Work only loses
// its leading slash. The prefix is joined as it is, so it must bring its own separator. Other
// account types and an empty namespace return the name unchanged.
QString MailAccount::applyNameSpace(const QString &folderName) const
{
    const QString ns = userNameSpace();
    if (accountType() != kAccountTypeIMAP || ns.isEmpty())
        return folderName;
    QString name = folderName.startsWith(QLatin1Char('/')) ? folderName.mid(1) : folderName;
    auto first = [](const QString &p) { return p.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(0); };
    // Compares just the first path component, and with regard to case.
    if (first(ns) != first(name))
        name = ns + name;
    return name;
}

void MailAccount::addMailboxNamed(const QString &name)
{
    if (auto s = session())
        s->createFolder(applyNameSpace(name), reportErrors(shared_from_this()));
}

// Both names get the namespace, so a rename does not move the folder out of it.
void MailAccount::renameMailbox(const QString &oldName, const QString &newName)
{
    if (auto s = session())
        s->renameFolder(applyNameSpace(oldName), applyNameSpace(newName), reportErrors(shared_from_this()));
}

// Takes the path as the server knows it: unlike the two methods above, no namespace is added. An
// empty path sends nothing.
void MailAccount::deleteMailbox(const QString &path)
{
    if (auto s = session(); s && !path.isEmpty())
        s->pushCommand(QString(kCommandDeleteFolder), {{QString(kKeyMailbox), path}}, kPriorityDefault, false, {},
                       reportErrors(shared_from_this()));
}

// Asks for the mailbox to be created if needed; the assignment itself is made in
// setSpecialFolderCallback, so until then the old one remains. Invalid input is ignored without a
// message.
void MailAccount::setSpecialFolder(const QString &folder, const QString &mailboxURL)
{
    if (folder.isEmpty() || mailboxURL.isEmpty() || !UrlString(mailboxURL).isValid())
        return;
    // The mailbox may belong to another account, for example local folders serving a POP account.
    // The command therefore goes to the owner's session, while the assignment is recorded in this
    // account.
    auto owner = MailAccountsController::sharedController()->accountMatchingURL(mailboxURL);
    if (!owner)
        return;
    auto s = owner->session();
    if (!s)
        return;
    // The folder name and URL travel in the command's context, from which the callback takes them.
    s->pushCommand(kCommandCreateFolderIfNeeded, {{kKeyMailboxURL, mailboxURL}}, kPriorityCreateIfNeeded, false,
                   {{QStringLiteral("specialFolder"), folder}, {QStringLiteral("mailboxUrlString"), mailboxURL}},
                   onAccount(shared_from_this(), [](MailAccount &a, const SessionCommandResult &r) {
                       a.setSpecialFolderCallback(r);
                   }));
}

void MailAccount::setSpecialFolderCallback(const SessionCommandResult &result)
{
    auto dir = MailboxDirectory::shared();
    if (!dir || !dir->isAvailable())
        return;
    const QString url = result.parameters.value(QStringLiteral("mailboxURL")).toString();
    auto row = dir->mailboxForURL(url);
    // No row means the mailbox does not exist after all, so the former assignment stays.
    if (!row)
        return;
    const QString folder = result.context.value(QStringLiteral("specialFolder")).toString();
    {
        // The lock covers just the change of the map; the directory calls and accountID below run
        // without it.
        std::lock_guard l(m_lock);
        m_specialFolderAssignments.insert(folder, result.context.value(QStringLiteral("mailboxUrlString")));
    }
    static const QHash<QString, quint32> flagOf{{QStringLiteral("drafts"), kMailboxDrafts},
                                                {QStringLiteral("sent"), kMailboxSent},
                                                {QStringLiteral("junk"), kMailboxJunk},
                                                {QStringLiteral("trash"), kMailboxTrash}};
    // The lower-case name makes Sent and sent find the same flag. A folder outside the table gives
    // 0: its assignment is kept but no mailbox is flagged.
    const quint32 flag = flagOf.value(folder.toLower(), 0);
    if (flag) {
        // Keeps a single mailbox per purpose within this account: the flag is taken from the
        // others before the chosen one gets it. Other flags stay as they are, and rows already
        // right are not written.
        for (const MailboxRow &other : dir->mailboxesForAccount(accountID()))
            if (other.uid != row->uid && (other.flags & flag))
                dir->updateFlags(other.uid, other.flags & ~flag);
        if (!(row->flags & flag))
            dir->updateFlags(row->uid, row->flags | flag);
    }
    // The notification carries a shared pointer, so the account still exists when it is delivered
    // later on the main thread.
    auto self = shared_from_this();
    NotificationCenter::defaultCenter().postOnMainThread(
        Notification{QString::fromLatin1(kAccountSessionDidModifySQLMailboxesForAccount), this,
                     {{QStringLiteral("MailAccount"), QVariant::fromValue(self)}}, self});
}

// Uses the session only if there is one and does not make it, unlike session(). Without a session
// the result is empty.
QString MailAccount::urlLForDefaultMailbox(const QString &name)
{
    std::shared_ptr<AccountSessionLink> s;
    {
        std::lock_guard l(m_lock);
        s = m_session;
    }
    return s ? s->urlLForDefaultMailbox(name) : QString();
}

void MailAccount::abortSession()
{
    if (auto s = session())
        s->cancelWorkers(true);
}

void MailAccount::applicationWillTerminate()
{
    if (m_syncObserver) {
        NotificationCenter::defaultCenter().removeObserver(m_syncObserver);
        // Cleared so that the destructor does not remove the observer a second time.
        m_syncObserver = 0;
    }
    if (auto s = session())
        s->sessionWillTerminate(true);
}

// Takes every result, good or bad. A success clears m_errorShown, so the next connection failure
// is shown again. Three lost connections in a row give one message to the user and two log lines.
void MailAccount::reportErrorToUser(const SessionCommandResult &result)
{
    if (result.errorCode == 0) {
        m_errorShown = false;
        return;
    }
    QString text = result.errorMessage.isEmpty()
                       ? QStringLiteral("The command \"%1\" failed (error %2).").arg(result.command).arg(result.errorCode)
                       : result.errorMessage;
    // Only a lost or refused connection repeats itself (and an Inbox check then finds no mailbox row,
    // the folder list never having come); a refusal of one request (a folder name, say) is always
    // shown.
    const QString shown = nameForUser();
    // These other errors are shown each time and leave m_errorShown alone.
    if (result.errorCode != kErrorNoStream && result.errorCode != kErrorNoMailboxRow) {
        reportAccountError({shown, shown, text, result.errorCode, serverAddress()});
        return;
    }
    // exchange sets the flag and returns its former value in one step, so of two failures arriving
    // together only one is shown.
    if (m_errorShown.exchange(true)) {
        TBVLog("%s: %s (%d)", qUtf8Printable(shown), qUtf8Printable(text), result.errorCode);
        return;
    }
    reportAccountError({shown, shown, text, result.errorCode, serverAddress()});
}

// Each test applies only when the notification carries that piece of information. One that names
// no account at all is therefore accepted by every account.
bool MailAccount::validateNotification(const void *object, const QVariantMap &userInfo) const
{
    // A sender that is not an account does not exclude anyone; only a different listed account
    // does.
    if (object && MailAccountsController::sharedController()->isAccountObject(object) && object != this)
        return false;
    QVariant id = userInfo.value(QStringLiteral("accountID"));
    if (id.isValid() && id.toInt() != accountID())
        return false;
    // The sessions name the account by its URL.
    QVariant url = userInfo.value(QStringLiteral("MailAccount"));
    // The type is checked because the same key can also hold a shared pointer to the account, as
    // in the notification sent by setSpecialFolderCallback; such a value is not compared.
    if (url.metaType() == QMetaType::fromType<QString>() && url.toString() != urlString())
        return false;
    return true;
}

} // namespace tbv
