/*
 * Keeps a word index over messages and uses it to find similar messages and very common words. The
 * tokens table holds each distinct word, sources links words to messages with a use count, and
 * commonTokens lists the ids of frequent words. addTokens writes words and links, while triggers
 * on sources keep the count and occurrence totals in tokens; no statement run from the methods
 * sets those totals directly. The similarity query, the percentage methods and
 * checkTokenCommonalityForDb all depend on them. A token id of 0 means the word is not known.
 */
#include "database/SQLToken.h"

#include "database/DatabaseLog.h"
#include "database/SQLSchema.h"
#include "database/StoreUtil.h"
#include "database/Transaction.h"

#include <algorithm>

namespace tbv {

namespace {

const char *kSource = "database/sqlToken";
// Deleted rows leave the object cache: their ids are given out again.
[[maybe_unused]] const bool kForgetsDeletedRows =
    (CachedObject::forgetDeletedRows("tokens", CachedObject::classPoolID<SQLToken>()), true);

void logError(SQLDatabase *db, const char *format)
{
    tbvDbLog(kSource, format, db->LastErrorCode(), db->LastErrorMessage().constData());
}

// Picks the words most typical of one message. prob is the word's average uses per sources row
// divided by its uses in this message, so low values mark words used here more than usual:
// occurrence 12, count 3 and token_count 8 give 12 / 8 / 3 = 0.5. The factor 1.0 forces real
// division; integers would cut 12 / 8 to 1. Words with count 1 are left out because they cannot
// link to another message.
const char *kSelection = "select s2.token_id as token_id, (t2.occurrence * 1.0 / s2.token_count) / t2.count as prob "
                         "from sources s2, tokens t2 where (s2.message_id = ?) and (s2.token_id = t2.rowid) and "
                         "(t2.count > 1) and prob < ? order by prob asc limit ?";

// Runs a write with one 64-bit parameter in its own transaction; the connection's last error code.
int writeWithID(SQLDatabase *db, const char *sql, qint64 id, const char *prepareError, const char *failureFormat)
{
    if (!db)
        return -1;
    auto stmt = db->Statement(sql);
    if (!stmt) {
        logError(db, prepareError);
        return db->LastErrorCode();
    }
    stmt->Bind(0, (long long)id);
    if (!db->ExecuteInTransaction(*stmt, kSource, failureFormat)) {
        const int code = db->LastErrorCode();
        return code != 0 ? code : -1; // rolled back: never report success
    }
    return db->LastErrorCode();
}

} // namespace

void SQLToken::createDBTable(SQLDatabase *db)
{
    // Option 3 is Indexed plus Unique, which gives each word one row and makes lookups by text
    // fast. Option 4 is DefaultZero, which the totals need: a new row names only its text, and in
    // SQL NULL + 1 would stay NULL.
    TableColumnRecord columns[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                                   {"token", "TEXT", 3, 0},
                                   {"count", "INTEGER", 4, 0},
                                   {"occurrence", "INTEGER", 4, 0},
                                   {nullptr, nullptr, 0, 0}};
    if (!SQLCreateTable("tokens", columns, db))
        tbvDbLog(kSource, "Cannot create the tokens table!\n");
}

void SQLCommonToken::createDBTable(SQLDatabase *db)
{
    // As the primary key, token_id can be listed only once; inserting an id that is already there
    // fails.
    TableColumnRecord columns[] = {{"token_id", "INTEGER PRIMARY KEY", 0, 0}, {nullptr, nullptr, 0, 0}};
    if (!SQLCreateTable("commonTokens", columns, db))
        tbvDbLog(kSource, "Cannot create the common tokens table!\n");
}

void SQLTokenSource::createDBTable(SQLDatabase *db)
{
    if (!db)
        return;
    // Option 1 indexes message_id and token_id without making them unique, since a message has
    // many words and a word many messages. addTokens inserts by position, so the column order here
    // must match its values list.
    TableColumnRecord columns[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                                   {"message_id", "INTEGER", 1, 0},
                                   {"token_id", "INTEGER", 1, 0},
                                   {"token_count", "INTEGER", 4, 0},
                                   {nullptr, nullptr, 0, 0}};
    if (!SQLCreateTable("sources", columns, db))
        tbvDbLog(kSource, "Cannot create the tokens source table!\n");
    // These triggers are what keeps the totals right. A word used 3 times in one message and 2 in
    // another has count 2 and occurrence 5; deleting the first link leaves 1 and 2, and deleting
    // the second brings both to 0 and removes the word's row. They update tokens, so that table
    // must exist before any sources row is written.
    store::recreateTriggers(db, {
        {"insert_source_trigger",
         "CREATE TRIGGER insert_source_trigger after insert on sources\nbegin\n  update tokens set count=count+1, "
         "occurrence=occurrence+NEW.token_count where tokens.ROWID= NEW.token_id;\nend",
         "Cannot create the tokens source on insert trigger!\n"},
        {"delete_source_trigger",
         "CREATE TRIGGER delete_source_trigger after delete on sources\nbegin\n  update tokens set count=count-1, "
         "occurrence=occurrence-OLD.token_count where tokens.ROWID= OLD.token_id; delete from tokens where "
         "tokens.ROWID= OLD.token_id and (count<= 0 or occurrence<= 0);\nend",
         "Cannot create the tokens source on delete trigger!\n"},
    }, kSource);
}

// Matches the exact text, case included. Returns 0 for an unknown word as well as for an error;
// SQLite numbers new rows from 1, so 0 stays free for this.
qint64 SQLToken::getIdOfToken(const QString &token, SQLDatabase *db)
{
    if (!db || token.isNull())
        return 0;
    auto stmt = db->Statement("select ROWID from tokens where token = ?");
    if (!stmt) {
        logError(db, "Error creating object statement, error = %d (%s)\n");
        return 0;
    }
    stmt->Bind(0, token);
    qint64 id = 0;
    if (stmt->NextRow()) {
        id = stmt->ValueInt64(0);
        stmt->Reset();
    }
    return id;
}

int SQLToken::addToken(const QString &token, int count, qint64 message, SQLDatabase *db)
{
    return addTokens({{token, count}}, message, db);
}

// Stores a message's words in one transaction and returns the connection's last error code, or -1
// without a connection. Nothing is replaced: calling it again for the same message adds a second
// set of links and raises the totals again, so old links have to be removed first with
// removeSourcesForMessage.
int SQLToken::addTokens(const QList<QPair<QString, int>> &words, qint64 message, SQLDatabase *db)
{
    if (!db)
        return -1;
    Transaction transaction(db);
    // Prepared once for all the message's words: preparing them for each word took as long as the writes.
    auto find = db->Statement("select ROWID from tokens where token = ?");
    auto insert = db->Statement("insert into tokens(token) values (?)");
    auto source = db->Statement("insert into sources values (NULL, ?,?,?)");
    if (!find || !insert || !source) {
        logError(db, "Error creating token statements, error = %d (%s)\n");
        return db->LastErrorCode();
    }
    for (const auto &[token, count] : words) {
        if (token.isNull())
            continue;
        // The lookup also sees words inserted earlier in this loop. A word listed twice therefore
        // gets one tokens row but two sources rows, and its count rises by two.
        find->Bind(0, token);
        qint64 id = 0;
        if (find->NextRow()) {
            id = find->ValueInt64(0);
            find->Reset();
        }
        if (id == 0) {
            // Only the text is written; count and occurrence start at 0 and are raised by the
            // insert trigger when the link is added below. The word's row has to come first,
            // because the trigger updates it by id.
            insert->Bind(0, token);
            if (!insert->Execute()) {
                logError(db, "Failed to insert token object into db, error = %d (%s)\n");
                return db->LastErrorCode();
            }
            id = db->LastInsertedRowID();
        }
        source->Bind(0, (long long)message);
        source->Bind(1, (long long)id);
        source->Bind(2, count);
        if (!source->Execute()) {
            logError(db, "Failed to insert token source object into db, error = %d (%s)\n");
            return db->LastErrorCode();
        }
    }
    if (!transaction.commit()) {
        const int code = db->LastErrorCode();
        return code != 0 ? code : -1; // rolled back: never report success
    }
    return db->LastErrorCode();
}

// The inner limit stops at the first link found, so the count is 0 or 1 however many words the
// message has.
bool SQLToken::hasTokenForMessage(qint64 message, SQLDatabase *db)
{
    return store::firstValue(db, kSource, "select count(*) from (select token_id from sources where message_id = ? limit 1)",
                             {message}, "Error creating statement, error = %d (%s)\n") > 0;
}

// The delete trigger fires for each removed row, lowering the word totals and dropping words that
// no message uses any more.
int SQLToken::removeSourcesForMessage(qint64 message, SQLDatabase *db)
{
    return writeWithID(db, "delete from sources where message_id = ?", message,
                       "Error creating object statement, error = %d (%s)\n",
                       "Could not remove row from the sources DB, error = %d (%s)\n");
}

// Removes the links of many messages with one statement; ids 4 and 9 give "in (4,9)". The trigger
// still runs row by row, so the totals end up as they would after separate deletes.
int SQLToken::removeSourcesForMessages(const QList<qint64> &messages, SQLDatabase *db)
{
    if (!db)
        return -1;
    // Nothing to delete counts as success and needs no transaction.
    if (messages.isEmpty())
        return 0;
    QByteArray sql = "delete from sources where message_id in (";
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i)
            sql += ',';
        sql += QByteArray::number(messages[i]); // numbers only: nothing from outside is pasted
    }
    sql += ')';
    auto stmt = db->Statement(sql);
    if (!stmt) {
        logError(db, "Error creating object statement, error = %d (%s)\n");
        return db->LastErrorCode();
    }
    Transaction transaction(db);
    bool ok = stmt->Execute();
    if (!(transaction.commit() && ok))
        tbvDbLog(kSource, "Could not remove rows from the %s DB, error = %d (%s)\n", "sources", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
    return db->LastErrorCode();
}

