/*
 * Prints messages and saves them as RTF. Messages and content maps are first turned into HTML by
 * the renderer, which answers through a callback, while displayed source is wrapped in HTML here
 * and handled at once. Printing ends in print(), which decides success; saving converts the HTML
 * and replaces the target file. In a run of several messages the panel is shown for the first
 * only, and its choices stay in members for the rest until printViewCleanup() clears them.
 * Outcomes are reported through the Finished callback or through a bool, in places with an error
 * text.
 */
#include "shell/MessagePrinter.h"

#include "core/Log.h"
#include "platform/WholeFile.h"
#include "shell/FileNames.h"
#include "shell/RtfWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace tbv::shell {

namespace {

// An empty answer from replaceFileContents() means success. The error text is touched only on
// failure, and the caller may pass null.
bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    const QString why = replaceFileContents(path, data);
    if (!why.isEmpty() && error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, why);
    return why.isEmpty();
}

// At least half an inch on every side, more where the printer cannot print.
void setMargins(QPrinter &printer)
{
    const QRectF paper = printer.paperRect(QPrinter::Point);
    const QRectF printable = printer.pageLayout().paintRect(QPageLayout::Point);
    // The unprintable width is split evenly between both sides, in points. On paper 612 wide with
    // 576 printable that is 18 a side, raised to 36; with 500 printable it is 56 and stays.
    const qreal horizontal = std::max((paper.width() - printable.width()) * 0.5, 36.0);
    const qreal vertical = std::max((paper.height() - printable.height()) * 0.5, 36.0);
    printer.setPageMargins(QMarginsF(horizontal, vertical, horizontal, vertical), QPageLayout::Point);
}

} // namespace

MessagePrinter::MessagePrinter(std::shared_ptr<MessageRenderer> renderer, QObject *parent)
    : QObject(parent), m_renderer(std::move(renderer))
{
    // The dialog writes the user's choices straight into the printer, so printDocument() needs
    // only a yes or no from it and reads the rest back from the printer.
    m_panel = [](QPrinter &printer) {
        QPrintDialog dialog(&printer);
        return dialog.exec() == QDialog::Accepted;
    };
}

MessagePrinter::~MessagePrinter() = default;

// With the panel, the user's choices decide; without it, the choices remembered from an earlier
// panel are applied to a fresh printer, and if there are none the printer keeps its defaults.
bool MessagePrinter::printDocument(QTextDocument &document, bool showPanel, const QString &subject)
{
    QPrinter printer(QPrinter::HighResolution);
    setMargins(printer);
    if (!showPanel && m_remembered) {
        if (m_toPdf) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            // Each message gets a PDF of its own, named after its subject in the remembered
            // folder. Without a folder the file name stays empty and print() refuses the job.
            if (!m_folder.isEmpty())
                printer.setOutputFileName(uniqueFilePath(m_folder, subject, QStringLiteral("pdf")));
        } else {
            printer.setPrinterName(m_printerName);
        }
    }
    bool ok = true;
    // A cancelled panel counts as failure just like a printing error, so a run of messages stops
    // there.
    if (showPanel)
        ok = m_panel && m_panel(printer);
    ok = ok && print(document, printer);
    // Choices are kept only once a job with the panel has succeeded. For PDF the folder alone is
    // kept, because later messages need other file names.
    if (ok && showPanel) {
        m_remembered = true;
        m_toPdf = printer.outputFormat() == QPrinter::PdfFormat;
        m_printerName = printer.printerName();
        m_folder = m_toPdf ? QFileInfo(printer.outputFileName()).absolutePath() : QString();
        if (m_toPdf)
            TBVLog("printOperation save path=%s", qPrintable(printer.outputFileName()));
    }
    return ok;
}

bool MessagePrinter::print(QTextDocument &document, QPrinter &printer)
{
    bool ok = !(printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()); // PDF with nowhere to go
    if (ok) {
        document.print(&printer);
        // The printer's state is checked after the job; for PDF the file must also exist, since
        // that is the result the user asked for.
        ok = printer.printerState() != QPrinter::Error;
        if (ok && printer.outputFormat() == QPrinter::PdfFormat)
            ok = QFileInfo::exists(printer.outputFileName());
    }
    TBVLog("printOperation success=%d, disposition=%s", ok,
           printer.outputFormat() == QPrinter::PdfFormat ? "save" : "spool");
    return ok;
}

