/*
 * Answers requests for a message, a part of it, or a reply or forward body built from it.
 * generateData checks the request URL, finds the account and the message row, and takes the
 * content from the message cache if it is there; otherwise it pushes a command to the account's
 * session and waits. Both routes fill the same response map, from which the answer is then built.
 * getMessageAsBody follows the same cache-then-session path for a body alone, and the formatting
 * helpers turn headers and message source into HTML.
 */
#include "web/DataProvider.h"

#include "web/FormatText.h"
#include "web/MessageProtocol.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "database/AccountDirectory.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "platform/Localized.h"
#include "sessions/AccountSession.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

namespace tbv::web {

namespace {

using TaskCommandRef = tbv::Ref<TaskCommand>;

const char *const kBodyStyle =
    "word-wrap: break-word; -webkit-nbsp-mode: space; -webkit-line-break: after-white-space; ";
const char *const kQuoteStyle = "margin-top: 0px; margin-right: 0px; margin-bottom: 0px; margin-left: 0px; ";

ProviderAnswer failure(int error)
{
    ProviderAnswer answer;
    answer.error = error;
    return answer;
}

// Accepts one address record or a list of them, of which the first counts. The COMMENT entry wins
// over ADDRESS; an empty list gives an empty string.
QString firstAddressName(const QVariant &value)
{
    QVariantMap record;
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (!list.isEmpty())
            record = list.first().toMap();
    } else {
        record = value.toMap();
    }
    const QString comment = record.value(QStringLiteral("COMMENT")).toString();
    return comment.isEmpty() ? record.value(QStringLiteral("ADDRESS")).toString() : comment;
}

QString addressText(const QVariantMap &record)
{
    return QStringLiteral("%1 <%2>").arg(record.value(QStringLiteral("COMMENT")).toString(),
                                         record.value(QStringLiteral("ADDRESS")).toString());
}

// A forward header value as text: a record, a string, or a list of either, one a line.
QString headerValueText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return addressText(value.toMap());
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // Starts with a line break so that the first entry also begins on a line of its own, below the
    // label. forwardBody later turns these breaks into <br>.
    if (value.typeId() == QMetaType::QVariantList) {
        QString text = QStringLiteral("\r\n");
        for (const QVariant &element : value.toList()) {
            if (element.typeId() == QMetaType::QVariantMap)
                text += addressText(element.toMap()) + QStringLiteral("\r\n");
            else if (element.typeId() == QMetaType::QString)
                text += element.toString() + QStringLiteral("\r\n");
        }
        return text;
    }
    return QString();
}