const char *SQLToken::similarTokensSql()
{
    return kSelection;
}

// Wraps the word selection and ranks messages by the sum of prob over the words they share.
// Parameters follow their place in the text: message, prob ceiling and word limit belong to the
// inner query, then come the least number of shared words and the result limit.
QByteArray SQLToken::similarMessagesSql()
{
    return QByteArray("select * from (select sss.message_id, count(*) as scount, sum(prob) as sprob from sources sss, (")
        + kSelection
        + ") ttt where (sss.token_id == ttt.token_id) group by sss.message_id order by sprob desc ) where scount >= ? "
          "limit ?";
}

// Returns up to maxCount message ids, highest prob sum first. The given message is not filtered
// out, and it shares all of its own chosen words, so its id can be among the results.
QList<qint64> SQLToken::messagesSimilarToMessage(qint64 message, int maxCount, SQLDatabase *db)
{
    QList<qint64> out;
    if (message == 0 || maxCount <= 0 || !db)
        return out;
    auto selection = db->Statement(kSelection);
    if (!selection)
        return out;
    selection->Bind(0, (long long)message);
    selection->Bind(1, 1.5);
    selection->Bind(2, 30);
    // The first pass only counts how many words were chosen, at most 30, because the threshold
    // below depends on that number. The values bound here must match those of the second query.
    int n = 0;
    while (selection->NextRow())
        ++n;
    if (n == 0)
        return out;
    auto stmt = db->Statement(similarMessagesSql());
    if (!stmt)
        return out;
    stmt->Bind(0, (long long)message);
    stmt->Bind(1, 1.5);
    stmt->Bind(2, 30);
    // A message must share about a third of the chosen words, cut to a whole number: 30 words give
    // 9, 10 give 3. With 3 or fewer the result is 0, and one shared word is enough.
    stmt->Bind(3, int(float(n) * 0.33));
    stmt->Bind(4, maxCount);
    while (stmt->NextRow())
        out << stmt->ValueInt64(0);
    return out;
}