bool MessagePrinter::printUnattended(QTextDocument &document, const QString &subject)
{
    QPrinter printer(QPrinter::HighResolution);
    setMargins(printer);
    printer.setDocName(subject);
    // The hook runs after the margins and the document name are set, so whatever it changes on the
    // printer wins. Neither the panel nor the remembered choices play a part here.
    if (m_unattended)
        m_unattended(printer);
    return print(document, printer);
}

// Ends a run: without this, a later job without a panel would silently reuse the last printer or
// folder.
void MessagePrinter::printViewCleanup()
{
    m_remembered = false;
    m_toPdf = false;
    m_printerName.clear();
    m_folder.clear();
}

void MessagePrinter::printMessages(const QList<SelectedMessage> &messages, Finished finished)
{
    // The list is copied into shared storage because the callbacks may run after the caller's list
    // is gone.
    printNext(std::make_shared<QList<SelectedMessage>>(messages), 0, std::move(finished));
}

void MessagePrinter::printNext(std::shared_ptr<QList<SelectedMessage>> queue, int index, Finished finished)
{
    // Reached after the last message, and at once for an empty list, which therefore counts as
    // success without a panel. A missing renderer is reported as failure.
    if (index >= queue->size() || !m_renderer) {
        printViewCleanup();
        if (finished)
            finished(m_renderer != nullptr, m_renderer ? QString() : QStringLiteral("no renderer"));
        return;
    }
    // The renderer may answer after this object is destroyed; the callback then returns without
    // calling finished.
    QPointer<MessagePrinter> self(this);
    m_renderer->render(queue->at(index), MessageRenderer::Purpose::Printing,
                       [self, queue, index, finished](const QString &html) {
                           if (!self)
                               return;
                           QTextDocument document;
                           document.setHtml(html);
                           // Only index 0 shows the panel; the others rely on what it left in the
                           // members. The first failure ends the run, and the messages already
                           // printed stay printed.
                           if (!self->printDocument(document, index == 0, queue->at(index).subject)) {
                               TBVLog("printMessageView failed");
                               self->printViewCleanup();
                               if (finished)
                                   finished(false, QStringLiteral("printing failed"));
                               return;
                           }
                           self->printNext(queue, index + 1, finished);
                       });
}

// Renders one message at a time, starting the next only when the previous one has answered, so the
// HTML list keeps the order of the messages. The step function holds a shared pointer to itself to
// stay alive between callbacks.
void MessagePrinter::renderAll(const QList<SelectedMessage> &messages, MessageRenderer::Purpose purpose,
                               std::function<void(const QStringList &)> done)
{
    auto htmls = std::make_shared<QStringList>();
    auto step = std::make_shared<std::function<void(int)>>();
    QPointer<MessagePrinter> self(this);
    *step = [self, messages, purpose, done, htmls, step](int i) {
        if (!self)
            return;
        // If the renderer is gone midway, done still gets the pages collected so far, so it may
        // receive fewer than there are messages.
        if (i >= messages.size() || !self->m_renderer) {
            done(*htmls);
            *step = nullptr; // breaks the cycle
            return;
        }
        self->m_renderer->render(messages[i], purpose, [htmls, step, i](const QString &html) {
            *htmls << html;
            // The function is emptied when the run ends, and calling an empty std::function would
            // throw.
            if (*step)
                (*step)(i + 1);
        });
    };
    (*step)(0);
}

void MessagePrinter::saveMessagesIntoFolder(const QList<SelectedMessage> &messages, const QString &folder,
                                            Finished finished)
{
    renderAll(messages, MessageRenderer::Purpose::Saving, [messages, folder, finished](const QStringList &htmls) {
        // Nothing is written until all rendering is over. Entry i of the HTML belongs to message
        // i, which holds because renderAll() keeps the order; looping over the HTML list also
        // covers a shortened one. A write error stops the loop and leaves the earlier files in
        // place.
        for (int i = 0; i < htmls.size(); ++i) {
            const QByteArray rtf = rtfFromHtml(htmls[i]);
            if (rtf.isEmpty())
                continue; // nothing to save for this one
            QString error;
            if (!writeFile(uniqueFilePath(folder, messages[i].subject, QStringLiteral("rtf")), rtf, &error)) {
                TBVLogString(error);
                if (finished)
                    finished(false, error);
                return;
            }
        }
        if (finished)
            finished(true, QString());
    });
}

