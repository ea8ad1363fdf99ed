/*
 * Carries tag and deferral changes between installations that share an IMAP account, as mail
 * messages whose subject is the command. Sending builds a subject of key:"value" pairs, signs it
 * with a key derived from the account's password and queues an append to the sync folder. Reading
 * updates that folder, walks its rows above a stored mark, checks each mac, passes over its own
 * and already handled commands, and applies the rest to the local store and the tags. The pending
 * writes, switched-off accounts, derived keys and totals are shared between threads under s_lock.
 */
#include "sessions/RemoteImapCommandManager.h"

#include "core/AccountTypes.h"
#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "database/SQLMessage.h" // defermentReferenceDate
#include "database/SQLProperty.h" // getKeyNameForKey
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "models/TagsManager.h"
#include "platform/MainThread.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"
#include "sessions/SessionAccount.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <condition_variable>
#include <mutex>

namespace tbv::sessions {

namespace {

// Installations that share an account must use the same count: it goes into the derived key, and
// another count gives macs the others refuse.
constexpr int kKeyIterations = 100000;
constexpr double kCleanUpInterval = 86400;
// In seconds, 14 days. Older command messages are moved to the trash, so an installation that
// stays away longer can miss them.
constexpr qint64 kCommandLifetime = 14 * 86400;
// How many acted-on commands an account remembers (see appliedKey); the oldest are forgotten first.
constexpr int kRememberedCommands = 10000;
const char *const kBodyText = "Tamblevor Mail sync message. Do not delete.\n";

// Guards the variables below. It is not recursive, so writeDone, commandsOffForAccount and
// setCommandsOffForAccount must be called without holding it.
std::mutex s_lock;
std::condition_variable s_writesChanged;
// Appends handed to a session whose completion has not come yet: sendCommand raises the count,
// writeDone lowers it, and waitForPendingWrites waits for 0.
int s_pendingWrites = 0;
QSet<QString> s_offAccounts;
QHash<QByteArray, QByteArray> s_derivedKeys; // salted password digest -> key
QHash<QString, RemoteImapCommandManager::ReplayResult> s_totals; // per account URL

QString keyFor(const char *name, qint64 accountID)
{
    return SQLProperty::getKeyNameForKey(QString::fromLatin1(name), accountID);
}

// Removes those of the properties that are there, in one transaction; false when they stay.
bool removeProperties(SessionStore &store, const QStringList &keys)
{
    // A key that is not there is passed over and counts as no failure. When a removal fails the
    // commit is left out, so the marks go together or not at all.
    SessionStore::Transaction transaction(store);
    bool removed = true;
    for (const QString &key : keys)
        if (store.property(key).isValid())
            removed = store.removeProperty(key) && removed;
    return removed && transaction.commit();
}

// In lower case, as the user name is wherever this is used, so that another spelling of the same
// host finds the same keychain entry.
QString keychainService(const QString &server) { return QStringLiteral("tbvsync:") + server.toLower(); }

// "yyyy-MM-dd HH:mm:ss +0000", the date form the commands carry.
QString timeText(const QDateTime &time)
{
    // Converted first because the zone is written as a fixed text: 10:00:00 at +0200 goes out as
    // 08:00:00 +0000.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Takes the first 19 characters as the clock reading and what follows the blank as a zone of a
// sign and four digits. setOffsetFromUtc keeps the reading and attaches the offset, so 10:00:00
// +0200 gives (2 * 60 + 0) * 60 = 7200 seconds and 08:00:00 in UTC. Without a zone of that form
// the reading counts as UTC. An unreadable date gives an invalid time, which replayOne turns down.
QDateTime parseTime(const QString &text)
{
    QDateTime t = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return {};
    const QString zone = text.mid(20).trimmed();
    int offset = 0;
    if (zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-')) {
        offset = (zone.mid(1, 2).toInt() * 60 + zone.mid(3, 2).toInt()) * 60;
        if (zone[0] == u'-')
            offset = -offset;
    }
    t.setOffsetFromUtc(offset);
    return t.toUTC();
}

// The subject as a header value: ASCII as it is (folded at blanks when very long), anything else
// as UTF-8 encoded words of whole characters.
QByteArray headerValue(const QString &text)
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        QByteArray out = text.toLatin1();
        // Looks back from 900 characters past the last fold for a blank and puts the line break
        // before it, so the blank begins the continuation line and unfolding restores the text. A
        // blank at 880 moves to 882 through the inserted CR LF; the next search starts at 1782 and
        // must end above 882, so the same blank is not taken twice. A stretch without a blank
        // stays in one piece.
        for (qsizetype at = 900; at < out.size(); at += 900) {
            const qsizetype blank = out.lastIndexOf(' ', at);
            if (blank > at - 900)
                out.insert(blank, "\r\n"), at = blank + 2;
        }
        return out;
    }
    QByteArrayList words;
    QByteArray chunk;
    for (int i = 0; i < text.size();) {
        // A surrogate pair is taken as one unit, so that the bytes of one character never end up
        // in two encoded words.
        const int n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, n).toUtf8();
        // 45 bytes become 60 base64 characters, with the 12 around them 72, which stays under the
        // 75 an encoded word may have. A character that would pass 45 bytes opens the next word.
        if (chunk.size() + bytes.size() > 45) {
            words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
            chunk.clear();
        }
        chunk += bytes;
        i += n;
    }
    if (!chunk.isEmpty())
        words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
    // The blank after each line break marks a continuation line. Decoders drop white space between
    // neighbouring encoded words, so the text joins again without a gap.
    return words.join("\r\n ");
}

