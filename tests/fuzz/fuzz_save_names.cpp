// Fuzz target: names of saved files taken from message text (an attachment's file name, a
// subject): as the attachment and picture views save them, and as rule actions do. Every name is
// one visible component that fits a file system: no separator, NUL or control character, no
// leading dot, at most 255 bytes of valid UTF-8; and the path chosen for it lies in its folder.
#include "mailmanager/SavedFile.h"
#include "web/PluginFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

bool oneHarmlessComponent(const QByteArray &name)
{
    return !name.isEmpty() && name.size() <= 255 && !name.contains('/') && !name.contains('\0')
           && !name.startsWith('.') && QString::fromUtf8(name).toUtf8() == name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *folder = new QTemporaryDir;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString viewName = tbv::web::sanitizedFileName(text);
    if (!oneHarmlessComponent(viewName.toUtf8()) || viewName.toUtf8().size() > 200 || viewName != viewName.trimmed())
        std::abort();
    for (QChar c : viewName)
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            std::abort();
    const QString extension = tbv::web::fileNameExtension(viewName);
    if (!extension.isEmpty() && !viewName.endsWith(u'.' + extension))
        std::abort();
    const QFileInfo path(tbv::web::uniquePath(folder->path(), viewName));
    if (path.absolutePath() != QDir(folder->path()).absolutePath() || path.fileName() != viewName)
        std::abort();

    const QString ruleName = tbv::SavedFile::safeName(text, QStringLiteral("message"));
    QString base, suffix;
    tbv::SavedFile::splitExtension(ruleName, &base, &suffix);
    if (base + suffix != ruleName)
        std::abort();
    for (int number : {0, 1, 9999}) {
        const QByteArray name = tbv::SavedFile::fileName(base, suffix, number);
        if (!oneHarmlessComponent(name) || name == "..")
            std::abort();
    }
    return 0;
}