void MessagePrinter::saveMergedMessages(const QList<SelectedMessage> &messages, const QString &path, Finished finished)
{
    TBVLog("saveAction - merge files");
    renderAll(messages, MessageRenderer::Purpose::Saving, [path, finished](const QStringList &htmls) {
        const QByteArray rtf = mergedRtfFromHtml(htmls);
        QString error;
        const bool ok = !rtf.isEmpty() && writeFile(path, rtf, &error);
        // writeFile() fills in the error when it fails, so an empty one here means the conversion
        // gave no RTF.
        if (!ok && error.isEmpty())
            error = QStringLiteral("the messages have no text to save");
        if (finished)
            finished(ok, error);
    });
}

bool MessagePrinter::saveHtmlIntoFolder(const QString &html, const QString &subject, const QString &folder, QString *error)
{
    const QByteArray rtf = rtfFromHtml(html);
    if (rtf.isEmpty()) {
        if (error)
            *error = QStringLiteral("the message has no text to save");
        return false;
    }
    // A local string is used so that the reason reaches the log even when the caller passed no
    // error pointer.
    QString why;
    if (!writeFile(uniqueFilePath(folder, subject, QStringLiteral("rtf")), rtf, &why)) {
        TBVLogString(why);
        if (error)
            *error = why;
        return false;
    }
    return true;
}

// Escaping makes markup inside the source show as text instead of being interpreted. The pre-wrap
// style keeps the line breaks and spacing but still lets long lines wrap to the page.
QString MessagePrinter::htmlForSource(const QString &text)
{
    return QStringLiteral("<pre style=\"font-family: monospace; white-space: pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</pre>");
}

void MessagePrinter::printContent(const QVariantMap &content, const QString &subject, Finished finished)
{
    QPointer<MessagePrinter> self(this);
    m_renderer->renderContent(content, MessageRenderer::Purpose::Printing, [self, subject, finished](const QString &html) {
        if (!self)
            return;
        // Empty HTML is a failure, reported before any panel is shown.
        bool ok = !html.isEmpty();
        if (ok) {
            QTextDocument document;
            document.setHtml(html);
            ok = self->printDocument(document, true, subject);
            // A single job has no followers, so its choices are dropped whether it succeeded or
            // not.
            self->printViewCleanup();
        }
        if (finished)
            finished(ok, ok ? QString() : QStringLiteral("printing failed"));
    });
}

void MessagePrinter::saveContent(const QVariantMap &content, const QString &path, Finished finished)
{
    // The callback captures only copies and no pointer to this object, so it does not depend on
    // the printer still existing.
    m_renderer->renderContent(content, MessageRenderer::Purpose::Saving, [path, finished](const QString &html) {
        const QByteArray rtf = rtfFromHtml(html);
        QString error;
        const bool ok = !rtf.isEmpty() && writeFile(path, rtf, &error);
        if (!ok && error.isEmpty())
            error = QStringLiteral("the message has no text to save");
        if (finished)
            finished(ok, error);
    });
}

// Needs no renderer and finishes before returning, so the result is the return value; a cancelled
// panel gives false too.
bool MessagePrinter::printDisplayedSource(const QString &text, const QString &subject)
{
    QTextDocument document;
    document.setHtml(htmlForSource(text));
    const bool ok = printDocument(document, true, subject);
    if (!ok)
        TBVLog("printMessageView failed");
    return ok;
}

// Writes to exactly the given path, replacing a file already there, unlike the folder variants,
// which ask for a unique name.
bool MessagePrinter::saveDisplayedSource(const QString &text, const QString &path, QString *error)
{
    const QByteArray rtf = rtfFromHtml(htmlForSource(text));
    if (rtf.isEmpty()) {
        if (error)
            *error = QStringLiteral("the message has no text to save");
        return false;
    }
    return writeFile(path, rtf, error);
}

} // namespace tbv::shell