// Shared by AddTag and UpdateTag. Both carry the tag's other fields too, since replayOne makes a
// new tag from an UpdateTag whose name it does not know.
QString tagParameters(const TagCommandRecord &r, bool withNewName)
{
    using R = RemoteImapCommandManager;
    QString text = QStringLiteral("name:\"%1\"").arg(R::escapedValue(r.name));
    if (withNewName)
        text += QStringLiteral(" newName:\"%1\"").arg(R::escapedValue(r.newName));
    text += QStringLiteral(" color:\"%1\" comment:\"%2\" categoryName:\"%3\" isCategory:\"%4\"")
                .arg(R::colorStringWithColor(r.color), R::escapedValue(r.comment), R::escapedValue(r.categoryName))
                .arg(r.isCategory ? 1 : 0);
    return text;
}

// What makes a command message the same one again: the command's own id, which the mac covers, so
// that a copy with its Message-ID removed or changed is still known; commands written before they
// carried one by their Message-ID, else their mac. A copy is a new row above the high-water mark,
// so the mark alone would let it act a second time.
QString appliedKey(const StoredHeaderRow &row, const QMap<QString, QString> &parameters)
{
    // simplified() also turns line breaks into blanks, which matters because the keys are stored
    // as one text and split at line breaks. The prefixes keep an id of one kind from matching one
    // of another kind.
    if (const QString id = parameters.value(QStringLiteral("commandid")).simplified(); !id.isEmpty())
        return QStringLiteral("cmd:") + id;
    if (const QString id = row.messageID.simplified(); !id.isEmpty())
        return QStringLiteral("id:") + id;
    const QString subject = row.subject.trimmed();
    const qsizetype at = subject.lastIndexOf(QLatin1String(" mac:\""));
    // The search text has six characters, so at + 6 is the first hex digit; chopped(1) drops the
    // closing quote.
    return at < 0 ? QString() : QStringLiteral("mac:") + subject.mid(at + 6).chopped(1);
}

// Has to run once for each time sendCommand raised the count, whatever became of the append;
// otherwise waitForPendingWrites waits until its deadline.
void writeDone()
{
    std::lock_guard l(s_lock);
    --s_pendingWrites;
    s_writesChanged.notify_all();
}

} // namespace

QString RemoteImapCommandManager::syncFolderName() { return QStringLiteral(".TBVSync"); }

QString RemoteImapCommandManager::syncFolderPath(const ServerLayout &layout)
{
    const QString name = syncFolderName();
    // On a server that separates levels with dots, the dot at the front of the name would itself
    // be a separator. There the prefix "INBOX." gives INBOX.TBVSync, while a server with "/" and
    // no prefix gets .TBVSync.
    if (layout.separator != name.at(0).toLatin1())
        return layout.prefix + name;
    return layout.prefix + name.mid(1);
}

// ---------------------------------------------------------------- formats

QString RemoteImapCommandManager::colorStringWithColor(const std::optional<TagColor> &color)
{
    const TagColor c = color.value_or(TagColor{});
    // Clamping comes first because converting a double outside the range of quint32 is undefined.
    // The fraction is cut off, so 0.5 gives 127. Red and alpha at 1 with green and blue at 0 give
    // 255 * 16777216 + 255 = 4278190255.
    auto byte = [](double v) { return quint32(std::clamp(v, 0.0, 1.0) * 255.0) & 0xFF; };
    return QString::number(byte(c.red) << 24 | byte(c.green) << 16 | byte(c.blue) << 8 | byte(c.alpha));
}

TagColor RemoteImapCommandManager::colorWithString(const QString &text)
{
    // A parameter that was not sent arrives as a null string and gives the default colour. One
    // that is there but empty or unreadable parses as 0 and gives four zero parts.
    if (text.isNull())
        return TagColor{};
    // Read as 64 bits first, since a red part of 128 or more makes the number too large for a
    // signed 32-bit one.
    const quint32 v = quint32(text.toLongLong());
    return TagColor{((v >> 24) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0,
                    (v & 0xFF) / 255.0};
}

QString RemoteImapCommandManager::escapedValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        const ushort u = c.unicode();
        // Leaves no raw quote in a value, so parametersOfSubject can end it at the next quote: a"b
        // goes out as a%22b. The percent sign is escaped too, else a value that holds "%22" by
        // itself would come back as a quote. Other characters, non-ASCII ones included, pass
        // unchanged and are left to headerValue.
        if (u == '"' || u == '%' || u < 0x20 || u == 0x7F)
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QMap<QString, QString> RemoteImapCommandManager::parametersOfSubject(const QString &subject)
{
    // Reads key:"value" pairs from left to right and stops at the first piece that does not fit,
    // keeping the pairs before it. Keys are stored in lower case, so lookups in the result must
    // use lower case: command:"AddTag" clientID:"7" gives the keys command and clientid.
    QMap<QString, QString> parameters;
    qsizetype at = 0;
    const qsizetype n = subject.size();
    while (at < n) {
        while (at < n && subject[at].isSpace())
            ++at;
        const qsizetype colon = subject.indexOf(QLatin1String(":\""), at);
        // Covers both cases that end the reading: no further :" in the text (-1) and a key of no
        // characters.
        if (colon <= at)
            break;
        const QString key = subject.mid(at, colon - at);
        // A blank or a quote in the key means that stray text stands before the next pair, so the
        // rest is not read.
        if (key.contains(u' ') || key.contains(u'"'))
            break;
        const qsizetype close = subject.indexOf(u'"', colon + 2);
        if (close < 0)
            break;
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(subject.mid(colon + 2, close - colon - 2).toUtf8()));
        // The first of two equal keys counts; a plain insert would let the later one replace it.
        if (!parameters.contains(key.toLower()))
            parameters.insert(key.toLower(), value);
        at = close + 1;
    }
    return parameters;
}

