// Fuzz target: an installed template's template.html. Its style sheets and pictures come inline,
// and only files inside the template's own folder are ever read: a file beside the templates folder
// must never show up in the document.
#include "views/message/TemplateManager.h"

#include "../support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *root = [] {
        auto *dir = new QTemporaryDir;
        QDir().mkpath(dir->filePath(QStringLiteral("templates/Plain")));
        writeFileBytes(dir->filePath(QStringLiteral("templates/Plain/style.css")), "body { color: #123456 }");
        writeFileBytes(dir->filePath(QStringLiteral("templates/Plain/pic.png")), QByteArray("\x89PNG\r\n\x1a\n", 8));
        writeFileBytes(dir->filePath(QStringLiteral("secret.txt")), "SECRET-OUTSIDE-THE-TEMPLATES");
        tbv::views::TemplateManager::setTemplatesFolder(dir->filePath(QStringLiteral("templates")));
        return dir;
    }();
    const QByteArray html(reinterpret_cast<const char *>(data), qsizetype(size));
    writeFileBytes(root->filePath(QStringLiteral("templates/Plain/template.html")), html);
    const std::optional<QString> document = tbv::views::TemplateManager::templateDocument(QStringLiteral("Plain"));
    if (document && document->contains(QLatin1String("SECRET-OUTSIDE")) && !html.contains("SECRET-OUTSIDE"))
        std::abort();
    // A name from outside is a name, never a path.
    const QString name = QString::fromUtf8(html.left(64));
    if (const std::optional<QString> folder = tbv::views::TemplateManager::templateFolder(name))
        if (QDir::cleanPath(*folder) != QDir::cleanPath(root->filePath(QStringLiteral("templates/Plain"))))
            std::abort();
    return 0;
}
