/*
 * Reads a property list array into a list of records and writes such a list back. The reader
 * returns the records together with a verdict on whether the path may be written, so a caller has
 * to read first and heed that verdict before it saves; the writer itself repeats only the link
 * test.
 */
#include "compose/StoreFile.h"

#include "bayesian/AtomicFile.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace tbv::compose {

namespace {

bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

StoreFileRead readStoreFile(const QString &path, DamagedStoreFile damaged)
{
    StoreFileRead r;
    const QFileInfo info(path);
    // Tested before exists(), which follows the link: one whose target is gone would otherwise
    // pass for a missing file that may be written.
    if (info.isSymLink()) {
        // Reading through the link would later mean writing beside a file we never read.
        r.writable = false;
        r.error = QStringLiteral("%1 is a link; it is neither read nor written").arg(path);
        return r;
    }
    // A missing file is no error: the result stays writable, so the first save creates it.
    if (!info.exists())
        return r;
    QFile file(path);
    QString parseError;
    std::optional<QVariant> parsed;
    if (!info.isFile()) {
        parseError = QStringLiteral("not a plain file");
    } else if (!file.open(QIODevice::ReadOnly)) {
        // Its bytes were never seen: nothing says they are damaged, so the file stays where it is.
        r.writable = false;
        r.error = QStringLiteral("cannot be read (%1); it is kept as it is").arg(file.errorString());
        return r;
    } else if (!(parsed = plist::parse(file.readAll(), nullptr, &parseError))) {
    }
    else if (parsed->typeId() != QMetaType::QVariantList)
        parseError = QStringLiteral("not an array");
    // Entries that are no maps are skipped: a map, a string and a map give two records. An empty
    // array is valid and returns here too.
    if (parsed && parseError.isEmpty()) {
        for (const QVariant &v : parsed->toList())
            if (v.typeId() == QMetaType::QVariantMap)
                r.list << v;
        return r;
    }
    // Closed first, since some platforms refuse to rename an open file.
    file.close();
    r.error = parseError.isEmpty() ? QStringLiteral("unreadable") : parseError;
    if (damaged == DamagedStoreFile::Keep) {
        r.writable = false;
        return r;
    }
    // The UTC time to the millisecond keeps the names apart; QFile::rename does not overwrite, so
    // a clash ends in the failure branch below.
    const QString aside = path + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    if (!info.isFile() || !QFile::rename(path, aside)) {
        r.writable = false;
        r.error += QStringLiteral("; it could not be set aside and is kept as it is");
        return r;
    }
    r.setAsidePath = aside;
    return r;
}

bool writeStoreFile(const QString &path, const QVariantList &list, QString *error)
{
    if (isLink(path)) {
        *error = QStringLiteral("%1 is a link; it is not written through").arg(path);
        return false;
    }
    QString serialiseError;
    const QByteArray bytes = plist::toXml(list, &serialiseError);
    if (bytes.isEmpty()) {
        *error = serialiseError;
        return false;
    }
    // A result other than zero is an error number, turned into text for the caller.
    if (const int rc = writeFileAtomically(QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())))) {
        *error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    return true;
}

} // namespace tbv::compose
