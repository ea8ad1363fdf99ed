// Fuzz target: an autosaved compose file as a window restores it after a crash. Whatever it holds,
// a file that does not parse is set aside byte for byte and restores nothing; a record that reads
// is written back and reads again as it was; its recipients read as tokens, and its body passes
// the compose sanitiser showing only the files the record lists.
#include "compose/AutosaveComposeRecord.h"
#include "compose/ComposeHTMLSanitizer.h"
#include "compose/RecipientTokenRecord.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace tbv::compose;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *root = new QTemporaryDir;
    QDir dir(root->path());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
    const QString path = dir.filePath(QStringLiteral("compose-1.dat"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 0;
    }
    QString aside;
    const std::optional<AutosaveComposeRecord> record = readAutosaveRecord(path, &aside);
    if (!record) {
        QFile kept(aside);
        if (aside.isEmpty() || QFile::exists(path) || !kept.open(QIODevice::ReadOnly) || kept.readAll() != bytes)
            std::abort();
        return 0;
    }
    for (const std::optional<QByteArray> *field : {&record->toAddrs, &record->ccAddrs, &record->bccAddrs, &record->replyToAddrs}) {
        if (!*field || (*field)->isEmpty())
            continue;
        const std::optional<QVariant> list = tbv::plist::parse(**field);
        if (!list || list->typeId() != QMetaType::QVariantList)
            continue;
        for (const QVariant &object : list->toList())
            if (const std::optional<QVariant> token = tokenObjectFrom(object)) {
                if (headerTextForObject(*token).isEmpty())
                    std::abort();
                (void)displayStringForObject(*token);
                (void)editingStringForObject(*token);
            }
    }
    const QStringList files = record->attachments.value_or(QStringList());
    SanitizePolicy policy;
    policy.isAllowedReference = [&](const QString &reference) { return files.contains(reference); };
    for (const QString &reference : sanitizeComposeHTML(record->bodyHTMLString.value_or(QString()), policy).references)
        if (!files.contains(reference))
            std::abort();
    // Written back, it reads as it was; a second trip changes nothing.
    QString error;
    if (!writeAutosaveRecord(path, *record, &error))
        return 0;
    const std::optional<AutosaveComposeRecord> again = readAutosaveRecord(path);
    if (!again)
        std::abort();
    // A NUL character has no place in a property-list string: it alone is left out.
    auto same = [](const auto &before, const auto &after) { return !before || before == after; };
    auto text = [](std::optional<QString> s) { return s ? std::optional<QString>(s->remove(QChar(0))) : s; };
    std::optional<QStringList> files2 = record->attachments;
    if (files2)
        for (QString &file : *files2)
            file.remove(QChar(0));
    if (!same(text(record->senderTitle), again->senderTitle) || !same(record->signatureTag, again->signatureTag)
        || !same(record->toAddrs, again->toAddrs) || !same(record->ccAddrs, again->ccAddrs)
        || !same(record->bccAddrs, again->bccAddrs) || !same(record->replyToAddrs, again->replyToAddrs)
        || !same(text(record->subjectString), again->subjectString)
        || !same(text(record->bodyHTMLString), again->bodyHTMLString)
        || !(same(files2, again->attachments) || files2->isEmpty()))
        std::abort();
    if (!writeAutosaveRecord(path, *again) || readAutosaveRecord(path) != again)
        std::abort();
    return 0;
}
