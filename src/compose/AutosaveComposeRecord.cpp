/*
 * Turns a compose window's record into a property list file and back. Writing goes through
 * autosaveDictionary and plist::toXml to replaceFileContents; reading goes through readRegularFile
 * and plist::parse to autosaveRecordFromDictionary, which checks the type of each value on its
 * own. One bad field is therefore dropped while the others are still restored. The functions keep
 * no state between calls.
 */
#include "compose/AutosaveComposeRecord.h"

#include "compose/PrivateFiles.h"
#include "core/Log.h"
#include "platform/PropertyList.h"

namespace tbv::compose {

namespace {

// Far above any message being written; a file this large is not ours to load whole.
constexpr qint64 kMaximumFileSize = qint64(1) << 30;

// A missing key yields an invalid QVariant, which fails the type test just as a wrong type does.
// Nothing is converted: a number 5 gives nullopt, not "5".
std::optional<QString> stringValue(const QVariantMap &dictionary, QLatin1String key)
{
    const QVariant value = dictionary.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> dataValue(const QVariantMap &dictionary, QLatin1String key)
{
    const QVariant value = dictionary.value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

// Accepts several numeric types, since the value's type depends on who built the dictionary;
// numeric text is refused.
std::optional<int> intValue(const QVariantMap &dictionary, QLatin1String key)
{
    const QVariant value = dictionary.value(key);
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Double: {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        // Checked before narrowing: 2147483648 is one above INT_MAX and gives nullopt instead of a
        // wrapped tag.
        if (!ok || number < INT_MIN || number > INT_MAX)
            return std::nullopt;
        return int(number);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// Flattens the optionals, so absent and empty look the same afterwards: a signatureTag of nullopt
// is stored as 0.
QVariantMap autosaveDictionary(const AutosaveComposeRecord &record)
{
    return {{kAutosaveSenderTitle, record.senderTitle.value_or(QString())},
            {kAutosaveSignatureTag, qint64(record.signatureTag.value_or(0))},
            {kAutosaveToAddrs, record.toAddrs.value_or(QByteArray())},
            {kAutosaveCcAddrs, record.ccAddrs.value_or(QByteArray())},
            {kAutosaveBccAddrs, record.bccAddrs.value_or(QByteArray())},
            {kAutosaveReplyToAddrs, record.replyToAddrs.value_or(QByteArray())},
            {kAutosaveSubjectString, record.subjectString.value_or(QString())},
            {kAutosaveBodyHTMLString, record.bodyHTMLString.value_or(QString())}};
}

AutosaveComposeRecord autosaveRecordFromDictionary(const QVariantMap &dictionary)
{
    AutosaveComposeRecord record;
    record.senderTitle = stringValue(dictionary, kAutosaveSenderTitle);
    record.signatureTag = intValue(dictionary, kAutosaveSignatureTag);
    record.toAddrs = dataValue(dictionary, kAutosaveToAddrs);
    record.ccAddrs = dataValue(dictionary, kAutosaveCcAddrs);
    record.bccAddrs = dataValue(dictionary, kAutosaveBccAddrs);
    record.replyToAddrs = dataValue(dictionary, kAutosaveReplyToAddrs);
    record.subjectString = stringValue(dictionary, kAutosaveSubjectString);
    record.bodyHTMLString = stringValue(dictionary, kAutosaveBodyHTMLString);
    return record;
}

bool writeAutosaveRecord(const QString &path, const AutosaveComposeRecord &record, QString *error)
{
    QString why;
    const QByteArray xml = plist::toXml(autosaveDictionary(record), &why);
    // Empty output means the conversion failed; returning here leaves the file at path untouched.
    if (xml.isEmpty()) {
        if (error)
            *error = path + QStringLiteral(": ") + why;
        return false;
    }
    return replaceFileContents(path, xml, error);
}

std::optional<AutosaveComposeRecord> readAutosaveRecord(const QString &path, QString *setAsidePath)
{
    // Cleared first, so a path found here afterwards comes from this call and tells a set-aside
    // file from one that could not be read.
    if (setAsidePath)
        setAsidePath->clear();
    QByteArray bytes;
    QString error;
    if (readRegularFile(path, &bytes, kMaximumFileSize, &error) != ReadStatus::Ok) {
        TBVLogString(QStringLiteral("Autosave file not read: %1").arg(error));
        return std::nullopt;
    }
    // Tested before parsing, because a file just created holds no property list and must not be
    // set aside as unreadable.
    if (bytes.isEmpty())
        return AutosaveComposeRecord();
    const std::optional<QVariant> value = plist::parse(bytes, nullptr, &error);
    // Well-formed content whose root is not a dictionary, such as an array, is also set aside.
    if (value && value->typeId() == QMetaType::QVariantMap)
        return autosaveRecordFromDictionary(value->toMap());
    // Kept under a name that is never reopened, so the window that adopts the path cannot write
    // over the text the user may still get back from it.
    const QString aside = setFileAside(path, kUnreadableAutosaveSuffix, &error);
    TBVLogString(QStringLiteral("Autosave file %1 does not parse; set aside as %2 %3").arg(path, aside, error));
    if (setAsidePath)
        *setAsidePath = aside;
    return std::nullopt;
}

} // namespace tbv::compose
