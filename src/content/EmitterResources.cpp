#include "content/EmitterResources.h"

#include <QFile>
#include <QHash>
#include <plist/plist.h>

namespace EmitterResources {

namespace {

QHash<QByteArray, QByteArray> loadCharsetAliases()
{
    QHash<QByteArray, QByteArray> aliases;
    QFile file(QStringLiteral(":/content/CharsetAliases.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return aliases;
    const QByteArray xml = file.readAll();
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    if (!root)
        return aliases;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            if (!key)
                break;
            if (value && plist_get_node_type(value) == PLIST_STRING) {
                char *target = nullptr;
                plist_get_string_val(value, &target);
                if (target)
                    aliases.insert(QByteArray(key).toLower(), QByteArray(target));
                free(target);
            }
            free(key);
        }
        free(it);
    }
    plist_free(root);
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
    static const QString tooltip = QStringLiteral("Click to open iCal on this date").left(100);
    return tooltip;
}

QString defaultAttachmentName()
{
    static const QString name = QStringLiteral("attachment");
    return name;
}

QString localizedAttachmentName()
{
    static const QString name = QStringLiteral("attachment");
    return name;
}

} // namespace EmitterResources
