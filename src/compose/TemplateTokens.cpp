/*
 * Turns text with tokens into text with values. TokenValues is a snapshot of message, clock,
 * clipboard and locale; valueOf() works out one NAME from it, and expand() walks the text and puts
 * the values in. Both interpretTokens methods end in expand() and differ only in the escaping. An
 * empty optional means that the token stays as written, an empty string that it vanishes, and the
 * code keeps the two apart.
 */
#include "compose/TemplateTokens.h"

#include "core/StringAdditions.h"
#include "database/MessageRowReads.h"

#include <QHash>
#include <QRegularExpression>

namespace tbv::compose {

namespace {

const QRegularExpression &tokenPattern()
{
    // A NAME needs at least one character, so "{{}}" is no token. Extra braces are left over:
    // "{{{SUBJECT}}}" matches from its second brace and keeps one brace on each side of the value.
    static const QRegularExpression pattern(QStringLiteral("\\{\\{([A-Za-z0-9_]+)\\}\\}"));
    return pattern;
}

} // namespace

QString bracketString(const QString &name)
{
    return QStringLiteral("{{%1}}").arg(name);
}

const QStringList &templateTokenNames()
{
    // expand() does not consult this list. A NAME added here also needs a branch in valueOf(), or
    // its token stays in the text.
    static const QStringList names{
        QStringLiteral("CLIPBOARD"),           QStringLiteral("QUOTED_CLIPBOARD"),
        QStringLiteral("CURRENT_DATE_FULL"),   QStringLiteral("CURRENT_DATE_LONG"),
        QStringLiteral("CURRENT_DATE_MEDIUM"), QStringLiteral("CURRENT_DATE_SHORT"),
        QStringLiteral("CURRENT_TIME"),        QStringLiteral("TIME_RECEIVED"),
        QStringLiteral("DATE_RECEIVED_SHORT"), QStringLiteral("DATE_RECEIVED_MEDIUM"),
        QStringLiteral("DATE_RECEIVED_LONG"),  QStringLiteral("DATE_RECEIVED_FULL"),
        QStringLiteral("RE_SUBJECT"),          QStringLiteral("SUBJECT"),
        QStringLiteral("SENDER_EMAIL"),        QStringLiteral("SENDER_FULL_NAME_EMAIL"),
        QStringLiteral("SENDER_FULL_NAME"),    QStringLiteral("SENDER_FIRST_NAME"),
        QStringLiteral("SENDER_LAST_NAME")};
    return names;
}

bool containsTokenText(const QString &text)
{
    return text.contains(QLatin1String("{{")) && tokenPattern().match(text).hasMatch();
}

TokenValues TokenValues::forRow(qint64 row)
{
    // One row by its id, through the calling thread's connection, as the rule actions read it.
    TokenValues v;
    // Without a row hasMessage stays false, and valueOf() then leaves the message tokens alone.
    // The clipboard is not filled in either way.
    if (const std::optional<MessageHeadline> message = messageHeadline(row)) {
        v.hasMessage = true;
        v.subject = message->subject;
        v.senderName = message->senderName;
        v.senderEmail = message->senderEmail;
        v.dateReceived = message->dateReceived;
    }
    return v;
}

// Styles 1 to 4: short, medium, long, full.
QString SnippetTokenRuntimeManager::dateString(const QDateTime &date, int style) const
{
    const QLocale &locale = m_values.locale;
    // Local time comes first because the day can differ: 23:30 UTC is already the next day in a
    // zone two hours ahead.
    const QDate d = date.toLocalTime().date();
    // Styles 2 and 3 fix the order day, month, year and take only the month's name from the
    // locale. In English, 5 March 2024 gives "5 Mar 2024" and "5 March 2024".
    switch (style) {
    case 1: return locale.toString(d, QLocale::ShortFormat);
    case 2: return locale.toString(d, QStringLiteral("d MMM yyyy"));
    case 3: return locale.toString(d, QStringLiteral("d MMMM yyyy"));
    default: return locale.toString(d, QLocale::LongFormat);
    }
}

QString SnippetTokenRuntimeManager::timeString(const QDateTime &date, int style) const
{
    return m_values.locale.toString(date.toLocalTime().time(), style <= 1 ? QLocale::ShortFormat : QLocale::LongFormat);
}

std::optional<QString> SnippetTokenRuntimeManager::valueOf(const QString &name) const
{
    const TokenValues &v = m_values;
    // Clipboard tokens answer with an empty string when there is nothing to paste, so they vanish
    // from the text instead of staying as written.
    if (name == QLatin1String("CLIPBOARD"))
        return v.clipboard.value_or(QString());
    if (name == QLatin1String("QUOTED_CLIPBOARD"))
        return v.clipboard && !v.clipboard->isEmpty() ? QStringLiteral("> %1").arg(*v.clipboard) : QString();
    if (name == QLatin1String("CURRENT_DATE_FULL")) return dateString(v.now, 4);
    if (name == QLatin1String("CURRENT_DATE_LONG")) return dateString(v.now, 3);
    if (name == QLatin1String("CURRENT_DATE_MEDIUM")) return dateString(v.now, 2);
    if (name == QLatin1String("CURRENT_DATE_SHORT")) return dateString(v.now, 1);
    if (name == QLatin1String("CURRENT_TIME")) return timeString(v.now, 1);
    // The NAMEs below need a message. An unknown NAME ends as none too, either here or by matching
    // no branch of the chain.
    if (!v.hasMessage)
        return std::nullopt;
    const bool received = v.dateReceived.isValid();
    std::optional<QString> value;
    // A branch whose second condition fails leaves the value unset, so an empty subject never
    // yields a bare "Re: ".
    if (name == QLatin1String("TIME_RECEIVED") && received) value = timeString(v.dateReceived, 1);
    else if (name == QLatin1String("DATE_RECEIVED_SHORT") && received) value = dateString(v.dateReceived, 1);
    else if (name == QLatin1String("DATE_RECEIVED_MEDIUM") && received) value = dateString(v.dateReceived, 2);
    else if (name == QLatin1String("DATE_RECEIVED_LONG") && received) value = dateString(v.dateReceived, 3);
    else if (name == QLatin1String("DATE_RECEIVED_FULL") && received) value = dateString(v.dateReceived, 4);
    else if (name == QLatin1String("RE_SUBJECT") && !v.subject.isEmpty()) value = QStringLiteral("Re: %1").arg(v.subject);
    else if (name == QLatin1String("SUBJECT")) value = v.subject;
    else if (name == QLatin1String("SENDER_EMAIL")) value = v.senderEmail;
    else if (name == QLatin1String("SENDER_FULL_NAME_EMAIL")) {
        // The two-argument arg() fills both places in one go, so a "%2" inside a name is not
        // replaced by the address.
        if (!v.senderName.isEmpty())
            value = QStringLiteral("%1 <%2>").arg(v.senderName, v.senderEmail);
        else if (!v.senderEmail.isEmpty())
            value = QStringLiteral("<%1>").arg(v.senderEmail);
    } else if (name == QLatin1String("SENDER_FULL_NAME")) value = v.senderName;
    else if (name == QLatin1String("SENDER_FIRST_NAME") && !v.senderName.isEmpty())
        value = firstNameLastNameArray(v.senderName).value(0);
    else if (name == QLatin1String("SENDER_LAST_NAME") && !v.senderName.isEmpty())
        value = firstNameLastNameArray(v.senderName).value(1);
    // A message value that is missing keeps the token's text in the message.
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

QString SnippetTokenRuntimeManager::expand(const QString &text, bool html) const
{
    if (!text.contains(QLatin1String("{{")))
        return text;
    QString out;
    out.reserve(text.size());
    // End of the last match in the source text. For "Hi {{SUBJECT}}!" the match covers 3 to 14:
    // "Hi " is copied, then the value, this becomes 14, and the "!" is added after the loop.
    qsizetype at = 0;
    // Each NAME is worked out once per text: a date formatted ten thousand times would cost more
    // than finding the tokens.
    QHash<QString, std::optional<QString>> values;
    for (auto it = tokenPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(at, match.capturedStart() - at);
        const QString name = match.captured(1);
        auto found = values.constFind(name);
        if (found == values.constEnd()) {
            std::optional<QString> value = valueOf(name);
            // toHtmlEscaped() leaves the single quote alone, so it is replaced here, and
            // afterwards: done first, the "&" of "&#39;" would be escaped again. "O'Brien <x>"
            // becomes "O&#39;Brien &lt;x&gt;".
            if (value && html)
                value = value->toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
            found = values.insert(name, value);
        }
        if (*found)
            out += **found;
        else
            out += match.capturedView(0);
        at = match.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

QString SnippetTokenRuntimeManager::interpretTokensWithString(const QString &text) const
{
    return expand(text, false);
}

QString SnippetTokenRuntimeManager::interpretTokensWithHTML(const QString &html) const
{
    // The HTML is searched as source text, so a token with a tag in its middle is not found and
    // stays.
    return expand(html, true);
}

} // namespace tbv::compose
