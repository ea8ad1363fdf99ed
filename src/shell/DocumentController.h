#pragma once
// Compose windows are documents made from URLs: our own compose URLs on the message scheme (built
// inside this process) and mailto: URLs that other programs send. From outside only mailto: acts.
// The compose layer makes the documents (setDocumentFactory, a row of the root); without it (the
// shell's own tests) a document shows its parsed fields in a read-only window.
#include "shell/ActionRouter.h"
#include "shell/MailtoURL.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <QVariantMap>
#include <QWidget> // its QPointer<QWidget> converts, which needs the whole class

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tbv::shell {

inline constexpr const char *kMessageScheme = "x-tbv-message";
inline constexpr const char *kComposeDocumentType = "ComposeDocumentType";

enum ComposeType {
    ComposeTypeNew = 0,
    ComposeTypeReply = 1,
    ComposeTypeReplyAll = 2,
    ComposeTypeReplyWithTemplate = 3,
    ComposeTypeReplyAllWithTemplate = 4,
    ComposeTypeForward = 5,
    ComposeTypeForwardAlternate = 6,
    ComposeTypeMessageAs = 7,
    ComposeTypeMessageAsDraft = 8,
    ComposeTypeAutosave = 9,
};

// Quoted text handed to a compose window travels as an id into this table, never as an address.
class QuotedContentTable {
public:
    static quint64 put(const QString &html);
    // The text once; unknown or already taken ids give nothing.
    static std::optional<QString> take(quint64 id);
};

// What a compose window starts from.
struct ComposeRequest {
    int composeType = ComposeTypeNew;
    int accountID = 0;
    qint64 message = 0;
    quint32 remote = 0;
    quint64 replyAsMessage = 0;
    int replyAsTemplate = 0;
    QString quotedContent;
    QString dictionaryFile;
    MailtoFields fields;
};

// The compose URL of one window ("x-tbv-message://ACCOUNT?composeType=N...").
QString composeURL(int composeType, int accountID, qint64 message, quint32 remote, quint64 replyAsMessage,
                   int replyAsTemplate, const QString &quotedHtml);
QString composeURLForDictionaryFile(int composeType, const QString &path);
// A compose URL of type new carrying the mailto URL's fields; empty for a URL that is not mailto.
QString composeURLFromMailtoURL(const QString &mailto);

// Where autosaved compose dictionaries live; a dictionaryFile outside it is not read.
QString autosaveFolder();

// A compose document is the first responder of its window's menu items (the application's menu in
// the compose window); by default it answers none of them.
class ComposeDocument : public QObject, public Responder {
    Q_OBJECT
public:
    explicit ComposeDocument(ComposeRequest request);
    ~ComposeDocument() override;
    const ComposeRequest &request() const { return m_request; }
    QString composeURLString() const { return m_url; }
    virtual void setComposeURLString(const QString &url) { m_url = url; }
    virtual QWidget *window() const { return m_window; }
    virtual void showWindows();
    // The application quits with this window open: keep what it holds for the next start.
    virtual void applicationWillTerminate() {}
    // What the application's Print and Save As render for this message (a message content
    // dictionary: header texts, "SOURCE", "DRAFT"); empty when there is nothing to render. `done`
    // runs later on the main thread.
    virtual void contentForPrinting(std::function<void(const QVariantMap &content)> done) { done({}); }

    bool respondsTo(const QString &action) const override { Q_UNUSED(action); return false; }
    void perform(const QString &action, QAction *sender) override { Q_UNUSED(action); Q_UNUSED(sender); }

signals:
    // The window was closed: the controller lets the document go.
    void closed(tbv::shell::ComposeDocument *document);

private:
    ComposeRequest m_request;
    QString m_url;
    QPointer<QWidget> m_window;
};

class DocumentController : public QObject {
    Q_OBJECT
public:
    enum class Origin { Internal, Outside };
    // Makes the document of a parsed request (the compose layer's, registered by the root).
    using DocumentFactory = std::function<std::unique_ptr<ComposeDocument>(ComposeRequest request)>;
    static void setDocumentFactory(DocumentFactory factory);

    static DocumentController &shared();
    explicit DocumentController(QObject *parent = nullptr);
    ~DocumentController() override;

    // Parses a compose or mailto URL; an illegal scheme gives an untitled document (logged). From
    // outside, everything but mailto: is illegal.
    std::unique_ptr<ComposeDocument> makeDocumentWithContentsOfURL(const QString &url, Origin origin);
    // Makes, keeps and shows the document (a window every time; documents are never reused).
    ComposeDocument *openDocumentWithContentsOfURL(const QString &url, Origin origin = Origin::Internal);
    // The get-URL request of another program.
    void handleGetURLEvent(const QString &url) { openDocumentWithContentsOfURL(url, Origin::Outside); }

    std::vector<ComposeDocument *> documents() const;
    // The document whose window is `window` (or holds it); null for none.
    ComposeDocument *documentOfWindow(const QWidget *window) const;
    // Closes every compose window (at quit); each keeps its autosaved state for the next start.
    void closeAllDocuments();

signals:
    void documentOpened(tbv::shell::ComposeDocument *document);

private:
    std::vector<std::unique_ptr<ComposeDocument>> m_documents;
};

} // namespace tbv::shell