std::optional<QString> RemoteImapCommandManager::paramValueForKey(const QString &key, const QString &subject)
{
    // Keeps a parameter that is absent (nullopt) apart from one that is there with an empty value.
    // The whole subject is parsed at each call.
    const QMap<QString, QString> parameters = parametersOfSubject(subject);
    const auto it = parameters.constFind(key.toLower());
    if (it == parameters.constEnd())
        return std::nullopt;
    return *it;
}

static QByteArray macOf(const QString &text, const QByteArray &key)
{
    // HMAC with SHA-256 over the UTF-8 form of the text, 32 bytes long. A failure gives an empty
    // array, which verifiedSubject does not accept as a match.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const QByteArray data = text.toUtf8();
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char *>(data.constData()),
              size_t(data.size()), out, &length))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QString RemoteImapCommandManager::signedSubject(const QString &text, const QByteArray &key)
{
    // arg is applied to the mac part alone, because it would take percent escapes inside the text
    // for placeholders. The mac has to come last: the reader checks everything that stands before
    // it.
    return text + QStringLiteral(" mac:\"%1\"").arg(QString::fromLatin1(macOf(text, key).toHex()));
}

std::optional<QString> RemoteImapCommandManager::verifiedSubject(const QString &subject, const QByteArray &key)
{
    // Splits the subject at its last mac, reads the hex digits up to the closing quote and
    // compares them with a mac made from the text in front. Without a key nothing is accepted. The
    // text given back ends before the mac, so callers parse just what was signed.
    const QString trimmed = subject.trimmed();
    const qsizetype at = trimmed.lastIndexOf(QLatin1String(" mac:\""));
    if (key.isEmpty() || at < 0 || !trimmed.endsWith(u'"'))
        return std::nullopt;
    const QByteArray given = QByteArray::fromHex(trimmed.mid(at + 6, trimmed.size() - at - 7).toLatin1());
    const QString text = trimmed.left(at);
    const QByteArray wanted = macOf(text, key);
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where they differ.
    if (wanted.isEmpty() || given.size() != wanted.size() || CRYPTO_memcmp(given.constData(), wanted.constData(), size_t(wanted.size())) != 0)
        return std::nullopt;
    return text;
}

QByteArray RemoteImapCommandManager::deriveSyncKey(const QString &password, const QString &user, const QString &server)
{
    const QByteArray secret = password.toUtf8();
    // Two installations may spell the user or the server with different capitals and still need
    // the same key, so both go into the salt in lower case. The password is used exactly as given.
    const QByteArray salt = (user.toLower() + u'@' + server.toLower()).toUtf8();
    QByteArray key(32, '\0');
    if (!PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                           int(salt.size()), kKeyIterations, EVP_sha256(), int(key.size()),
                           reinterpret_cast<unsigned char *>(key.data())))
        return {};
    return key;
}

QByteArray RemoteImapCommandManager::syncKey(const QString &user, const QString &server, const QString &password)
{
    const auto store = PasswordStore::shared();
    // Without a password at hand, the key that an earlier call kept in the keychain is read back
    // from its hex form. When there is none the result is empty, and sendCommand and
    // replayStoredCommands then neither write nor read commands.
    if (password.isEmpty()) {
        if (!store)
            return {};
        const PasswordStore::ReadResult stored = store->readPassword(keychainService(server), user.toLower());
        return stored.status == PasswordStore::Status::Ok ? QByteArray::fromHex(stored.password.toLatin1()) : QByteArray();
    }
    // Derived once per password in this process; the digest keeps no password in memory here.
    const QByteArray memo = QCryptographicHash::hash((user.toLower() + u'\n' + server.toLower() + u'\n' + password).toUtf8(),
                                                     QCryptographicHash::Sha256);
    {
        // Held for the lookup and later for the insert, but not during the 100000 rounds or the
        // keychain access, which would hold up other threads. Two threads may so derive the same
        // key at once; the second insert then stores an equal value.
        std::lock_guard l(s_lock);
        if (const auto it = s_derivedKeys.constFind(memo); it != s_derivedKeys.constEnd())
            return *it;
    }
    const QByteArray key = deriveSyncKey(password, user, server);
    if (key.isEmpty())
        return {};
    if (store) {
        const PasswordStore::ReadResult stored = store->readPassword(keychainService(server), user.toLower());
        // Written when nothing is kept yet or the kept key differs, as after a change of password.
        // A failed write is logged and the key is still returned, so just the later calls without
        // a password go without it.
        if (stored.status != PasswordStore::Status::Ok || stored.password != QString::fromLatin1(key.toHex()))
            if (const QString error = store->writePassword(keychainService(server), user.toLower(), QString::fromLatin1(key.toHex()));
                !error.isEmpty())
                TBVLog("Commands between installations: the sync key could not be kept in the keychain (%s)", qPrintable(error));
    }
    std::lock_guard l(s_lock);
    s_derivedKeys.insert(memo, key);
    return key;
}

