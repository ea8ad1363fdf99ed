/*
 * Gathers the header texts and HTML of an unsent message into the dictionary for printing, and
 * cuts the domain out of an address. Empty texts leave their key out, so a reader must expect
 * missing keys; only the date and the draft mark are put in unconditionally.
 */
#include "compose/ComposePrintContent.h"

#include <QLocale>

namespace tbv::compose {

QVariantMap contentForPrinting(const PrintFields &fields)
{
    QVariantMap content;
    const auto put = [&content](const char *key, const QString &value) {
        if (!value.isEmpty())
            content.insert(QLatin1String(key), value);
    };
    put("FULLNAME", fields.fullName);
    put("FROM", fields.from);
    put("TO", fields.to);
    put("CC", fields.cc);
    put("BCC", fields.bcc);
    put("REPLY-TO", fields.replyTo);
    put("SUBJECT", fields.subject);
    put("SOURCE", fields.source);
    const QDateTime date = fields.date.isValid() ? fields.date : QDateTime::currentDateTime();
    content.insert(QStringLiteral("DATE"), QLocale::system().toString(date.toLocalTime(), QLocale::LongFormat));
    // The renderer shows an unsent message's headers without a received date.
    content.insert(QStringLiteral("DRAFT"), QVariant());
    return content;
}

QString accountDomain(const QString &emailAddress)
{
    const qsizetype at = emailAddress.indexOf(u'@');
    // An address that ends in "@" gives an empty domain too.
    return at < 0 ? QString() : emailAddress.mid(at + 1);
}

} // namespace tbv::compose