// Loads the text only. The totals stay in the database, where the triggers change them without any
// object being told.
tbv::Ref<SQLToken> SQLToken::getObjectWithUID(qint64 uid, SQLDatabase *db)
{
    return loadCached<SQLToken>(uid, db, [](qint64 id, SQLDatabase *d) -> tbv::Ref<SQLToken> {
        auto stmt = d->Statement("select token from tokens where ROWID = ?");
        if (!stmt) {
            logError(d, "Error creating object statement, error = %d (%s)\n");
            return nullptr;
        }
        stmt->Bind(0, (long long)id);
        if (!stmt->NextRow()) {
            if (d->LastErrorCode() != 0)
                logError(d, "Failed executing statement, error = %d (%s)\n");
            return nullptr;
        }
        tbv::Ref<SQLToken> token(new SQLToken);
        token->m_token = stmt->ValueQString(0);
        stmt->Reset();
        return token;
    });
}

// Without a connection this returns an unsaved object. With one, a word that is already stored
// breaks the unique index and gives null, so look it up with getIdOfToken first.
tbv::Ref<SQLToken> SQLToken::createToken(const QString &text, SQLDatabase *db)
{
    tbv::Ref<SQLToken> token(new SQLToken);
    token->m_token = text;
    if (db && token->saveToDB(db) <= 0) {
        tbvDbLog(kSource, "Couldn't insert token entry into db\n");
        return nullptr;
    }
    return token;
}

// Returns the new row id, 0 when the object was already saved, or -1 on failure. The new word has
// totals of 0 until addTokens links it to a message.
qint64 SQLToken::saveToDB(SQLDatabase *db)
{
    if (!db)
        return -1;
    if (isSaved())
        return 0;
    auto stmt = db->Statement("insert into tokens(token) values (?)");
    if (!stmt) {
        logError(db, "Error inserting token statement, error = %d (%s)\n");
        return -1;
    }
    stmt->Bind(0, m_token);
    const qint64 rowid =
        insertNewRow(db, *stmt, kSource, "Failed to insert token object into db, error = %d (%s)\n");
    if (rowid < 0)
        return -1;
    setObjectSaved();
    return rowid;
}