qint64 RemoteImapCommandManager::clientID(SessionStore &store)
{
    // The creation stamp of the database tells installations apart: it is sent as clientID, and
    // the reader compares it with its own stamp to pass over what it wrote itself. A store without
    // a stamp counts as 0.
    return store.creationStamp().value_or(0);
}

bool RemoteImapCommandManager::commandsOffForAccount(const QString &accountURL)
{
    std::lock_guard l(s_lock);
    return s_offAccounts.contains(accountURL);
}

void RemoteImapCommandManager::setCommandsOffForAccount(const QString &accountURL, bool off)
{
    std::lock_guard l(s_lock);
    if (off)
        s_offAccounts.insert(accountURL);
    else
        s_offAccounts.remove(accountURL);
}

// ---------------------------------------------------------------- writing

QByteArray RemoteImapCommandManager::commandMessage(const QString &subject, const QString &fullName, const QString &address)
{
    // A line break in the name or the address would end the header line early, so both lose
    // theirs. The address also loses its angle brackets, since it is put between a pair of them
    // below.
    QString name = fullName;
    name.remove(u'\r').remove(u'\n');
    QByteArray from;
    if (!name.isEmpty()) {
        bool ascii = true;
        for (QChar c : name)
            ascii = ascii && c.unicode() < 0x80 && c.unicode() >= 0x20;
        if (ascii) {
            // Backslashes are doubled first; in the other order those just put before the quotes
            // would be doubled as well. A "B" becomes A \"B\".
            name.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
            from = "\"" + name.toLatin1() + "\" ";
        } else {
            from = headerValue(name) + ' ';
        }
    }
    from += "<" + QString(address).remove(u'\r').remove(u'\n').remove(u'<').remove(u'>').toUtf8() + ">";
    QByteArray m;
    m += "From: " + from + "\r\n";
    m += "Subject: " + headerValue(subject) + "\r\n";
    m += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@tbvsync>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
    // Message lines end in CR LF. The body must stay plain ASCII, because the header above
    // declares it as 7bit.
    m += QByteArray(kBodyText).replace("\n", "\r\n");
    return m;
}

bool RemoteImapCommandManager::sendCommand(const QString &command, const QString &parameters, const MailAccountPtr &account)
{
    // A result of true means that the append was queued, not that the message is on the server.
    // What becomes of the append is known later in the completion, which logs a failure but does
    // not tell this function's caller.
    if (command.isEmpty() || !account || account->accountType() != kAccountTypeIMAP)
        return false;
    const QString accountURL = account->urlString();
    if (commandsOffForAccount(accountURL)) {
        TBVLog("Commands between installations are off for %s: %s not written", qPrintable(accountURL), qPrintable(command));
        return false;
    }
    const auto session = account->session();
    if (!session)
        return false;
    const QByteArray key = syncKey(account->username(), account->serverAddress(), account->password());
    if (key.isEmpty()) {
        TBVLog("Commands between installations: no password for %s, %s not written", qPrintable(accountURL), qPrintable(command));
        return false;
    }
    // This thread's own store: commands are written from any thread.
    DatabaseSessionStore store;
    if (!store.open())
        return false;
    // Each command gets a new id inside the text that is signed, and appliedKey knows a copy by
    // it. The parameters are joined with + below, not through arg, which could take their percent
    // escapes for placeholders.
    QString text = QStringLiteral("command:\"%1\" clientID:\"%2\" commandID:\"%3\"")
                       .arg(command)
                       .arg(clientID(store))
                       .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!parameters.isEmpty())
        text += u' ' + parameters;
    const QString syncURL = session->urlLForDefaultMailbox(syncFolderName());
    // The append names its mailbox by the path below the account, which is what remains of the URL
    // after the account's own. That cut makes sense only when the one begins with the other.
    if (syncURL.isEmpty() || !syncURL.startsWith(accountURL))
        return false;
    const QByteArray message = commandMessage(signedSubject(text, key), account->fullName(), account->emailAddress());
    {
        std::lock_guard l(s_lock);
        // Raised before the command is pushed: the completion can run on another thread before
        // pushCommand returns, and would otherwise lower the count below 0.
        ++s_pendingWrites;
    }
    // The completion runs after this function may have returned, so it captures copies of the two
    // strings and nothing of the store or the account.
    session->pushCommand(kCommandAppend,
                         {{kKeyMailbox, syncURL.mid(accountURL.size())},
                          {kKeyToSyncFolder, true},
                          {QStringLiteral("messageAsRFC822Data"), message},
                          {kKeyFlags, 0}},
                         kPriorityDefault, false, {}, [accountURL, command](const SessionCommandResult &result) {
                             if (result.errorCode == kErrorCreateFolder) {
                                 // The server will not have the sync folder (a name it refuses):
                                 // no other name is made up, the commands are off for the account.
                                 TBVLog("Commands between installations are off for %s: the server refused %s (%s)",
                                        qPrintable(accountURL), qPrintable(syncFolderName()),
                                        qPrintable(result.errorMessage));
                                 setCommandsOffForAccount(accountURL, true);
                             } else if (result.errorCode != 0) {
                                 TBVLog("Commands between installations: %s not written to %s (%d)", qPrintable(command),
                                        qPrintable(accountURL), result.errorCode);
                             }
                             writeDone();
                         });
    cleanUpOldCommands(account, syncURL, store);
    return true;
}