// The date of a header dictionary as the reply attribution writes it; the value unchanged when it
// cannot be read.
QString attributionDate(const QString &value)
{
    // Day, month name, year, time and offset are all required. The offset has to match but is not
    // applied, so the result shows the sender's local time.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,2})-([A-Za-z]{3})-(\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})\\s*$"));
    const QRegularExpressionMatch m = form.match(value);
    if (!m.hasMatch())
        return value;
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("apr"),
                                    QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("aug"),
                                    QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    // An unknown month gives indexOf -1 and so month 0, which the check below sends back as the
    // unchanged value.
    const int month = int(months.indexOf(m.captured(2).toLower())) + 1;
    const QDate date(m.captured(3).toInt(), month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (month == 0 || !date.isValid() || !time.isValid())
        return value;
    const QLocale c = QLocale::c();
    // Hours 0 and 12 both show as 12: "5-Mar-2024 00:07:09 +0100" becomes "March  5, 2024, at
    // 12:07 AM", with the day padded by a space and the minute by a zero.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1 %2, %3, at %4:%5 %6")
        .arg(c.monthName(month, QLocale::LongFormat))
        .arg(date.day(), 2, 10, QChar(u' '))
        .arg(date.year())
        .arg(hour12, 2, 10, QChar(u'0'))
        .arg(time.minute(), 2, 10, QChar(u'0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// A mailbox is set only when a message was found, so a non-null mailbox implies a non-null
// message. Code that tests the mailbox alone relies on this.
struct Located {
    tbv::Ref<SQLMessage> message;
    tbv::Ref<SQLMailbox> mailbox;
};

// Leaves both members null when the database is not open, the uid is 0 or no row exists. A row
// whose mailbox is not found gives a message without a mailbox.
Located locate(qint64 uid)
{
    Located found;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db || uid == 0)
        return found;
    found.message = SQLMessage::getObjectWithUID(uid, db);
    if (found.message.get())
        found.mailbox = SQLMailbox::getObjectWithUID(found.message->mailbox(), db);
    return found;
}

// Emits from the cache when the message's whole source is there. nullopt: not cached.
std::optional<int> emitFromCache(const Located &row, const QString &requestURL, const QString &part, int format,
                                 int reason, QByteArray *data, QVariantMap *headers)
{
    // A missing row counts as not cached rather than as an error, so callers go on to ask the
    // session.
    if (!row.message.get() || !row.mailbox.get())
        return std::nullopt;
    const QString mailboxURL = row.mailbox->url().toString();
    std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
        row.message->uid(), mailboxURL, row.message->fileName());
    if (!cache || cache->fetchMessageForRepresentationType(RepFullMessage, 0, part, nullptr) != 0 || !cache->fullMessage())
        return std::nullopt;
    cache->setMessageURL(requestURL);
    // From here on a value is returned even when emitting fails. Callers take that as "cached, but
    // failed with this code" and do not fetch. Headers are emitted only if the body succeeded and
    // the caller asked for them.
    int error = cache->emitMessageAs(format, part, data, reason);
    if (error == 0 && headers)
        error = cache->emitMessageHeaderAs(EmitFormatHeaders, QString(), headers);
    return error;
}

// An empty function would throw when called, so it is replaced by one that never cancels.
bool waitFor(const TaskCommandRef &command, const std::function<bool()> &cancelled)
{
    return command->waitForCompletion(true, cancelled ? cancelled : std::function<bool()>([] { return false; }));
}

// Text that is not valid UTF-8 comes back empty instead of with replacement characters: the single
// byte 0xE9 gives an empty string. Stateless decoding means that a sequence cut off at the end
// counts as an error too.
QString decodedText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    for (char c : bytes)
        if (uchar(c) > 0x7f)
            return QString();
    return QString::fromLatin1(bytes);
}

std::optional<AccountSummary> accountForID(qint64 id)
{
    AccountSummary account;
    // The directory is asked first, so an entry it has for -1 wins over the built-in one below.
    // Other unknown ids end in nullopt, which generateData answers with kFetchBadRequest.
    if (const auto directory = AccountDirectory::shared(); directory && directory->accountWithID(id, &account))
        return account;
    if (id == -1) {
        // The local folders exist whether or not the account list names them.
        account.objectID = -1;
        account.accountType = kAccountTypeLocal;
        account.url = QStringLiteral("local://Local%20Folders/");
        return account;
    }
    return std::nullopt;
}

} // namespace

