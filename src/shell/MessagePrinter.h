#pragma once
// Printing and saving messages: each message is rendered (asynchronously, by the renderer of the
// web content) and then printed, written as PDF through the print system's file output, or saved as
// RTF (one file, several merged into one, or one file each into a folder). The first print panel of a
// batch decides for the whole batch: the printer, or PDF files into the chosen folder.
#include "shell/DeleteRequests.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QPrinter;
class QTextDocument;

namespace tbv::shell {

class MessageRenderer {
public:
    enum class Purpose { Printing, Saving };
    // Called on the main thread with the rendered HTML; an empty string when nothing was rendered.
    using Done = std::function<void(const QString &html)>;
    virtual ~MessageRenderer() = default;
    virtual void render(const SelectedMessage &message, Purpose purpose, Done done) = 0;
    // A message content dictionary made elsewhere (a message being written); none by default.
    virtual void renderContent(const QVariantMap &content, Purpose purpose, Done done)
    {
        Q_UNUSED(content);
        Q_UNUSED(purpose);
        done(QString());
    }
};

class MessagePrinter : public QObject {
    Q_OBJECT
public:
    // The print panel: answers false when cancelled; tests script it.
    using PrintPanel = std::function<bool(QPrinter &printer)>;
    using Finished = std::function<void(bool ok, const QString &error)>;

    explicit MessagePrinter(std::shared_ptr<MessageRenderer> renderer, QObject *parent = nullptr);
    ~MessagePrinter() override;

    void setPrintPanel(PrintPanel panel) { m_panel = std::move(panel); }
    // The printer of prints nobody is asked about (the rule action "print"): the default printer,
    // unless set (tests send it to a PDF file).
    void setUnattendedPrinter(std::function<void(QPrinter &printer)> setup) { m_unattended = std::move(setup); }

    // One document; the panel only when asked. Without it, the remembered printer or PDF folder.
    bool printDocument(QTextDocument &document, bool showPanel, const QString &subject);
    void printViewCleanup();
    // One document without a panel, to the unattended printer; a batch's choices are not used.
    bool printUnattended(QTextDocument &document, const QString &subject);
    bool hasRememberedJob() const { return m_remembered; }

    // The whole batch (the panel for the first only); a failed print ends it.
    void printMessages(const QList<SelectedMessage> &messages, Finished finished);
    // RTF: one file per message into the folder (stops at the first file that cannot be written).
    void saveMessagesIntoFolder(const QList<SelectedMessage> &messages, const QString &folder, Finished finished);
    // RTF: the messages merged into one file (one message: just its text).
    void saveMergedMessages(const QList<SelectedMessage> &messages, const QString &path, Finished finished);
    // A message shown as source goes out as shown: its text in a fixed-width face, not rendered
    // again. The print keeps the panel's choices for later prints (no batch ends here).
    static QString htmlForSource(const QString &text);
    bool printDisplayedSource(const QString &text, const QString &subject);
    static bool saveDisplayedSource(const QString &text, const QString &path, QString *error);
    // A message content dictionary (a message being written): printed with the panel, or saved as
    // RTF into the file.
    void printContent(const QVariantMap &content, const QString &subject, Finished finished);
    void saveContent(const QVariantMap &content, const QString &path, Finished finished);
    // The rule action "save": rendered HTML written into the folder; a failure is returned and logged.
    static bool saveHtmlIntoFolder(const QString &html, const QString &subject, const QString &folder, QString *error);

private:
    void renderAll(const QList<SelectedMessage> &messages, MessageRenderer::Purpose purpose,
                   std::function<void(const QStringList &htmls)> done);
    bool print(QTextDocument &document, QPrinter &printer);
    void printNext(std::shared_ptr<QList<SelectedMessage>> queue, int index, Finished finished);

    std::shared_ptr<MessageRenderer> m_renderer;
    PrintPanel m_panel;
    std::function<void(QPrinter &)> m_unattended;
    bool m_remembered = false;
    QString m_printerName;
    bool m_toPdf = false;
    QString m_folder;
};

} // namespace tbv::shell
