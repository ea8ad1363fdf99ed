/*
 * Turns the arguments of one attachment element into its displayed title, tool tip and icon, and
 * into the open, save and drag actions. The constructor stores the arguments, and the later
 * methods work from those fields; with an empty source path there is no presentation, no menu and
 * no action. perform() picks the action by name, and the actions take their bytes from
 * withBytes(), which reads a local compose file itself and asks the host for other sources. The
 * exception is opening a local file, which needs no bytes. Failures end in displayErrorAlert().
 */
#include "AttachmentView.h"

#include "web/FormatText.h"
#include "web/PluginFiles.h"

#include <QDebug>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QUrl>

namespace tbv::web {

namespace {

QString decoded(const QString &text)
{
    // Percent escapes become characters, so "my%20file.pdf" reads "my file.pdf".
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The desktop's icon for a file type, else a plain page.
QImage iconFor(const QString &name, const QString &localPath)
{
    QMimeDatabase mimes;
    // Without a local path there is no file to look into, so the type comes from the name's
    // extension alone; a local file may also be judged by its contents.
    const QMimeType type = localPath.isEmpty() ? mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension)
                                               : mimes.mimeTypeForFile(localPath);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (!icon.isNull())
        return icon.pixmap(32, 32).toImage();
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before the page is drawn over
    // part of it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x66, 0x66, 0x66));
    p.setBrush(Qt::white);
    // The half-pixel offsets centre the one-pixel outline on whole pixels, which keeps it sharp
    // under antialiasing.
    p.drawRect(QRectF(6.5, 2.5, 19, 27));
    p.drawLine(QPointF(10, 10), QPointF(22, 10));
    p.drawLine(QPointF(10, 15), QPointF(22, 15));
    p.drawLine(QPointF(10, 20), QPointF(19, 20));
    return image;
}

} // namespace

AttachmentView::AttachmentView(const QVariantMap &arguments, MessagePluginHost *host) : m_host(host), m_arguments(arguments)
{
    m_fullPath = decoded(arguments.value(QStringLiteral("src")).toString());
    if (arguments.contains(QStringLiteral("name")))
        m_attachmentName = decoded(arguments.value(QStringLiteral("name")).toString());
    // Records that the argument is present, whatever its value; the tool tip depends on this,
    // while the title depends on the number.
    m_hasSize = arguments.contains(QStringLiteral("size"));
    m_attachmentSize = arguments.value(QStringLiteral("size")).toString();
    m_attachmentType = arguments.value(QStringLiteral("type")).toString();
    m_composeMode = arguments.value(QStringLiteral("mode")).toString() == QLatin1String("compose");
    qDebug() << "AttachmentView created for" << QFileInfo(m_fullPath).fileName();
}

bool AttachmentView::isLocalFile() const
{
    // With mode "compose", a src of "/home/u/a.pdf" is local; the same src without that mode goes
    // through the host, as does a src starting with "x-tbv-message".
    return m_composeMode && !m_fullPath.startsWith(QLatin1String("x-tbv-message"));
}

QString AttachmentView::safeName() const
{
    // Used for writing files; the title, the tool tip and the dragged text keep the name as it was
    // given.
    return sanitizedFileName(m_attachmentName);
}

QVariantMap AttachmentView::presentation()
{
    if (m_fullPath.isEmpty())
        return {};
    // Missing text, or text that is not a number, converts to 0, and the title then leaves the
    // size out.
    const qint64 size = qint64(qint32(m_attachmentSize.toLongLong()));
    const QString title = size != 0 ? fillFormat(m_host->localizedString("attachmentNameSizeFormat", "%@ (%@)"),
                                             {m_attachmentName, m_host->stringForFileSize(size)})
                                    : fillFormat(m_host->localizedString("attachmentNameFormat", "%@"), {m_attachmentName});
    // A size argument of "0" still selects the first tip, although the title shows no size for it.
    const QString tipFormat = m_hasSize ? m_host->localizedString("attachmentTooltipFormat", "%@\nMime-type:%@\nControl-click for menu")
                                        : m_host->localizedString("attachmentNotYetDownloadedTooltipFormat",
                                                                  "%@ (not yet downloaded)\nMime-type:%@\nControl-click for menu");
    const QString tip = fillFormat(tipFormat, {m_attachmentName, m_attachmentType});
    // The title is shortened with a limit of 28, so the tool tip is where a long name can be read
    // in full.
    return {{QStringLiteral("title"), m_host->shortened(title, 28)},
            {QStringLiteral("toolTip"), tip},
            {QStringLiteral("image"), iconFor(m_attachmentName, isLocalFile() ? m_fullPath : QString())}};
}

QList<QPair<QString, QString>> AttachmentView::menu()
{
    if (m_fullPath.isEmpty())
        return {};
    return {{QStringLiteral("save"), m_host->localizedString("attachmentSaveAttachmentMenuItem", "Save Attachment...")},
            {QStringLiteral("open"), m_host->localizedString("attachmentOpenAttachmentMenuItem", "Open Attachment")}};
}

void AttachmentView::perform(const QString &action)
{
    qDebug() << "AttachmentView action" << action;
    if (m_fullPath.isEmpty())
        return;
    // "drag" has no menu entry, and a name that matches none of the three does nothing.
    if (action == QLatin1String("open"))
        openAttachment();
    else if (action == QLatin1String("save"))
        saveAttachment();
    else if (action == QLatin1String("drag"))
        dragAttachment();
}

// Hands the attachment's bytes to use, or shows the alert and never calls use, so callers handle
// just their own write or open failures.
void AttachmentView::withBytes(std::function<void(const QByteArray &)> use)
{
    if (isLocalFile()) {
        QFile file(m_fullPath);
        if (!file.open(QIODevice::ReadOnly)) {
            displayErrorAlert(-20);
            return;
        }
        use(file.readAll());
        return;
    }
    // The host gets the src as it came in the arguments, not the decoded path that isLocalFile()
    // and the local read use.
    m_host->loadURL(m_arguments.value(QStringLiteral("src")).toString(), [this, use](const QByteArray &data, int error) {
        if (error != 0) {
            displayErrorAlert(-20);
            return;
        }
        use(data);
    });
}

QString AttachmentView::mailDownloadsDirectory()
{
    // The folder remembered by the last save may be gone by now, so it counts only while it is
    // still a directory.
    const QString stored = m_host->defaultValue(QStringLiteral("MailDownloadsFolder")).toString();
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return stored;
    return m_host->downloadsFolder();
}

void AttachmentView::openAttachment()
{
    // A local file is opened where it lies, without a copy; other attachments are first written to
    // the downloads folder.
    if (isLocalFile()) {
        if (!m_host->openFile(m_fullPath))
            displayErrorAlert(-23);
        return;
    }
    withBytes([this](const QByteArray &data) {
        const QString folder = m_host->downloadsFolder();
        QDir().mkpath(folder);
        const QString path = saveNewFile(folder, safeName(), data);
        if (path.isEmpty()) {
            displayErrorAlert(-20);
            return;
        }
        if (!m_host->openFile(path))
            displayErrorAlert(-23);
    });
}

void AttachmentView::saveAttachment()
{
    // The target is asked for before the bytes are fetched, so a cancelled panel loads nothing and
    // leaves the remembered folder alone.
    const QString chosen = m_host->chooseSaveFile(mailDownloadsDirectory(), safeName());
    if (chosen.isEmpty())
        return;
    const QFileInfo target(chosen);
    m_host->setDefaultValue(QStringLiteral("MailDownloadsFolder"), target.absolutePath());
    withBytes([this, target](const QByteArray &data) {
        // The panel's name is kept as chosen but made safe, and never replaces a file.
        if (saveNewFile(target.absolutePath(), sanitizedFileName(target.fileName()), data).isEmpty())
            displayErrorAlert(-20);
    });
}

void AttachmentView::dragAttachment()
{
    withBytes([this](const QByteArray &data) {
        const QString path = saveNewFile(m_host->dragFolder(), safeName(), data);
        if (path.isEmpty()) {
            displayErrorAlert(-20);
            return;
        }
        auto *mime = new QMimeData;
        mime->setText(m_attachmentName);
        mime->setUrls({QUrl::fromLocalFile(path)});
        // presentation() cannot be empty here, because perform() has already turned away an empty
        // source path.
        const QImage image = presentation().value(QStringLiteral("image")).value<QImage>();
        mime->setImageData(image);
        m_host->startDrag(mime, image);
    });
}

void AttachmentView::displayErrorAlert(int code)
{
    // Code -20 selects the save text, and other codes, such as -23, select the open text.
    const QString text = code == -20 ? m_host->localizedString("failedToSaveAttachmentTitle", "Failed to save the selected attachment.")
                                     : m_host->localizedString("failedToOpenAttachmentTitle", "Failed to open the selected attachment.");
    m_host->showAlert(QString(), text);
}

} // namespace tbv::web