// Goes through the text once, character by character, so the & of an entity just written is not
// escaped again: a<b gives a&lt;b. The double quote is covered, which lets the result stand in a
// double-quoted attribute.
QString DataProvider::escapeHtml(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString DataProvider::unavailablePage()
{
    return QStringLiteral("<html><body><div class=\"tbv-fetch-error\">%1</div></body></html>")
        .arg(escapeHtml(L("MessageContentNoAvailable", "Error: The content of this message is not available.")));
}

// Name and date are escaped before they go into the localized format, because the line is inserted
// into HTML as it is. Without a date the shorter format is used.
QString DataProvider::attributionLine(const QVariantMap &headers)
{
    const QString name = escapeHtml(firstAddressName(headers.value(QStringLiteral("FROM"))));
    const QString dateValue = headers.value(QStringLiteral("DATE")).toString();
    if (!dateValue.isEmpty())
        return fillFormat(L("replyPrefixWithDateFormat", "On %@, %@ wrote:"), {escapeHtml(attributionDate(dateValue)), name});
    return fillFormat(L("replyPrefixFormat", "%@ wrote:"), {name});
}

// leadText and quoted are inserted unescaped, so the caller must pass HTML or escaped text. All
// five values go in with one arg call; chained calls would treat a "%1" inside the message text as
// a placeholder.
QString DataProvider::replyBody(const QVariantMap &headers, const QString &leadText, const QString &quoted)
{
    return QStringLiteral("%1<HTML><BODY style=\"%2\"><DIV><BR><DIV><DIV>%3</DIV><BR class=\"Apple-interchange-newline\">"
                          "<BLOCKQUOTE type=\"cite\"><DIV style=\"%4\">%5</DIV></BLOCKQUOTE></DIV><BR></DIV></BODY></HTML>")
        .arg(leadText, QLatin1String(kBodyStyle), attributionLine(headers), QLatin1String(kQuoteStyle), quoted);
}

QString DataProvider::forwardBody(const QVariantMap &headers, const QString &quoted)
{
    QString block;
    // This order is the order of the lines in the forwarded block. Each name serves twice:
    // "reply-to" gives the key REPLY-TO and the label Reply-to. Headers with no value get no line.
    const char *const names[] = {"from", "subject", "date", "to", "cc", "reply-to", "references"};
    for (const char *name : names) {
        const QString key = QString::fromLatin1(name).toUpper();
        QString label = QString::fromLatin1(name);
        label[0] = label[0].toUpper();
        const bool subject = key == QLatin1String("SUBJECT");
        QString value = headerValueText(headers.value(key));
        if (value.isEmpty())
            continue;
        // Escaping has to come before the line breaks are turned into <br>; the other way round
        // the tags themselves would be escaped and shown as text.
        value = escapeHtml(value).replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        block += QStringLiteral("<div><span class=\"headerlabel\">%1</span>: <span class=\"%2\">%3</span></div>")
                     .arg(label, subject ? QStringLiteral("boldheadervalue") : QStringLiteral("headervalue"), value);
    }
    return QStringLiteral("<HTML><BODY style=\"%1\"><DIV><BR><DIV><DIV>%2</DIV><BR class=\"Apple-interchange-newline\">"
                          "<BLOCKQUOTE type=\"cite\"><DIV class=\"x-tbv-headers\">%3</DIV><BR><DIV style=\"%4\">%5</DIV>"
                          "</BLOCKQUOTE></DIV><BR></DIV></BODY></HTML>")
        .arg(QLatin1String(kBodyStyle), escapeHtml(L("forwardPrefix", "Begin forwarded message:")), block,
             QLatin1String(kQuoteStyle), quoted);
}

// Uses the message cache without asking a session. The HTML is emitted first and thrown away, and
// the attachment list is read only after that has succeeded; any failure gives an empty list.
QVariantList DataProvider::attachmentsOfMessage(qint64 uid)
{
    const Located row = locate(uid);
    if (!row.message.get() || !row.mailbox.get())
        return {};
    std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
        uid, row.mailbox->url().toString(), row.message->fileName());
    QByteArray html;
    if (!cache || cache->fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr) != 0
        || cache->emitMessageAs(EmitFormatHTML, QString(), &html) != 0)
        return {};
    return cache->attachments();
}

// Waits on the calling thread when the message has to be fetched. nullopt covers an unknown row, a
// missing session, an error and a cancelled wait alike, so the caller cannot tell them apart.
std::optional<QString> DataProvider::getMessageAsBody(const QString &messageURL, qint64 uid, int emittingReason,
                                                      const std::function<bool()> &cancelled)
{
    const Located row = locate(uid);
    if (!row.message.get() || !row.mailbox.get())
        return std::nullopt;
    const QString url = messageURL.isEmpty()
                            ? MessageProtocol::messageURL(row.mailbox->account(), uid, row.message->remoteID())
                            : messageURL;
    QByteArray data;
    // A message that is cached but cannot be emitted ends here with nullopt; the session is asked
    // only when nothing was cached.
    if (const std::optional<int> error = emitFromCache(row, url, QString(), EmitFormatHTML, emittingReason, &data, nullptr))
        return *error == 0 ? std::optional<QString>(decodedText(data)) : std::nullopt;
    const sessions::AccountSession::Ptr session = sessions::AccountSession::sessionForURL(row.mailbox->url().toString());
    if (!session)
        return std::nullopt;
    const TaskCommandRef command = TaskCommand::createWithCommand(
        kCommandFetchMessage, {{kKeyMessageURL, url}, {kKeyMessageUID, uid}, {kKeyRemoteUID, row.message->remoteID()},
                               {kKeyComposeType, emittingReason}});
    session->pushCommand(command, kPriorityDisplayFetch, true);
    if (!waitFor(command, cancelled) || command->error() != 0)
        return std::nullopt;
    return command->response().value(kKeyBodyText).toString();
}