bool RemoteImapCommandManager::waitForPendingWrites(int milliseconds)
{
    // The count is looked at before the deadline, so even a wait of 0 milliseconds answers true
    // when nothing is pending.
    QDeadlineTimer deadline(milliseconds);
    for (;;) {
        {
            std::unique_lock l(s_lock);
            if (s_pendingWrites == 0)
                return true;
            // Off the main thread, writeDone ends the wait early, and the 50 milliseconds make
            // sure that the deadline is still looked at. The main thread must not sleep on the
            // condition, since the completions need its event loop.
            if (!isMainThread())
                s_writesChanged.wait_for(l, std::chrono::milliseconds(50));
        }
        if (deadline.hasExpired())
            return false;
        // The completions arrive on the main thread.
        if (isMainThread()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
    }
}

void RemoteImapCommandManager::sendTagCommand(const TagCommandRecord &r)
{
    if (!r.account || r.name.isEmpty())
        return;
    // A record that lacks what its command needs, or whose command is none of those below, is
    // dropped without a log entry.
    const QString c = r.command;
    QString parameters;
    if (c == QLatin1String("AddTag")) {
        parameters = tagParameters(r, false);
    } else if (c == QLatin1String("UpdateTag")) {
        parameters = tagParameters(r, !r.newName.isEmpty());
    } else if (c == QLatin1String("RenameTag")) {
        if (r.newName.isEmpty())
            return;
        parameters = QStringLiteral("name:\"%1\" newName:\"%2\"").arg(escapedValue(r.name), escapedValue(r.newName));
    } else if (c == QLatin1String("RemoveTag")) {
        parameters = QStringLiteral("name:\"%1\"").arg(escapedValue(r.name));
    } else if (c == QLatin1String("AssignTag") || c == QLatin1String("UnassignTag")) {
        DatabaseSessionStore store;
        // A row id means nothing in another installation's database, so the message is named by
        // its validity checksum, which replayOne looks up there. When the row is gone here,
        // nothing is sent.
        const std::optional<StoredMessage> message = store.open() ? store.message(r.messageUid, nullptr) : std::nullopt;
        if (!message)
            return;
        parameters = QStringLiteral("name:\"%1\" validityChecksum:\"%2\"")
                         .arg(escapedValue(r.name))
                         .arg(qint64(message->validityChecksum));
    } else {
        return;
    }
    sendCommand(c, parameters, r.account);
}

QVariantMap RemoteImapCommandManager::createDefermentCommand(const QString &name, qint64 messageRow, SessionStore &store,
                                                             const MailAccountPtr &account)
{
    static const QStringList names{QStringLiteral("Defer"), QStringLiteral("CancelDeferment"), QStringLiteral("ClearDeferment")};
    QString command;
    // Compares without regard to case but goes on with the spelling of the list, because
    // sendDefermentCommands compares the command exactly.
    for (const QString &n : names)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            command = n;
    if (command.isEmpty() || !account)
        return {};
    const std::optional<StoredMessage> message = store.message(messageRow, nullptr);
    // The map holds all that the command will say, so it can still be sent after the message or
    // its deferral has changed. Without a stored deferral it stays empty, which
    // sendDefermentCommand takes as nothing to send.
    const std::optional<StoredDeferment> deferment = message ? store.deferment(messageRow) : std::nullopt;
    if (!deferment)
        return {};
    QVariantMap d{{QStringLiteral("account"), account->urlString()},
                  {QStringLiteral("command"), command},
                  {QStringLiteral("validityChecksum"), qint64(message->validityChecksum)},
                  {QStringLiteral("count"), deferment->count}};
    if (command == names.first() && deferment->time.isValid())
        d.insert(QStringLiteral("time"), deferment->time);
    return d;
}

void RemoteImapCommandManager::sendDefermentCommands(const QList<QVariantMap> &commands)
{
    for (const QVariantMap &d : commands) {
        // The account is looked up again by its URL at the time of sending; commands whose account
        // is not found, or is not an IMAP account, are passed over.
        const MailAccountPtr account = MailAccountsController::sharedController()->accountMatchingURL(d.value(QStringLiteral("account")).toString());
        if (!account || account->accountType() != kAccountTypeIMAP)
            continue;
        // The checksum is written as a signed number. One above 2^63 - 1 goes out with a minus
        // sign, and the cast back to quint64 in replayOne restores the same bits: 2^64 - 1 travels
        // as -1.
        QString parameters = QStringLiteral("validityChecksum:\"%1\" count:\"%2\"")
                                 .arg(d.value(QStringLiteral("validityChecksum")).toLongLong())
                                 .arg(d.value(QStringLiteral("count")).toLongLong());
        if (d.value(QStringLiteral("command")) == QLatin1String("Defer") && d.contains(QStringLiteral("time")))
            parameters += QStringLiteral(" time:\"%1\"").arg(timeText(d.value(QStringLiteral("time")).toDateTime()));
        sendCommand(d.value(QStringLiteral("command")).toString(), parameters, account);
    }
}

void RemoteImapCommandManager::sendDefermentCommand(const QString &name, qint64 messageRow, const QString &accountURL)
{
    const MailAccountPtr account = MailAccountsController::sharedController()->accountMatchingURL(accountURL);
    DatabaseSessionStore store;
    if (!store.open())
        return;
    const QVariantMap command = createDefermentCommand(name, messageRow, store, account);
    if (!command.isEmpty())
        sendDefermentCommands({command});
}

void RemoteImapCommandManager::cleanUpOldCommands(const MailAccountPtr &account, const QString &syncFolderURL, SessionStore &store)
{
    const QString clearKey = QStringLiteral("lastRemoteCommandClearTime");
    const double now = double(defermentReferenceDate().secsTo(QDateTime::currentDateTimeUtc()));
    // sendCommand calls this after each command it queues, so the work is held to once in 86400
    // seconds. A time that was never stored reads as 0.
    if (now - store.property(clearKey).toDouble() <= kCleanUpInterval)
        return;
    const std::optional<StoredMailbox> mailbox = store.mailboxForURL(syncFolderURL);
    QVariantList old;
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-kCommandLifetime);
    // Relies on the rows coming oldest first: the walk ends at the first message sent within the
    // last 14 days and does not look behind it. Starting after row 0 takes in the folder from its
    // beginning.
    for (const StoredHeaderRow &row : mailbox ? store.messagesAfter(mailbox->id, 0) : QList<StoredHeaderRow>()) {
        if (row.dateSent >= limit)
            break;
        old << row.id;
    }
    const auto session = account->session();
    const QString trash = session ? session->urlLForDefaultMailbox(QStringLiteral("Trash")) : QString();
    // The old messages are moved to the trash, not erased. Without a trash folder or a provider
    // they stay, yet the time is stored all the same, so the next try comes a day later.
    if (!old.isEmpty() && !trash.isEmpty())
        if (const auto provider = AccountSessionProvider::shared())
            provider->move({{QStringLiteral("isCopy"), false},
                            {QStringLiteral("destinationURL"), trash},
                            {QStringLiteral("messages"), old}});
    SessionStore::Transaction transaction(store);
    if (!store.setProperty(clearKey, now) || !transaction.commit())
        TBVLog("Commands between installations: the time of the last clean-up was not kept");
}

