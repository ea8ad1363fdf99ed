#include "web/ResourceProtocol.h"

#include "core/Attachment.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace tbv::web {

namespace {
const char *const kRoot = ":/web/rsrc";
}

QByteArray ResourceProtocol::resourceData(const QString &name, const QString &type, QString *path)
{
    static const QRegularExpression piece(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!piece.match(name).hasMatch() || !piece.match(type).hasMatch())
        return QByteArray();
    const QString wanted = name + u'.' + type;
    QString found;
    const QDir root(QString::fromLatin1(kRoot));
    if (root.exists(wanted)) {
        found = wanted;
    } else {
        for (const QString &entry : root.entryList(QDir::Files))
            if (entry.compare(wanted, Qt::CaseInsensitive) == 0) {
                found = entry;
                break;
            }
    }
    if (found.isEmpty())
        return QByteArray();
    QFile file(root.filePath(found));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    if (path)
        *path = file.fileName();
    return file.readAll();
}

ResourceAnswer ResourceProtocol::answer(const QString &url)
{
    ResourceAnswer answer;
    // What follows "rsrc://" (its characters are not compared), as the stored HTML writes it.
    QString spec = url.size() > 7 ? url.mid(7) : QString();
    if (spec.endsWith(u'/'))
        spec.chop(1); // the engine's empty path
    const QStringList pieces = spec.split(u'.');
    if (pieces.size() != 2 || pieces[0].isEmpty() || pieces[1].isEmpty()) {
        answer.error = kResourceBadName;
        return answer;
    }
    QString path;
    answer.data = resourceData(pieces[0], pieces[1], &path);
    if (answer.data.isEmpty()) {
        TBVLog("%s loading RSRC FAILED! URL = %s", "rsrc", qPrintable(spec));
        answer.error = kResourceMissing;
        return answer;
    }
    answer.mimeType = pieces[1] == QLatin1String("css") ? QStringLiteral("text/css")
                                                          : Attachment::withFullFilePath(path).mimeType();
    answer.encoding = QStringLiteral("macintosh");
    return answer;
}

bool ResourceProtocol::requestIsCacheEquivalent(const QString &a, const QString &b)
{
    return a.section(u':', 1) == b.section(u':', 1);
}

} // namespace tbv::web