// Nothing is loaded until the returned function is called. It shares ownership of the flag, so the
// flag outlives the caller that set it up. The flag must not be null. Errors and cancellation both
// give an empty string.
std::function<QString()> DataProvider::textOf(const QString &requestURL, std::shared_ptr<std::atomic<bool>> cancelled)
{
    return [requestURL, cancelled = std::move(cancelled)] {
        const auto answer = generateData(requestURL, [cancelled] { return cancelled->load(); });
        return answer && answer->error == 0 ? QString::fromUtf8(answer->data) : QString();
    };
}

// nullopt means that the wait for the session ended without completion, as on cancellation. Every
// other problem is an answer with an error code, so a caller must check both.
std::optional<ProviderAnswer> DataProvider::generateData(const QString &requestURL, const std::function<bool()> &cancelled,
                                                         ProviderTrace *trace)
{
    TBVLog("DataProvider: generateDataForRequest request URL = %s", qPrintable(requestURL));
    const MessageURLParts parts = MessageProtocol::splitURL(requestURL);
    if (!parts.valid || parts.host.isEmpty())
        return failure(kFetchNoHost);
    // The engine writes an empty path as "/"; any other path is refused.
    if (!parts.path.isEmpty() && parts.path != QLatin1String("/"))
        return failure(kFetchBadRequest);
    TBVLog("host=%s", qPrintable(parts.host));
    const std::optional<qint64> accountID = MessageProtocol::accountIDFromHost(parts.host);
    const std::optional<AccountSummary> account = accountID ? accountForID(*accountID) : std::nullopt;
    if (!account)
        return failure(kFetchBadRequest);

    const QVariantMap query = MessageProtocol::parseQuery(parts.query);
    const QString type = query.value(QStringLiteral("type")).toString();
    const QString part = query.value(QStringLiteral("part")).toString();
    // Whether the key is there decides between a part and the whole message, not what its value
    // is.
    const bool hasPart = query.contains(QStringLiteral("part"));
    if (!query.contains(QStringLiteral("message")) || !query.contains(QStringLiteral("remote")))
        return failure(kFetchBadRequest);
    bool uidOk = false;
    // A number that cannot be read is refused, but one without a local row is not: the cache step
    // then reports "not cached" and the session is asked.
    const qint64 uid = query.value(QStringLiteral("message")).toString().toLongLong(&uidOk);
    const quint32 remote = query.value(QStringLiteral("remote")).toString().toUInt();
    if (!uidOk)
        return failure(kFetchBadRequest);
    const int reason = MessageProtocol::emittingReasonFromDictionary(query, QStringLiteral("composeType"));
    const int repType = query.value(QStringLiteral("repType")).toInt();

    const Located row = locate(uid);
    // A row of another account is not this URL's message.
    if (row.mailbox.get() && row.mailbox->account() != account->objectID)
        return failure(kFetchBadRequest);

    QVariantMap response;
    int error = 0;
    QByteArray bytes;
    QVariantMap headers;
    // A part wins over repType. For a whole message, RepFullMessage asks for the source and
    // anything else for HTML. With reason 0, source requested with no type goes out as raw bytes,
    // while source requested as text/html is decoded and later shown as the source page.
    const int format = hasPart ? EmitFormatPartData : repType == RepFullMessage ? EmitFormatRaw : EmitFormatHTML;
    // A whole message asked for as itself (a message forwarded whole, say) goes as its bytes: its
    // text may be in any charset, or in none, which a text answer would lose.
    const bool rawBytes = !hasPart && format == EmitFormatRaw && reason == 0
                          && (type.isEmpty() || type.compare(QLatin1String("message/rfc822"), Qt::CaseInsensitive) == 0);
    // Any value here, even an error code, means the cache has answered, and no fetch follows. The
    // code is handled together with the session's errors further down.
    if (const std::optional<int> cached = emitFromCache(row, requestURL, part, format, reason, &bytes, hasPart ? nullptr : &headers)) {
        if (trace)
            trace->servedFromCache = true;
        error = *cached;
        // Builds the same map a session would return, with either the data or the body text and
        // headers, so the code below need not know where the content came from.
        if (hasPart || rawBytes)
            response.insert(kKeyData, bytes);
        else
            response = {{kKeyBodyText, decodedText(bytes)}, {kKeyHeaders, headers}};
    } else {
        // Uses the account's address rather than the mailbox's, since there may be no local row
        // and so no mailbox.
        const sessions::AccountSession::Ptr session = sessions::AccountSession::sessionForURL(account->url);
        if (!session)
            return failure(kFetchBadRequest); // no session: only what the cache holds
        QVariantMap parameters{{kKeyMessageURL, requestURL}, {kKeyMessageUID, uid}, {kKeyRemoteUID, remote}};
        // Passed on only if the URL had it: a missing repType reads as 0 above and could not be
        // told from a given 0.
        if (query.contains(QStringLiteral("repType")))
            parameters.insert(kKeyRepresentation, repType);
        if (!type.isEmpty())
            parameters.insert(QStringLiteral("mimeType"), type);
        if (hasPart)
            parameters.insert(kKeySection, part);
        // The session emits for the reason it is given here.
        parameters.insert(kKeyComposeType, reason);
        const TaskCommandRef command = TaskCommand::createWithCommand(hasPart ? QString(kCommandFetchSection)
                                                                              : QString(kCommandFetchMessage), parameters);
        // Only whole messages are entered with the task manager; a page may ask for many parts,
        // and these are fetched without an entry.
        if (!hasPart)
            TaskManager::defaultTaskManager().addTask(Task::TaskInfoForLabel(L("FetchingMessageLabel", "Loading message"), command));
        TBVLog("begin fetching %s %s", qPrintable(requestURL), qPrintable(part));
        if (trace)
            trace->fetched = true;
        session->pushCommand(command, hasPart ? kPriorityDisplayFetch : kPriorityInteractiveFetch, true);
        // Must be tested before the error and the response are read, because a command whose wait
        // was broken off has no result to use.
        if (!waitFor(command, cancelled))
            return std::nullopt;
        TBVLog("completed fetching %s, error=%d", qPrintable(requestURL), command->error());
        error = command->error();
        response = command->response();
        // The fetch leaves the message in the cache, where its bytes are as they came.
        if (error == 0 && rawBytes) {
            // The row is looked up again because the one above was read before the fetch and may
            // have been empty. If the message is still not cached, the request fails with
            // kFetchBadRequest; otherwise the cache's own error code is passed on.
            const std::optional<int> cached = emitFromCache(locate(uid), requestURL, part, format, reason, &bytes, nullptr);
            if (!cached || *cached != 0)
                return failure(cached ? *cached : kFetchBadRequest);
            response.insert(kKeyData, bytes);
        }
    }

    // Stands before the general error check so that the reader sees a page saying the message is
    // unavailable instead of a failed load. The page is marked as not cacheable, so it does not
    // stand in for the message later.
    if (error == kErrorUnknownMessage) {
        ProviderAnswer page;
        page.data = unavailablePage().toUtf8();
        page.mimeType = QStringLiteral("text/html");
        page.encoding = QStringLiteral("utf-8");
        page.cacheable = false;
        return page;
    }
    if (error != 0)
        return failure(error);

    ProviderAnswer answer;
    if (hasPart || rawBytes) {
        answer.data = response.value(kKeyData).toByteArray();
        // A part keeps the type from the URL, even an empty one; only a whole message falls back
        // to message/rfc822. No encoding is set, since the bytes go out as they are.
        answer.mimeType = hasPart || !type.isEmpty() ? type : QStringLiteral("message/rfc822");
        return answer;
    }
    const QVariantMap responseHeaders = response.value(kKeyHeaders).toMap();
    const QString bodyText = response.value(kKeyBodyText).toString();
    // Prefers the content stored under the quotedContent id and falls back to the message's own
    // text if there is no id or nothing stored. As a lambda it makes that lookup only for replies
    // and forwards, once per answer.
    auto quotedText = [&] {
        if (const QString id = query.value(QStringLiteral("quotedContent")).toString(); !id.isEmpty())
            if (const std::optional<QString> quoted = MessageProtocol::takeQuotedContent(id); quoted && !quoted->isEmpty())
                return *quoted;
        return bodyText;
    };
    QString body;
    // For a reply, the lead placed before the quoted message is the escaped "text" value and a
    // newline, followed by either the body of the message named by replyAsMessage or the escaped
    // replyWithText value.
    if (reason == 1) {
        QString lead;
        if (query.contains(QStringLiteral("text")))
            lead = escapeHtml(query.value(QStringLiteral("text")).toString()) + u'\n';
        bool otherOk = false;
        const qint64 other = query.value(QStringLiteral("replyAsMessage")).toString().toLongLong(&otherOk);
        std::optional<QString> otherBody;
        if (otherOk && other != 0) {
            const Located otherRow = locate(other);
            // Testing the mailbox is enough here, as locate sets it only after finding the
            // message.
            if (otherRow.mailbox.get())
                otherBody = getMessageAsBody(MessageProtocol::messageURL(otherRow.mailbox->account(), other,
                                                                         otherRow.message->remoteID()),
                                             other, 1, cancelled);
        }
        // The other message's body is HTML already and must not be escaped; the plain text from
        // the URL must be. The fallback also applies when the other message could not be loaded.
        lead += otherBody ? *otherBody : escapeHtml(query.value(QStringLiteral("replyWithText")).toString());
        body = replyBody(responseHeaders, lead, quotedText());
    } else if (reason == 2) {
        body = forwardBody(responseHeaders, quotedText());
    } else if (reason == 3) {
        // A body that cannot be loaded gives an empty answer here, not an error.
        body = getMessageAsBody(requestURL, uid, 3, cancelled).value_or(QString());
    } else {
        body = bodyText;
        // Source requested as text/html becomes a formatted page; with another type the text goes
        // out unchanged.
        if (repType == RepFullMessage && type.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
            body = viewSourceFormatMessage(body);
    }
    answer.data = body.toUtf8();
    answer.mimeType = type.isEmpty() ? QStringLiteral("text/html") : type;
    answer.encoding = QStringLiteral("utf-8");
    return answer;
}

namespace {

// Header lines of a message or part header, as the source page shows them.
QString formatHeaderLines(const QString &header)
{
    QString out = QStringLiteral("<div class='headers'>");
    for (const QString &line : header.split(u'\n')) {
        // A name ends at a colon followed by a space or a tab, both two characters long, so skip
        // fits either. "Subject: Hi" splits at 7 into Subject and Hi. Lines without such a colon,
        // such as most folded continuation lines, are copied as they are.
        qsizetype split = line.indexOf(QLatin1String(": "));
        qsizetype skip = 2;
        if (split < 0) {
            split = line.indexOf(QLatin1String(":\t"));
        }
        if (split <= 0) {
            out += line + u'\n';
            continue;
        }
        const QString key = line.left(split);
        const QString value = line.mid(split + skip);
        const QString lower = key.toLower();
        if (key == QLatin1String("User-Agent") || key == QLatin1String("X-Mailer")) {
            const QString word = value.section(u' ', 0, 0).toLower();
            out += QStringLiteral("<span class=\"keyword %1\">%2: </span><span class=\"value %1 %3\">%4</span>")
                       .arg(lower, key, word, value);
        } else {
            out += QStringLiteral("<span class=\"keyword %1\">%2: </span><span class=\"value %1\">%3</span>").arg(lower, key, value);
        }
        out += u'\n';
    }
    return out + QStringLiteral("</div>");
}

// Returns the boundary without its quotes, or an empty string, which makes formatBody leave the
// text alone. The header must already have \n line ends.
QString boundaryOf(const QString &header)
{
    static const QRegularExpression re(QStringLiteral("boundary=([^\\n]*)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(header);
    if (!m.hasMatch())
        return QString();
    QString b = m.captured(1).trimmed();
    // A semicolon ends only an unquoted value. boundary=abc; charset=x gives abc, while
    // boundary="a;b"; charset=x gives a;b through the quote handling below.
    if (const qsizetype semi = b.indexOf(u';'); semi >= 0 && !b.startsWith(u'"'))
        b.truncate(semi);
    if (b.startsWith(u'"')) {
        b.remove(0, 1);
        if (const qsizetype q = b.indexOf(u'"'); q >= 0)
            b.truncate(q);
    }
    return b;
}

// The body with its boundary lines marked and each part's header formatted (nested parts too).
QString formatBody(const QString &body, const QString &boundary, bool main)
{
    if (boundary.isEmpty())
        return body;
    // Body and boundary must have been escaped the same way, or the marker would not be found.
    // viewSourceFormatMessage ensures this by escaping the whole source before it splits it.
    const QString marker = QStringLiteral("--") + boundary;
    const QString marked = QStringLiteral("%1<span class='boundary %2'>%3</span>")
                               .arg(main ? QStringLiteral("<hr>") : QString(), main ? QStringLiteral("main") : QStringLiteral("secondary"), marker);
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = body.indexOf(marker, from);
        if (at < 0) {
            out += body.mid(from);
            break;
        }
        out += body.mid(from, at - from) + marked;
        qsizetype after = at + marker.size();
        // The closing marker has no part header after it. Its two dashes are copied with the text
        // that follows in the next round. In each branch from moves past the marker just found, so
        // the loop comes to an end.
        if (body.mid(after, 2) == QLatin1String("--")) {
            from = after;
            continue;
        }
        const qsizetype lineEnd = body.indexOf(u'\n', after);
        if (lineEnd < 0) {
            from = after;
            continue;
        }
        // A part header ends at the first blank line. If there is none, the marker is still
        // highlighted and the rest is copied as plain text.
        const qsizetype headerEnd = body.indexOf(QLatin1String("\n\n"), lineEnd + 1);
        if (headerEnd < 0) {
            from = after;
            continue;
        }
        out += body.mid(after, lineEnd + 1 - after);
        QString partHeader = body.mid(lineEnd + 1, headerEnd - lineEnd - 1);
        const QString nested = boundaryOf(partHeader);
        if (!nested.isEmpty())
            partHeader.replace(nested, QStringLiteral("<span class='boundary'>%1</span>").arg(nested));
        out += formatHeaderLines(partHeader) + QStringLiteral("\n\n");
        // The part's own content up to the next marker of this level.
        qsizetype next = body.indexOf(marker, headerEnd + 2);
        if (next < 0)
            next = body.size();
        // The nested call sees only this part's content, so an inner multipart cannot run into the
        // next part of this level. With headerEnd 40 and next 100, it gets the 58 characters from
        // 42 on. A part without a boundary of its own comes back unchanged.
        out += formatBody(body.mid(headerEnd + 2, next - headerEnd - 2), nested, false);
        // Continues at the next marker itself, not behind it, so the loop highlights it. After the
        // last part this is the end of the body, where the search fails and the loop stops.
        from = next;
    }
    return out;
}

} // namespace

// The order of steps matters: line ends are unified, the text is escaped, the headers and parts
// are formatted, and only then do newlines become <BR>, because all the helpers search for \n.
QString DataProvider::viewSourceFormatMessage(const QString &source)
{
    QString text = source;
    // The pair \r\n has to go first; replacing single \r characters first would turn each pair
    // into two newlines and so into a false end of the headers.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // The ampersand comes first, or the & of a fresh &lt; would be escaped again. Double quotes
    // stay as they are, since boundaryOf needs them to recognize a quoted value.
    text.replace(u'&', QStringLiteral("&amp;")).replace(u'>', QStringLiteral("&gt;")).replace(u'<', QStringLiteral("&lt;"));
    const qsizetype end = text.indexOf(QLatin1String("\n\n"));
    // Without a blank line the header and body cannot be told apart, so the source is shown
    // escaped but without highlighting.
    if (end < 0) {
        TBVLog("View Source did not find headers end");
    } else {
        QString header = text.left(end);
        const QString body = text.mid(end + 2);
        const QString boundary = boundaryOf(header);
        if (!boundary.isEmpty())
            header.replace(boundary, QStringLiteral("<span class='boundary'>%1</span>").arg(boundary));
        text = formatHeaderLines(header) + QStringLiteral("\n\n") + formatBody(body, boundary, true);
    }
    // Done after all escaping, so the tags and entities added here reach the page as they are.
    text.replace(u'\n', QStringLiteral("<BR>")).replace(u'\t', QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;"));
    return QStringLiteral("<html><body class=\"x-tbv-source\">%1</body></html>").arg(text);
}

} // namespace tbv::web
