/*
 * Builds attachment records from a path or URL and works out their MIME type. The two factories
 * fill in the name, size and extension at once; the type is looked up on the first mimeType()
 * call, unless the URL already named a useful one, and then kept. The lookup falls through from
 * the MIME database to the bundled table and its default.
 */
#include "core/Attachment.h"

#include "platform/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <QVariantMap>

#include <limits>

namespace tbv {

namespace {

constexpr auto CI = Qt::CaseInsensitive;

// If the resource cannot be opened or parsed, the map stays empty for the life of the process and
// lookups end at the built-in default type.
const QVariantMap &mimeTables()
{
    static const QVariantMap tables = [] {
        QFile file(QStringLiteral(":/core/MimeTypes.plist"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantMap();
        return plist::parse(file.readAll()).value_or(QVariant()).toMap();
    }();
    return tables;
}

bool isUnknownType(const QString &type)
{
    // The database answers these when it recognises nothing.
    return type.isEmpty() || type.compare(QLatin1String("application/octet-stream"), CI) == 0;
}

} // namespace

Attachment Attachment::withFullFilePath(const QString &path)
{
    Attachment a;
    a.m_fullFilePath = path;
    const QFileInfo info(path);
    // Sizes beyond 32 bits are capped at the largest quint32 instead of wrapping round.
    if (info.exists())
        a.m_fileSize = quint32(std::min<qint64>(info.size(), std::numeric_limits<quint32>::max()));
    a.m_fileName = info.fileName();
    a.m_extension = extractBasicExtension(a.m_fileName);
    return a;
}

Attachment Attachment::withURL(const QString &url, quint32 size)
{
    Attachment a;
    a.m_fullFilePath = url;
    a.m_fileSize = size;
    if (url.startsWith(QLatin1String("file:"), CI))
        a.m_fileName = QFileInfo(QUrl(url).toLocalFile()).fileName();
    else
        a.m_fileName = queryValueFromURL(url, QStringLiteral("name"));
    a.m_extension = extractBasicExtension(a.m_fileName);
    const QString type = queryValueFromURL(url, QStringLiteral("type"));
    // A generic type is dropped, so that mimeType() can still find a better one from the name.
    if (!isUnknownType(type))
        a.m_mimeType = type;
    return a;
}

QString Attachment::mimeType()
{
    if (m_mimeType.isEmpty()) {
        // For a remote URL the path is passed as empty, so the file name alone decides the type.
        const bool local = !m_fullFilePath.contains(QLatin1String("://")) || m_fullFilePath.startsWith(QLatin1String("file:"), CI);
        const QString path = m_fullFilePath.startsWith(QLatin1String("file:"), CI) ? QUrl(m_fullFilePath).toLocalFile() : m_fullFilePath;
        m_mimeType = findMimeType(local ? path : QString(), m_fileName);
    }
    return m_mimeType;
}

QString Attachment::extractBasicExtension(const QString &name)
{
    return name.section(u'.', -1).toLower();
}

QString Attachment::queryValueFromURL(const QString &url, const QString &label)
{
    const qsizetype mark = url.indexOf(u'?');
    if (mark < 0 || label.isEmpty())
        return {};
    QString query = url.mid(mark + 1);
    // The fragment is cut off first, or it would become part of the last value.
    query.truncate(query.indexOf(u'#') < 0 ? query.size() : query.indexOf(u'#'));
    for (const QString &item : query.split(u'&')) {
        const qsizetype eq = item.indexOf(u'=');
        // Splitting comes before decoding, so an encoded "%26" does not end a value. "+" is
        // replaced before the percent codes are decoded, so "a%2Bb+c" gives "a+b c".
        if (eq >= 0 && QStringView(item).left(eq).compare(label, CI) == 0)
            return QUrl::fromPercentEncoding(item.mid(eq + 1).replace(u'+', u' ').toUtf8());
    }
    return {};
}

QString Attachment::findMimeType(const QString &path, const QString &name)
{
    static const QMimeDatabase db;
    QString type;
    // An existing file may be judged by its content; otherwise the name's extension is matched
    // without touching the disk.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        type = db.mimeTypeForFile(path).name();
    else if (!name.isEmpty())
        type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    if (!isUnknownType(type))
        return type;
    const QString extension = extractBasicExtension(name);
    type = mimeTables().value(QStringLiteral("MimeTypeByExtension")).toMap().value(extension).toString();
    return type.isEmpty() ? defaultMimeType() : type;
}

QString Attachment::defaultMimeType()
{
    const QString type = mimeTables().value(QStringLiteral("DefaultMimeType")).toString();
    return type.isEmpty() ? QStringLiteral("application/octet-stream") : type;
}

} // namespace tbv
