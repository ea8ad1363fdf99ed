/*
 * Supplies the emitter with a charset alias table, read from a property list embedded in the
 * application, and with its localized texts. The table is loaded on the first alias lookup and
 * kept after that.
 */
#include "content/EmitterResources.h"

#include <QFile>
#include <QHash>
#include "platform/Localized.h"
#include "platform/PropertyList.h"

namespace tbv {

namespace EmitterResources {

namespace {

// Keys are lower-cased here, so a lookup must pass a lower-cased name. If the resource can't be
// opened or parsed, the table stays empty and every lookup gives an empty array.
QHash<QByteArray, QByteArray> loadCharsetAliases()
{
    QHash<QByteArray, QByteArray> aliases;
    QFile file(QStringLiteral(":/content/CharsetAliases.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return aliases;
    const auto table = tbv::plist::fromXml(file.readAll());
    if (!table)
        return aliases;
    const QVariantMap map = table->toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        aliases.insert(it.key().toLower().toUtf8(), it.value().toString().toUtf8());
    return aliases;
}

} // namespace

QByteArray charsetAlias(const QByteArray &lowerCaseName)
{
    static const QHash<QByteArray, QByteArray> aliases = loadCharsetAliases();
    return aliases.value(lowerCaseName);
}

QString calendarLinkTooltip()
{
    static const QString tooltip = L("iCalLinkTooltip", "Click to open iCal on this date").left(100);
    return tooltip;
}

QString defaultAttachmentName()
{
    return L("DefaultAttachmentName", "attachment");
}

QString localizedAttachmentName()
{
    return L("LocalizedAttachmentName", "attachment");
}

} // namespace EmitterResources

} // namespace tbv
