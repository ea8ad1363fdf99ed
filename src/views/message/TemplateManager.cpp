/*
 * Finds a mail template's folder by name and turns its template.html into one self-contained HTML
 * text. A request first resolves the templates folder, then checks the name against the folders in
 * it, then makes two passes over the HTML: style sheet links first, quoted src and background
 * attributes second. Both passes read files through one helper that keeps to the template's own
 * folder. The folder override is state shared by all lookups, so it has to be set before the first
 * one it should affect.
 */
#include "views/message/TemplateManager.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

namespace tbv::views {

namespace {

// Applies to each referenced file, not to template.html. A file of exactly 4194304 bytes still
// passes, and becomes 5592408 characters in base64.
constexpr qint64 kMaxResource = 4 * 1024 * 1024;

QString &folderOverride()
{
    static QString folder;
    return folder;
}

// A file named by a relative reference of the template, only when it lies inside the folder.
std::optional<QByteArray> readInside(const QString &folder, const QString &reference, QString *path)
{
    // The colon test refuses whatever has a scheme, such as "cid:x" or a "data:" URL, and the
    // leading slash test also covers "//host/x".
    if (reference.isEmpty() || reference.startsWith(u'/') || reference.startsWith(u'#') || reference.contains(u':')
        || reference.contains(u'\\'))
        return std::nullopt;
    const QString root = QFileInfo(folder).canonicalFilePath();
    // The query is cut before decoding: "img/a%20b.png?v=2" looks up "img/a b.png". Decoding can
    // bring back "..", so the canonical path is what gets compared below; it is empty for a file
    // that does not exist.
    const QString target = QFileInfo(QDir(folder).filePath(QUrl::fromPercentEncoding(reference.section(u'?', 0, 0).toUtf8())))
                               .canonicalFilePath();
    // The added slash matters: without it, root "/t/plain" would also accept "/t/plain2/x.css".
    if (root.isEmpty() || target.isEmpty() || !target.startsWith(root + u'/'))
        return std::nullopt;
    QFile file(target);
    if (file.size() > kMaxResource || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    *path = target;
    return file.readAll();
}

} // namespace

QString TemplateManager::templatesFolder()
{
    // The override wins without a check that it exists; setting an empty string brings back the
    // normal search.
    if (!folderOverride().isEmpty())
        return folderOverride();
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tamblevor-mail/templates");
    if (QFileInfo(beside).isDir())
        return QFileInfo(beside).canonicalFilePath();
#ifdef TBV_TEMPLATES_DIR
    return QStringLiteral(TBV_TEMPLATES_DIR);
#else
    return beside;
#endif
}

void TemplateManager::setTemplatesFolder(const QString &folder)
{
    folderOverride() = folder;
}

std::optional<QString> TemplateManager::templateFolder(const QString &name)
{
    const QDir root(templatesFolder());
    // Only a name among the installed folders: no path, no parent, nothing hidden.
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\'))
        return std::nullopt;
    // Comparing with the listing makes the name match exactly, including case, even on a file
    // system that ignores case.
    if (!root.entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(name))
        return std::nullopt;
    const QString folder = root.filePath(name);
    if (!QFileInfo(folder + QStringLiteral("/template.html")).isFile())
        return std::nullopt;
    return folder;
}

std::optional<QString> TemplateManager::templateDocument(const QString &name)
{
    const std::optional<QString> folder = templateFolder(name);
    if (!folder) {
        TBVLog("loadTemplate did not find template %s", qPrintable(name));
        return std::nullopt;
    }
    QFile file(*folder + QStringLiteral("/template.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        TBVLog("loadTemplate did not find template %s", qPrintable(file.fileName()));
        return std::nullopt;
    }
    QString html = QString::fromUtf8(file.readAll());

    // Style sheets of the folder become style elements.
    static const QRegularExpression link(QStringLiteral("<link\\b[^>]*\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype copied = 0;
    // Text between matches is copied unchanged, and "copied" marks where the last match ended. A
    // link that is not a style sheet, or whose file can't be read, adds nothing and so disappears.
    for (auto it = link.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(copied, m.capturedStart() - copied);
        QString path;
        const QString reference = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
        if (const auto css = readInside(*folder, reference, &path); css && m.captured(0).contains(QLatin1String("stylesheet"), Qt::CaseInsensitive))
            out += QStringLiteral("<style>") + QString::fromUtf8(*css).replace(QLatin1String("</"), QLatin1String("<\\/")) + QStringLiteral("</style>");
        copied = m.capturedEnd();
    }
    // With no match "copied" is still 0, so this takes the whole text.
    out += QStringView(html).mid(copied);
    html = out;

    // Pictures of the folder become data: URLs; any other file reference is dropped.
    static const QRegularExpression src(QStringLiteral("(\\b(?:src|background)\\s*=\\s*)(?:\"([^\"]*)\"|'([^']*)')"),
                                        QRegularExpression::CaseInsensitiveOption);
    out.clear();
    copied = 0;
    const QMimeDatabase mimes;
    for (auto it = src.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(copied, m.capturedStart() - copied);
        const QString reference = m.captured(2).isNull() ? m.captured(3) : m.captured(2);
        QString path;
        if (const auto bytes = readInside(*folder, reference, &path)) {
            const QString mime = mimes.mimeTypeForFile(path).name();
            // Group 1 keeps the attribute name and equals sign as written; the value gets double
            // quotes whichever kind it had.
            out += m.captured(1) + QStringLiteral("\"data:%1;base64,%2\"").arg(mime, QString::fromLatin1(bytes->toBase64()));
        } else {
            out += m.captured(0);
        }
        copied = m.capturedEnd();
    }
    out += QStringView(html).mid(copied);
    return out;
}

} // namespace tbv::views