// ---------------------------------------------------------------- reading

void RemoteImapCommandManager::deletePropertiesForAccount(qint64 accountID)
{
    DatabaseSessionStore store;
    // These names must stay the same as those replayStoredCommands writes. With the three gone,
    // the sync folder is read from its first row again and no command counts as handled.
    if (store.open()
        && !removeProperties(store, {keyFor("lastRemoteCommandMessageID", accountID),
                                     keyFor("lastRemoteCommandMessageChecksum", accountID),
                                     keyFor("appliedRemoteCommands", accountID)}))
        TBVLog("Commands between installations: the marks of account %lld stay", (long long)accountID);
}

RemoteImapCommandManager::ReplayResult RemoteImapCommandManager::processRemoteCommands(
    IMAPSession &session, const SessionAccount &account, SessionStore &store, const std::function<bool(const QString &)> &update)
{
    ReplayResult result;
    const QString accountURL = account.urlString();
    if (commandsOffForAccount(accountURL)) {
        TBVLog("Commands between installations are off for %s", qPrintable(accountURL));
        return result;
    }
    const QString syncURL = session.urlLForDefaultMailbox(syncFolderName());
    const QString deferredURL = session.urlLForDefaultMailbox(QStringLiteral("Deferred"));
    const QString inboxURL = session.urlLForDefaultMailbox(QStringLiteral("Inbox"));
    if (!store.open())
        return result;
    auto hasRow = [&store](const QString &url) { return !url.isEmpty() && store.mailboxForURL(url).has_value(); };
    result.noSyncFolder = !hasRow(syncURL);
    // The folders are updated before the replay because a deferral looks for its message in
    // Deferred or the Inbox. A message without a row there makes the command count as skipped, and
    // the mark then moves past it for good. For the same reason a failed update prevents the
    // replay: the mark stays, and the next run meets the same commands.
    bool ok = !result.noSyncFolder && update(session.pathForMailboxURL(syncURL));
    if (ok && hasRow(deferredURL))
        ok = update(session.pathForMailboxURL(deferredURL));
    if (ok && hasRow(inboxURL))
        ok = update(session.pathForMailboxURL(inboxURL));
    if (ok)
        result = replayStoredCommands(account, syncURL, deferredURL, inboxURL, &session, store);
    // Asked again because the replay has replaced the whole result, and because the updates may
    // have changed which folders have a row.
    result.noSyncFolder = !hasRow(syncURL);
    std::lock_guard l(s_lock);
    // The totals add up over the runs of this process, and ran stays true once a run got as far as
    // reading. A run that was switched off or found no store returned above and is not added.
    ReplayResult &total = s_totals[accountURL];
    total.replayed += result.replayed;
    total.skipped += result.skipped;
    total.refused += result.refused;
    total.ran = total.ran || result.ran;
    return result;
}

RemoteImapCommandManager::ReplayResult RemoteImapCommandManager::totalsForAccount(const QString &accountURL)
{
    std::lock_guard l(s_lock);
    return s_totals.value(accountURL);
}

