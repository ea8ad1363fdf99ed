#include "views/list/ListCells.h"

#include "platform/Localized.h"

#include <QLocale>

namespace tbv::views {

QStringList defaultStandardStyleColumnIdentifiers()
{
    return {QStringLiteral("junk"), QStringLiteral("unseen"), QStringLiteral("defermentCount"),
            QStringLiteral("isAnswered"), QStringLiteral("hasAttachment"), QStringLiteral("sender"),
            QStringLiteral("subject"), QStringLiteral("dateReceived"), QStringLiteral("sqlMessageID")};
}

QStringList defaultSummaryStyleColumnIdentifiers()
{
    QStringList ids = defaultStandardStyleColumnIdentifiers();
    ids.removeAll(QStringLiteral("sender"));
    return ids;
}

QStringList allColumnIdentifiers()
{
    return {QStringLiteral("junk"),         QStringLiteral("unseen"),      QStringLiteral("defermentCount"),
            QStringLiteral("isAnswered"),   QStringLiteral("hasAttachment"), QStringLiteral("size"),
            QStringLiteral("accountName"),  QStringLiteral("sender"),      QStringLiteral("subject"),
            QStringLiteral("dateSent"),     QStringLiteral("dateReceived"), QStringLiteral("sqlMessageID"),
            QStringLiteral("mailbox"),      QStringLiteral("to")};
}

QString columnTitle(const QString &id)
{
    if (id == QLatin1String("junk")) return L("junkColumnTitle", "Junk");
    if (id == QLatin1String("unseen")) return L("unreadColumnTitle", "Unread");
    if (id == QLatin1String("defermentCount")) return L("deferredColumnTitle", "Deferred");
    if (id == QLatin1String("isAnswered")) return L("answeredColumnTitle", "Answered");
    if (id == QLatin1String("hasAttachment")) return L("attachmentColumnTitle", "Attachment");
    if (id == QLatin1String("size")) return L("sizeColumnTitle", "Size");
    if (id == QLatin1String("accountName")) return L("accountColumnTitle", "Account");
    if (id == QLatin1String("sender")) return L("senderColumnTitle", "From");
    if (id == QLatin1String("subject")) return L("subjectColumnTitle", "Subject");
    if (id == QLatin1String("dateSent")) return L("dateSentColumnTitle", "Date Sent");
    if (id == QLatin1String("dateReceived")) return L("dateReceivedColumnTitle", "Date Received");
    if (id == QLatin1String("sqlMessageID")) return L("numberColumnTitle", "#");
    if (id == QLatin1String("mailbox")) return L("mailboxColumnTitle", "Mailbox");
    if (id == QLatin1String("to")) return L("toColumnTitle", "To");
    return id;
}

bool isImageColumn(const QString &id)
{
    return id == QLatin1String("junk") || id == QLatin1String("unseen") || id == QLatin1String("defermentCount")
           || id == QLatin1String("isAnswered") || id == QLatin1String("hasAttachment");
}

QString sizeText(quint64 bytes)
{
    const double b = double(bytes);
    if (bytes <= 102399)
        return QString::asprintf("\t%1.1f KB", b / 1024);
    if (bytes <= 1048575)
        return QString::asprintf("\t%1.0f KB", b / 1024);
    if (bytes <= 1073741823)
        return QString::asprintf("\t%1.1f MB", b / 1048576.0);
    if (bytes < (quint64(1) << 40))
        return QString::asprintf("\t%1.1f GB", b / 1073741824.0);
    return QString::asprintf("\t%1.1f TB", b / 1099511627776.0);
}

QString sizeGraph(quint64 bytes)
{
    static const quint64 bounds[] = {5120, 10240, 20480, 40960, 102400, 204800, 1024000};
    int n = 1;
    for (quint64 bound : bounds)
        if (bytes >= bound)
            ++n;
    return QLatin1Char('\t') + QString(n, QChar(0x25C7));
}

bool sizeIsLarge(quint64 bytes)
{
    return bytes > 1048575;
}

int iconSizeForRowHeight(double h)
{
    return h >= 20 ? 16 : h >= 16 ? 14 : 12;
}

QString defermentTooltip(qint64 count)
{
    if (count <= 0)
        return QString();
    if (count == 1)
        return L("defermentCount1Tooltip", "This mail has been deferred once.");
    if (count == 2)
        return L("defermentCount2Tooltip", "This mail has been deferred twice.");
    return L("defermentCountNTooltip", "This mail has been deferred %d times.").replace(QLatin1String("%d"), QString::number(count));
}

QString listDateText(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid())
        return QString();
    const QDateTime local = date.toLocalTime();
    const QLocale locale;
    if (local.date() == now.toLocalTime().date())
        return locale.toString(local.time(), QLocale::ShortFormat);
    return locale.toString(local, QLocale::ShortFormat);
}

} // namespace tbv::views
