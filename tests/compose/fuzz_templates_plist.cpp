// Fuzz target: templates.plist as the template store reads it. Whatever the file holds, the store
// either reads its records (and writes them back whole) or sets the file aside byte for byte and
// starts empty: it never overwrites a file it could not read.
#include "compose/SnippetManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *root = new QTemporaryDir;
    QDir dir(root->path());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
    const QString path = dir.filePath(QStringLiteral("templates.plist"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 0;
    }
    tbv::compose::TBVSnippetManager store(path);
    if (!store.readError().isEmpty()) {
        const QStringList aside = dir.entryList({QStringLiteral("templates.plist.unreadable-*")});
        QFile kept(aside.isEmpty() ? QString() : dir.filePath(aside.first()));
        if (store.count() != 0 || aside.size() != 1 || !kept.open(QIODevice::ReadOnly) || kept.readAll() != bytes)
            std::abort();
        return 0;
    }
    const int count = store.count();
    for (int i = 0; i < count; ++i)
        (void)store.htmlSnippetWithTag(store.snippets().at(i).toMap().value(QStringLiteral("id")).toInt());
    if (!store.saveToDisk() || tbv::compose::TBVSnippetManager(path).count() != count)
        std::abort();
    return 0;
}