RemoteImapCommandManager::ReplayResult RemoteImapCommandManager::replayStoredCommands(
    const SessionAccount &account, const QString &syncFolderURL, const QString &deferredURL, const QString &inboxURL,
    IMAPSession *session, SessionStore &store)
{
    ReplayResult result;
    if (!store.open())
        return result;
    if (!removeProperties(store, {QStringLiteral("lastDefermentMessageID"), QStringLiteral("lastDefermentMessageChecksum")}))
        TBVLog("Commands between installations: the marks of an earlier form stay");
    const std::optional<StoredMailbox> mailbox = store.mailboxForURL(syncFolderURL);
    if (!mailbox)
        return result;
    const QByteArray key = syncKey(account.username(), account.serverAddress(), account.password());
    if (key.isEmpty()) {
        TBVLog("Commands between installations: no password for %s, nothing read", qPrintable(account.urlString()));
        return result;
    }
    // Set before the rows are looked at, so a run that finds nothing new still counts as one that
    // ran.
    result.ran = true;
    const qint64 accountID = account.objectID();
    const QString idKey = keyFor("lastRemoteCommandMessageID", accountID);
    const QString checksumKey = keyFor("lastRemoteCommandMessageChecksum", accountID);
    qint64 last = store.property(idKey).toLongLong();
    const QVariant lastChecksum = store.property(checksumKey);
    // With the mark at row 40 and another checksum stored for it, last becomes 39 and row 40 is
    // read once more. When the row is gone there is nothing to compare and the mark stays.
    if (const std::optional<StoredMessage> row = last > 0 ? store.message(last, nullptr) : std::nullopt)
        if (qint64(row->validityChecksum) != lastChecksum.toLongLong())
            --last; // the row id was given to another message: read that row again
    // The rows must come in rising order of id, since the last of them becomes the new mark.
    const QList<StoredHeaderRow> rows = store.messagesAfter(mailbox->id, last);
    if (rows.isEmpty())
        return result;
    const qint64 self = clientID(store);
    const QString appliedKeyName = keyFor("appliedRemoteCommands", accountID);
    // The list keeps the order, oldest first, which the trimming below needs; the set answers the
    // lookups.
    QStringList applied = store.property(appliedKeyName).toString().split(u'\n', Qt::SkipEmptyParts);
    QSet<QString> seen(applied.cbegin(), applied.cend());
    const qsizetype appliedBefore = applied.size();
    for (const StoredHeaderRow &row : rows) {
        // A row without a valid mac is counted as refused, but the mark still moves past it, so it
        // is not checked again at the next run.
        const std::optional<QString> text = verifiedSubject(row.subject, key);
        if (!text) {
            TBVLog("Commands between installations: message %lld of %s has no valid mac, skipped", (long long)row.id,
                   qPrintable(account.urlString()));
            ++result.refused;
            continue;
        }
        QMap<QString, QString> parameters = parametersOfSubject(*text);
        // Both kinds are passed over before anything is remembered, so this installation's own
        // commands take no place in the stored list.
        if (parameters.value(QStringLiteral("clientid")).toLongLong() == self || !parameters.contains(QStringLiteral("command"))) {
            ++result.skipped;
            continue;
        }
        // Not empty here: a row that got this far has a mac, which appliedKey falls back on when
        // there is no id.
        const QString once = appliedKey(row, parameters);
        if (seen.contains(once)) {
            TBVLog("Commands between installations: message %lld of %s was acted on before (a copy), skipped",
                   (long long)row.id, qPrintable(account.urlString()));
            ++result.skipped;
            continue;
        }
        // Remembered before it is known whether the command takes effect. One that replayOne turns
        // down, say because its message is not here, is therefore not tried again either.
        seen.insert(once);
        applied << once;
        // Set after the parsing, so it replaces a value of the same name that came with the
        // subject. replayOne uses it to mark the command message as seen.
        parameters.insert(QStringLiteral("#row"), QString::number(row.id));
        if (replayOne(parameters, deferredURL, inboxURL, session, store))
            ++result.replayed;
        else
            ++result.skipped;
    }
    // What was acted on and how far the folder was read go together: a mark without its list
    // would let a copy act again, a list without its mark reads the commands again as copies.
    SessionStore::Transaction transaction(store);
    bool kept = true;
    // The list can only have grown in the loop, so an equal size means there is nothing new to
    // store.
    if (applied.size() != appliedBefore) {
        // Drops from the front, where the oldest are: of 10003 entries the first 3 go.
        if (applied.size() > kRememberedCommands)
            applied.erase(applied.begin(), applied.end() - kRememberedCommands);
        kept = store.setProperty(appliedKeyName, applied.join(u'\n'));
    }
    // The mark is the last row read, whether it was replayed, skipped or refused. Its checksum is
    // stored with it so that the next run can notice when the id belongs to another message.
    kept = store.setProperty(idKey, rows.last().id) && kept;
    kept = store.setProperty(checksumKey, qint64(rows.last().validityChecksum)) && kept;
    if (!kept || !transaction.commit())
        TBVLog("Commands between installations: how far %s was read is not kept; its commands are read again",
               qPrintable(account.urlString()));
    return result;
}

