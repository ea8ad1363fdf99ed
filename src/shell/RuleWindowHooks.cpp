#include "shell/RuleWindowHooks.h"

#include "core/Log.h"
#include "core/StringAdditions.h"
#include "database/MessageReadQueries.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "shell/MessagePrinter.h"

#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace tbv::shell {

namespace {

SelectedMessage messageOfRow(qint64 row)
{
    SelectedMessage m;
    m.uid = row;
    if (const std::optional<MessageHeadline> headline = MessageReadQueries::headline(row)) {
        m.subject = headline->fullSubject;
        m.remoteUid = headline->remoteId;
    }
    return m;
}

// The renderer answers from the event loop; the worker waiting on us is bounded too.
QString renderNow(MessageRenderer &renderer, const SelectedMessage &message, MessageRenderer::Purpose purpose)
{
    if (isShuttingDown())
        return QString();
    auto result = std::make_shared<std::optional<QString>>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    renderer.render(message, purpose, [result, waiting](const QString &html) {
        *result = html;
        if (waiting)
            waiting->quit();
    });
    if (!*result) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result->value_or(QString());
}

} // namespace

bool RuleWindowHooks::print(MessagePrinter &printer, MessageRenderer &renderer, qint64 row)
{
    const SelectedMessage message = messageOfRow(row);
    const QString html = renderNow(renderer, message, MessageRenderer::Purpose::Printing);
    if (html.isEmpty()) {
        TBVLog("print: message %lld could not be rendered", (long long)row);
        return false;
    }
    QTextDocument document;
    document.setHtml(html);
    return printer.printUnattended(document, message.subject);
}

bool RuleWindowHooks::save(MessageRenderer &renderer, qint64 row, const QString &folder, const QString &fileName)
{
    const QString html = renderNow(renderer, messageOfRow(row), MessageRenderer::Purpose::Saving);
    QString error;
    if (html.isEmpty())
        error = QStringLiteral("the message could not be rendered");
    else if (MessagePrinter::saveHtmlIntoFolder(html, fileName, folder, &error))
        return true;
    TBVLog("saveAsRTF: message %lld not saved into %s: %s", (long long)row, qPrintable(folder), qPrintable(error));
    return false;
}

std::optional<QString> RuleWindowHooks::filledTemplate(const QString &templatesFile, qint64 templateID, qint64 row,
                                                       const QDateTime &now)
{
    QFile file(templatesFile);
    if (templateID < 0 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QVariant> list = plist::parse(file.readAll());
    if (!list || list->typeId() != QMetaType::QVariantList) {
        TBVLog("snippets readFromDisk error: %s", qPrintable(templatesFile));
        return std::nullopt;
    }
    std::optional<QString> text;
    for (const QVariant &v : list->toList()) {
        const QVariantMap t = v.toMap();
        if (t.value(QStringLiteral("id")).toLongLong() == templateID && t.contains(QStringLiteral("id"))) {
            const QVariant body = t.value(QStringLiteral("template"));
            text = body.typeId() == QMetaType::QByteArray ? QString::fromUtf8(body.toByteArray()) : body.toString();
            break;
        }
    }
    if (!text)
        return std::nullopt;

    const MessageHeadline headline = MessageReadQueries::headline(row).value_or(MessageHeadline());
    const QString &senderName = headline.senderName, &senderEmail = headline.senderEmail, &subject = headline.subject;
    const QDateTime &received = headline.dateReceived;
    const QLocale locale = QLocale::system();
    const QDate today = now.date();
    const QDateTime local = received.isValid() ? received.toLocalTime() : QDateTime();
    auto date = [&locale](QDate d, int style) {
        switch (style) {
        case 1: return locale.toString(d, QLocale::ShortFormat);
        case 2: return locale.toString(d, QStringLiteral("d MMM yyyy"));
        case 3: return locale.toString(d, QStringLiteral("d MMMM yyyy"));
        default: return locale.toString(d, QLocale::LongFormat);
        }
    };
    const QStringList names = firstNameLastNameArray(senderName);
    // An empty value keeps the token's own text, as a missing one does.
    auto value = [&](const QString &name) -> std::optional<QString> {
        if (name == QLatin1String("CLIPBOARD") || name == QLatin1String("QUOTED_CLIPBOARD"))
            return QString();
        if (name == QLatin1String("CURRENT_DATE_FULL")) return date(today, 4);
        if (name == QLatin1String("CURRENT_DATE_LONG")) return date(today, 3);
        if (name == QLatin1String("CURRENT_DATE_MEDIUM")) return date(today, 2);
        if (name == QLatin1String("CURRENT_DATE_SHORT")) return date(today, 1);
        if (name == QLatin1String("CURRENT_TIME")) return locale.toString(now.time(), QLocale::ShortFormat);
        std::optional<QString> v;
        if (name == QLatin1String("TIME_RECEIVED") && local.isValid()) v = locale.toString(local.time(), QLocale::ShortFormat);
        else if (name == QLatin1String("DATE_RECEIVED_SHORT") && local.isValid()) v = date(local.date(), 1);
        else if (name == QLatin1String("DATE_RECEIVED_MEDIUM") && local.isValid()) v = date(local.date(), 2);
        else if (name == QLatin1String("DATE_RECEIVED_LONG") && local.isValid()) v = date(local.date(), 3);
        else if (name == QLatin1String("DATE_RECEIVED_FULL") && local.isValid()) v = date(local.date(), 4);
        else if (name == QLatin1String("RE_SUBJECT") && !subject.isEmpty()) v = QStringLiteral("Re: %1").arg(subject);
        else if (name == QLatin1String("SUBJECT")) v = subject;
        else if (name == QLatin1String("SENDER_EMAIL")) v = senderEmail;
        else if (name == QLatin1String("SENDER_FULL_NAME_EMAIL") && !senderName.isEmpty()) v = QStringLiteral("%1 <%2>").arg(senderName, senderEmail);
        else if (name == QLatin1String("SENDER_FULL_NAME_EMAIL") && !senderEmail.isEmpty()) v = QStringLiteral("<%1>").arg(senderEmail);
        else if (name == QLatin1String("SENDER_FULL_NAME")) v = senderName;
        else if (name == QLatin1String("SENDER_FIRST_NAME") && !senderName.isEmpty()) v = names.value(0);
        else if (name == QLatin1String("SENDER_LAST_NAME") && !senderName.isEmpty()) v = names.value(1);
        if (v && v->isEmpty())
            return std::nullopt;
        return v;
    };
    static const QRegularExpression token(QStringLiteral("\\{\\{([A-Za-z0-9_]+)\\}\\}"));
    QString filled;
    qsizetype at = 0;
    for (auto it = token.globalMatch(*text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        filled += QStringView(*text).mid(at, match.capturedStart() - at);
        // The message's values are outside text: they enter the HTML escaped.
        const std::optional<QString> v = value(match.captured(1));
        filled += v ? v->toHtmlEscaped() : match.captured(0);
        at = match.capturedEnd();
    }
    filled += QStringView(*text).mid(at);
    return filled;
}

} // namespace tbv::shell