// Despite the name the result is a fraction: a word with count 30 among 120 messages gives 0.25.
// The total covers only messages that have at least one link in sources.
float SQLToken::percentMessagesWithToken(const QString &token, SQLDatabase *db)
{
    if (token.isNull() || !db)
        return 0.0f;
    auto stmt = db->Statement("select count(message_id) from (select distinct message_id from sources)");
    if (!stmt) {
        logError(db, "Error creating statement, error = %d (%s)\n");
        return 0.0f;
    }
    qint64 total = 0;
    if (stmt->NextRow()) {
        total = stmt->ValueInt64(0);
        stmt->Reset();
    }
    if (total <= 0)
        return 0.0f;
    return percentMessagesWithTokenID(getIdOfToken(token, db), total, db);
}

// Takes the total from the caller, so a loop over many words need not count the messages each
// time. An unknown word (id 0) or a total of 0 gives 0, which also avoids the division by zero.
float SQLToken::percentMessagesWithTokenID(qint64 tokenID, qint64 totalMessages, SQLDatabase *db)
{
    if (tokenID == 0 || totalMessages == 0 || !db)
        return 0.0f;
    auto stmt = db->Statement("select count from tokens where ROWID = ?");
    if (!stmt) {
        logError(db, "Error creating statement, error = %d (%s)\n");
        return 0.0f;
    }
    stmt->Bind(0, (long long)tokenID);
    qint64 n = 0;
    if (stmt->NextRow()) {
        n = stmt->ValueInt64(0);
        stmt->Reset();
    }
    return float(n) / float(totalMessages);
}

// Brings commonTokens in line with the current totals: a word is common when its count reaches a
// quarter of total, so 25 of 100 is listed and 24 is not. Below 100 messages nothing is changed,
// not even entries already listed.
void SQLToken::checkTokenCommonalityForDb(SQLDatabase *db, qint64 total)
{
    if (!db || total < 100)
        return;
    QList<qint64> common;
    // The order by is required, because the binary search below works only on sorted ids.
    if (auto stmt = db->Statement("select token_id from commonTokens order by token_id")) {
        while (stmt->NextRow())
            common << stmt->ValueInt64(0);
    } else {
        logError(db, "Error creating statement, error = %d (%s)\n");
        return;
    }
    auto stmt = db->Statement("select ROWID, count from tokens");
    if (!stmt) {
        logError(db, "Error creating statement, error = %d (%s)\n");
        return;
    }
    // All rows are read before the first write, so the select is not still running while
    // commonTokens changes.
    QList<QPair<qint64, qint64>> rows;
    while (stmt->NextRow())
        rows.append({stmt->ValueInt64(0), stmt->ValueInt64(1)});
    Transaction transaction(db);
    // Only words whose state has changed are written. The listed check also keeps addCommonToken
    // from inserting an id twice, which the primary key would reject.
    for (const auto &[id, count] : rows) {
        const bool isCommon = float(count) / float(total) >= 0.25f;
        const bool listed = std::binary_search(common.cbegin(), common.cend(), id);
        if (isCommon && !listed)
            SQLCommonToken::addCommonToken(id, db);
        else if (!isCommon && listed)
            SQLCommonToken::removeCommonToken(id, db);
    }
    if (!transaction.commit())
        logError(db, "Failed to update the common tokens, error = %d (%s)\n");
}

bool SQLCommonToken::isTokenCommon(const QString &token, SQLDatabase *db)
{
    return isTokenCommonForID(SQLToken::getIdOfToken(token, db), db);
}

// Looks only at the stored list, so the answer is as recent as the last checkTokenCommonalityForDb
// run, not the current totals.
bool SQLCommonToken::isTokenCommonForID(qint64 tokenID, SQLDatabase *db)
{
    if (tokenID == 0)
        return false;
    return store::firstValue(db, kSource, "select token_id from commonTokens where token_id = ?", {tokenID},
                             "Error creating statement, error = %d (%s)\n") != 0;
}

int SQLCommonToken::addCommonToken(qint64 tokenID, SQLDatabase *db)
{
    return writeWithID(db, "insert into commonTokens(token_id) values (?)", tokenID,
                       "Error creating token statement, error = %d (%s)\n",
                       "Failed to insert token ID object into the common tokens table of the tokens db, error = %d "
                       "(%s)\n");
}

int SQLCommonToken::removeCommonToken(qint64 tokenID, SQLDatabase *db)
{
    // 0 is the id of an unknown word and is never listed, so this reports success without touching
    // the database.
    if (tokenID == 0)
        return 0;
    return writeWithID(db, "delete from commonTokens where token_id = ?", tokenID,
                       "Error creating token statement, error = %d (%s)\n",
                       "Failed to delete the token ID object from the common tokens table of the tokens db, error = "
                       "%d (%s)\n");
}

} // namespace tbv