bool RemoteImapCommandManager::replayOne(const QMap<QString, QString> &p, const QString &deferredURL,
                                         const QString &inboxURL, IMAPSession *session, SessionStore &store)
{
    const QString command = p.value(QStringLiteral("command")).toLower();
    // A number that is missing or cannot be read becomes 0, which the branches below take as no
    // message given.
    const quint64 checksum = quint64(p.value(QStringLiteral("validitychecksum")).toLongLong());
    const QString name = p.value(QStringLiteral("name"));
    const qint64 commandRow = p.value(QStringLiteral("#row")).toLongLong();
    TagsManager &tags = TagsManager::defaultManager();
    // 0 stands for no category, also when the named one is not known here. The command that makes
    // the category therefore has to be replayed before those of its tags.
    auto categoryID = [&tags](const QString &categoryName) {
        const TagPtr t = categoryName.isEmpty() ? nullptr : tags.getTagWithName(categoryName);
        return t ? t->ID() : qint64(0);
    };
    // Used for deferrals: their message becomes unread again and the command message is marked as
    // seen. A replay without a session changes the store alone.
    auto markUnreadAndDone = [&](qint64 messageRow) {
        if (!session)
            return;
        session->removeMessageFlags(messageRow, kMessageSeen);
        session->addMessageFlags(commandRow, kMessageSeen);
    };

    if (command == QLatin1String("defer") || command == QLatin1String("canceldeferment")
        || command == QLatin1String("cleardeferment")) {
        if (checksum == 0)
            return false;
        const bool defer = command == QLatin1String("defer");
        // Defer expects its message in Deferred, the other two expect theirs in the Inbox. Nothing
        // is moved here, so the message must already have arrived in that folder.
        const std::optional<StoredMailbox> mailbox = store.mailboxForURL(defer ? deferredURL : inboxURL);
        const qint64 message = mailbox ? store.messageWithChecksum(checksum, mailbox->id) : 0;
        if (!message)
            return false;
        QDateTime time; // none: the deferral ends
        if (defer) {
            time = parseTime(p.value(QStringLiteral("time")));
            if (!time.isValid())
                return false;
        }
        // A command without a count passes on nothing, which differs from a count of 0.
        std::optional<qint64> count;
        if (p.contains(QStringLiteral("count")))
            count = p.value(QStringLiteral("count")).toLongLong();
        SessionStore::Transaction transaction(store);
        if (!store.setDeferment(message, time, count) || !transaction.commit()) {
            TBVLog("Commands between installations: the deferral of message %lld was not stored", (long long)message);
            return false;
        }
        markUnreadAndDone(message);
        return true;
    }
    if (command == QLatin1String("addtag")) {
        // A tag that is already there keeps its colour, comment and category, and the command
        // counts as skipped.
        if (name.isEmpty() || tags.getTagWithName(name))
            return false;
        tags.addTag(Tag::tagWithName(name, colorWithString(p.value(QStringLiteral("color"))),
                                     p.value(QStringLiteral("comment"), QString()),
                                     categoryID(p.value(QStringLiteral("categoryname"))),
                                     p.value(QStringLiteral("iscategory")).toInt() != 0),
                    false);
        tags.saveToPrefs();
        return true;
    }
    if (command == QLatin1String("renametag")) {
        const QString newName = p.value(QStringLiteral("newname"));
        // Both names must be given and the old one known here; otherwise nothing changes and no
        // tag is made.
        const TagPtr tag = name.isEmpty() || newName.isEmpty() ? nullptr : tags.getTagWithName(name);
        if (!tag)
            return false;
        tag->setName(newName, false);
        tags.updateTag(tag, false);
        tags.saveToPrefs();
        return true;
    }
    if (command == QLatin1String("updatetag")) {
        if (name.isEmpty())
            return false;
        const std::optional<TagColor> color = colorWithString(p.value(QStringLiteral("color")));
        const QString comment = p.value(QStringLiteral("comment"), QString());
        const qint64 category = categoryID(p.value(QStringLiteral("categoryname")));
        const bool isCategory = p.value(QStringLiteral("iscategory")).toInt() != 0;
        // A known tag gets all its new values, the new name included, before updateTag is called
        // once. An unknown one is made under name, and a newName sent with it is not used.
        if (const TagPtr tag = tags.getTagWithName(name)) {
            if (const QString newName = p.value(QStringLiteral("newname")); !newName.isEmpty())
                tag->setName(newName, false);
            tag->setColor(color);
            tag->setComment(comment);
            tag->setIsCategory(isCategory);
            tag->setCategory(category);
            tags.updateTag(tag, false);
        } else {
            tags.addTag(Tag::tagWithName(name, color, comment, category, isCategory), false);
        }
        tags.saveToPrefs();
        return true;
    }
    if (command == QLatin1String("removetag")) {
        if (!tags.getTagWithName(name))
            return false;
        tags.removeTagWithName(name, false);
        tags.saveToPrefs();
        return true;
    }
    if (command == QLatin1String("assigntag") || command == QLatin1String("unassigntag")) {
        const TagPtr tag = name.isEmpty() || checksum == 0 ? nullptr : tags.getTagWithName(name);
        // The message may lie in whatever folder, so no mailbox is given, unlike for deferrals.
        // The tag has to exist already; an assignment does not create it.
        const qint64 message = tag ? store.messageWithChecksum(checksum, std::nullopt) : 0;
        if (!message)
            return false;
        if (command == QLatin1String("assigntag"))
            tag->assignToMessage(message, false);
        else
            tag->unassignFromMessage(message, false);
        return true;
    }
    // A command not known here counts as skipped. Since it is remembered and the mark passes it,
    // it is not taken up again later.
    return false;
}

} // namespace tbv::sessions
