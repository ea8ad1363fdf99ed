#include "database/InitMailDBs.h"

#include "core/Log.h"
#include "database/DatabaseLog.h"
#include "database/DatabaseRecovery.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLProperty.h"
#include "database/SQLToken.h"
#include "database/StoreFailure.h"
#include "database/Transaction.h"
#include "platform/Localized.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>

#include <cstdio>

#include <sqlite3.h>

namespace tbv {

namespace {

const char *kSource = "database/sqlDatabase";
const qint64 kMessagesVersion = 3;
const qint64 kTokensVersion = 2;

std::mutex s_mutex;
DatabaseNoticeHandler s_notice;
QStringList s_setAside;

// Unavailable: the file could not be read now (a full disk, an I/O error, a lock, missing rights);
// it is the moment's fault, not the file's, and the file stays where it is.
enum class VersionState { Matches, Missing, Unreadable, Different, Damaged, Unavailable };

// Why the last read failed, if it did: damage and a file that is no database are the file's own.
std::optional<VersionState> failedRead(SQLDatabase *db)
{
    switch (db->LastErrorCode() & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return std::nullopt;
    case SQLITE_CORRUPT:
        return VersionState::Damaged;
    case SQLITE_NOTADB:
        return VersionState::Unreadable;
    default:
        return VersionState::Unavailable;
    }
}

VersionState checkVersion(SQLDatabase *db, qint64 wanted, qint64 *found)
{
    // A file that is not a database at all fails here, and so does one cut short: SQLite refuses a
    // file smaller than its header says before it reads any page. A store in write-ahead mode
    // cannot even be read on a full disk (its shared index needs room).
    if (!db->DirectStatement("select count(*) from sqlite_master"))
        return failedRead(db).value_or(VersionState::Unreadable);
    auto property = SQLProperty::getPropertyForKey(QStringLiteral("version"), db);
    if (!property)
        if (const auto failed = failedRead(db))
            return *failed;
    if (!property || !property->value().isValid())
        return VersionState::Missing;
    bool ok = false;
    *found = property->value().toLongLong(&ok);
    if (!ok)
        return VersionState::Missing;
    return *found == wanted ? VersionState::Matches : VersionState::Different;
}

QVariant propertyValue(const char *key, SQLDatabase *db)
{
    auto property = SQLProperty::getPropertyForKey(QString::fromLatin1(key), db);
    return property ? property->value() : QVariant();
}

// Renames the file aside (with its journal files) under a name that says why and when. The full
// path of the renamed file, empty when it could not be moved.
QString setAside(const QString &path, const QString &why)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = QStringLiteral("%1.%2-%3").arg(path, why, stamp);
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1.%2-%3-%4").arg(path, why, stamp).arg(n);
    if (!QFile::rename(path, target))
        return QString();
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    return target;
}

void tellUser(const QString &text)
{
    DatabaseNoticeHandler handler;
    {
        std::lock_guard lock(s_mutex);
        handler = s_notice;
    }
    if (handler) {
        handler(text);
        return;
    }
    // No window to tell it in (a command-line run): the person who started it reads standard error.
    TBVLogString(text);
    QString line = text;
    line.replace(u'\n', u' ');
    fprintf(stderr, "%s\n", qUtf8Printable(line));
}

// The tables of messages.db whose rows a damaged file can give back (the properties are the new
// file's own; its creation stamp is taken over below).
const QStringList kRecoveredTables{QStringLiteral("mailboxes"), QStringLiteral("messages"), QStringLiteral("subjects"),
                                   QStringLiteral("addresses"), QStringLiteral("recipients"),
                                   QStringLiteral("messageProperties")};

// What could be read of a damaged messages.db into the new one, and what to tell the user. The
// creation stamp is taken over, so that the token store, which belongs to the same rows, stays; the
// mailboxes' mod-sequences no longer vouch for their rows (some may be lost), so the next check of
// each lists it whole.
QString recoverMessages(const QString &damaged, SQLDatabase *messages)
{
    const RecoveryReport report = recoverDamagedDatabase(damaged, messages, kRecoveredTables);
    if (!report.error.isEmpty())
        tbvDbLog(kSource, "cannot recover the damaged messages database: %s\n", qPrintable(report.error));
    const QVariant creation = report.properties.value(QStringLiteral("creation"));
    if (report.error.isEmpty() && creation.isValid() && creation.toLongLong() != 0)
        SQLProperty::setPropertyForKey(QStringLiteral("creation"), creation.toLongLong(), messages);
    messages->DirectStatement("update mailboxes set modseq = 0");
    SQLMessage::cleanupEmptyRows(messages);
    qint64 kept = 0, mailboxes = 0;
    if (auto count = messages->Statement("select (select count(*) from messages where mailbox_id > 0), "
                                         "(select count(*) from mailboxes)");
        count && count->NextRow()) {
        kept = count->ValueInt64(0);
        mailboxes = count->ValueInt64(1);
    }
    return L("damagedMessagesDB",
             "Your messages database file was damaged. What could still be read of it was kept in a new "
             "database: %1 messages in %2 mailboxes.")
        .arg(kept)
        .arg(mailboxes);
}

QString reasonText(VersionState state)
{
    switch (state) {
    case VersionState::Unreadable:
        return QStringLiteral("unreadable");
    case VersionState::Missing:
        return QStringLiteral("noversion");
    case VersionState::Damaged:
        return QStringLiteral("damaged");
    default:
        return QStringLiteral("version");
    }
}

// Tables, indexes, triggers and the file's stamps in one transaction: a new file gets them with one
// flush to disk instead of one for each statement (most of a first start's time), and never half of
// them.
bool createSchema(SQLDatabase *db, std::initializer_list<std::function<void(SQLDatabase *)>> creators)
{
    Transaction schema(db);
    for (const auto &create : creators)
        create(db);
    if (schema.commit())
        return true;
    tbvDbLog(kSource, "cannot create the database tables, error = %d (%s)\n", db->LastErrorCode(),
             db->LastErrorMessage().constData());
    return false;
}

QString s_problem;

// A file this start made whose tables could not be written goes, with its journals: left behind it
// would pass for a database of no version at the next start.
void removeNewFile(const QString &path, SQLDatabase *db)
{
    closeDB(db, true);
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// Less room than this on the disk makes an I/O failure one of room (the shared index of a store in
// write-ahead mode fails to grow with an I/O error, not with "full").
constexpr qint64 kFullDiskBytes = 64 * 1024;
constexpr const char *kNotWritten = "the tables of %1 could not be written: %2";
constexpr const char *kNotRead = "%1 could not be read: %2";

// Why a file could not be read or its tables made, for the start-up's error.
void noteProblem(const QString &path, SQLDatabase *db, const char *what)
{
    const int code = db->LastErrorCode() & 0xff;
    const bool full = takeStoreDiskFullOnThisThread() || code == SQLITE_FULL
        || (code == SQLITE_IOERR && QStorageInfo(QFileInfo(path).absolutePath()).bytesAvailable() < kFullDiskBytes);
    const QString text = full ? noSpaceText(QFileInfo(path).absolutePath())
                              : QString::fromLatin1(what).arg(path, QString::fromUtf8(db->LastErrorMessage()));
    std::lock_guard lock(s_mutex);
    s_problem = text;
}

} // namespace

void setDatabaseNoticeHandler(DatabaseNoticeHandler handler)
{
    std::lock_guard lock(s_mutex);
    s_notice = std::move(handler);
}

QString lastMailDBsProblem()
{
    std::lock_guard lock(s_mutex);
    return s_problem;
}

QStringList lastSetAsideDatabaseFiles()
{
    std::lock_guard lock(s_mutex);
    return s_setAside;
}

int InitMailDBs()
{
    {
        std::lock_guard lock(s_mutex);
        s_setAside.clear();
        s_problem.clear();
    }
    takeStoreDiskFullOnThisThread();
    registerMailboxCommitHooks();
    const QString messagesPath = getApplicationSupportDBPath(QStringLiteral("messages.db"));
    const QString tokensPath = getApplicationSupportDBPath(QStringLiteral("tokens.db"));
    if (registerDBFile(messagesPath) != MessagesDB) {
        TBVLog("cannot register the messages database\n");
        return 1;
    }
    if (registerDBFile(tokensPath) != TokensDB) {
        TBVLog("cannot register the tokens database\n");
        return 2;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const bool messagesExisted = QFileInfo(messagesPath).isFile();

    SQLDatabase *messages = openDB(MessagesDB);
    if (!messages) {
        TBVLog("Cannot open the message db!");
        return 3;
    }
    bool tokensSetAside = false;
    if (messagesExisted) {
        qint64 found = 0;
        const VersionState state = checkVersion(messages, kMessagesVersion, &found);
        if (state == VersionState::Unavailable) {
            noteProblem(messagesPath, messages, kNotRead);
            closeDB(messages, false);
            return 10;
        }
        if (state == VersionState::Matches) {
            SQLMessage::cleanupEmptyRows(messages);
        } else {
            // Never deleted: the file goes aside, together with the token store that belongs to it,
            // and the user is told where.
            closeDB(messages, true);
            const QString movedMessages = setAside(messagesPath, reasonText(state));
            if (movedMessages.isEmpty()) {
                tbvDbLog(kSource, "cannot set aside the messages database %s\n", qPrintable(messagesPath));
                return 7;
            }
            QStringList moved{movedMessages};
            // A damaged file gives back what it can below, with its token store.
            if (state != VersionState::Damaged && QFileInfo(tokensPath).isFile()) {
                closeDB(getDB(TokensDB), true);
                const QString movedTokens = setAside(tokensPath, QStringLiteral("orphaned"));
                if (!movedTokens.isEmpty())
                    moved << movedTokens;
                tokensSetAside = true;
            }
            {
                std::lock_guard lock(s_mutex);
                s_setAside << moved;
            }
            messages = openDB(MessagesDB);
            if (!messages) {
                TBVLog("Cannot open the message db!");
                return 4;
            }
            QString text;
            if (state == VersionState::Damaged) {
                // The tables first, with the version: a start cut short after the copy finds a
                // file of its own version with the rows it has, not one to set aside again.
                const bool made = createSchema(messages, {SQLProperty::createDBTable, SQLMailbox::createDBTable,
                                                          SQLMessage::createDBTable, [](SQLDatabase *db) {
                                                              SQLProperty::setPropertyForKey(QStringLiteral("version"),
                                                                                             kMessagesVersion, db);
                                                          }});
                text = made ? recoverMessages(movedMessages, messages)
                            : L("damagedMessagesDBLost", "Your messages database file was damaged.\nA new database will be created");
            } else if (state == VersionState::Different)
                text = L("invalidMessagesDBVersion",
                         "The version of your messages database file is not compatible with this version of "
                         "Tamblevor Mail\nA new database will be created");
            else
                text = L("unreadableMessagesDBVersion",
                         "The version of your messages database file could not be read\nA new database will be "
                         "created");
            text += QStringLiteral("\n") + L("databaseSetAside", "The old file was kept as:") + u' '
                + moved.join(QStringLiteral(", "));
            tellUser(text);
        }
    }
    const bool messagesMade = createSchema(messages, {SQLProperty::createDBTable, SQLMailbox::createDBTable, SQLMessage::createDBTable,
                            [&](SQLDatabase *db) {
                                if (!propertyValue("version", db).isValid())
                                    SQLProperty::setPropertyForKey(QStringLiteral("version"), kMessagesVersion, db);
                                if (!propertyValue("creation", db).isValid())
                                    SQLProperty::setPropertyForKey(QStringLiteral("creation"), now, db);
                            }});
    if (!messagesMade) {
        noteProblem(messagesPath, messages, kNotWritten);
        if (!messagesExisted)
            removeNewFile(messagesPath, messages);
        else
            closeDB(messages, false);
        return 8;
    }
    // Readers never wait for a writer's commit, nor a writer for readers: the list and the counters
    // stay quick while the pipeline writes. The mode is the file's own, so the tool and the window
    // open it alike; a change of mode while another program holds the file is refused and tried
    // again at the next start.
    messages->DirectStatement("pragma journal_mode = wal");
    const QVariant creation = propertyValue("creation", messages);

    const bool tokensExisted = !tokensSetAside && QFileInfo(tokensPath).isFile();
    SQLDatabase *tokens = openDB(TokensDB);
    if (!tokens) {
        TBVLog("Cannot open the token db!");
        closeDB(messages, false);
        return 5;
    }
    if (tokensExisted) {
        qint64 found = 0;
        const VersionState state = checkVersion(tokens, kTokensVersion, &found);
        if (state == VersionState::Unavailable) {
            noteProblem(tokensPath, tokens, kNotRead);
            closeDB(tokens, false);
            closeDB(messages, false);
            return 10;
        }
        const QVariant tokensCreation = propertyValue("creation", tokens);
        const bool sameGeneration = tokensCreation.isValid() && tokensCreation.toLongLong() != 0
            && tokensCreation.toLongLong() == creation.toLongLong();
        if (state != VersionState::Matches || !sameGeneration) {
            closeDB(tokens, true);
            const QString moved = setAside(tokensPath, sameGeneration ? reasonText(state) : QStringLiteral("generation"));
            if (moved.isEmpty()) {
                tbvDbLog(kSource, "cannot set aside the tokens database %s\n", qPrintable(tokensPath));
                closeDB(messages, false);
                return 7;
            }
            {
                std::lock_guard lock(s_mutex);
                s_setAside << moved;
            }
            // The new token store learns every message again.
            messages->DirectStatement("update messages set queue = 20 WHERE queue > 20");
            tokens = openDB(TokensDB);
            if (!tokens) {
                TBVLog("Cannot open the token db!");
                closeDB(messages, false);
                return 6;
            }
        }
    }
    const bool tokensMade = createSchema(tokens, {SQLProperty::createDBTable, SQLTokenSource::createDBTable, SQLToken::createDBTable,
                          SQLCommonToken::createDBTable, [&](SQLDatabase *db) {
                              if (!propertyValue("version", db).isValid())
                                  SQLProperty::setPropertyForKey(QStringLiteral("version"), kTokensVersion, db);
                              if (!propertyValue("creation", db).isValid() && creation.isValid())
                                  SQLProperty::setPropertyForKey(QStringLiteral("creation"), creation, db);
                          }});
    if (!tokensMade) {
        noteProblem(tokensPath, tokens, kNotWritten);
        // Neither file of a first start stays: the next start makes both again.
        if (!tokensExisted)
            removeNewFile(tokensPath, tokens);
        else
            closeDB(tokens, false);
        if (!messagesExisted)
            removeNewFile(messagesPath, messages);
        else
            closeDB(messages, false);
        return 9;
    }
    closeDB(tokens, false);
    closeDB(messages, false);
    return 0;
}

} // namespace tbv
