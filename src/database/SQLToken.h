#pragma once
// tokens.db: which words ("tokens") occur in which stored messages, for the message analyser and the
// search for similar messages. `tokens` keeps one row per token with running totals kept by
// triggers from `sources` (one row per message and token); `commonTokens` lists the tokens held by at
// least a quarter of all messages.
#include "database/SQLObject.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tbv {

class SQLToken : public SQLObject {
public:
    SQLToken() = default;

    static void createDBTable(SQLDatabase *db);
    // Records `count` occurrences of the token in a message (one transaction). The connection's last
    // error code.
    static int addToken(const QString &token, int count, qint64 message, SQLDatabase *db);
    // The same for each (token, count) of a message, in one transaction.
    static int addTokens(const QList<QPair<QString, int>> &words, qint64 message, SQLDatabase *db);
    static bool hasTokenForMessage(qint64 message, SQLDatabase *db);
    static int removeSourcesForMessage(qint64 message, SQLDatabase *db);
    // -1 without db, 0 for an empty list, else the last error code.
    static int removeSourcesForMessages(const QList<qint64> &messages, SQLDatabase *db);
    // Messages that share the message's distinctive tokens, best first (the message itself normally
    // first); empty when there are none.
    static QList<qint64> messagesSimilarToMessage(qint64 message, int maxCount, SQLDatabase *db);
    // The two statements that search runs: the message's rarest tokens (message, limit of the
    // probability, count), then the messages sharing them (the same three, the least number of shared
    // tokens, the count wanted). For the benches' bare baseline.
    static const char *similarTokensSql();
    static QByteArray similarMessagesSql();
    static qint64 getIdOfToken(const QString &token, SQLDatabase *db);
    static tbv::Ref<SQLToken> getObjectWithUID(qint64 uid, SQLDatabase *db);
    static tbv::Ref<SQLToken> createToken(const QString &token, SQLDatabase *db);
    static float percentMessagesWithToken(const QString &token, SQLDatabase *db);
    static float percentMessagesWithTokenID(qint64 tokenID, qint64 totalMessages, SQLDatabase *db);
    static void checkTokenCommonalityForDb(SQLDatabase *db, qint64 totalMessageCount);

    const QString &token() const { return m_token; }
    void setToken(const QString &token) { m_token = token; }
    // Inserts a token not saved yet; a saved token is not written again (0).
    qint64 saveToDB(SQLDatabase *db) override;

private:
    QString m_token;
};

class SQLTokenSource {
public:
    static void createDBTable(SQLDatabase *db);
};

class SQLCommonToken {
public:
    static void createDBTable(SQLDatabase *db);
    static bool isTokenCommon(const QString &token, SQLDatabase *db);
    static bool isTokenCommonForID(qint64 tokenID, SQLDatabase *db);
    static int addCommonToken(qint64 tokenID, SQLDatabase *db);
    static int removeCommonToken(qint64 tokenID, SQLDatabase *db);
};

} // namespace tbv
