#pragma once
// The HTML editor of a compose window: a web view whose body is editable while the page's own
// JavaScript stays off. Our glue (resources/compose/composeEditor.js) runs in the page's isolated
// world and talks back through one channel object; editing commands go through
// page()->triggerAction (Bold, Italic, Undo, SelectAll...), except Paste and PasteAndMatchStyle,
// which the page hands to paste() so that nothing unsanitised enters. Ctrl+V, Ctrl+Shift+V, the
// middle button and every drop on the engine's focus proxy come here too.
//
// What it keeps and does:
// - The body: every HTML that enters (loadBody, insertHTML, setSignature, replaceSelectionWithMarkup,
//   pastes and drops) is sanitised first (ComposeHTMLSanitizer.h): no script, style, frame, form,
//   embed, link, meta, base, event attribute, javascript: or file: URL; remote pictures only when
//   the body allows them; OBJECT elements only for what the document holds (below).
// - The attachments: the files the user attached, dropped or pasted, the parts of the original
//   message that the loaded body shows, and the work files the picture plug-in writes for them.
//   attachments() is that list, the only one the transport reads; an OBJECT naming anything else
//   never enters the editor, and one the sender sees but did not register is dropped when sent.
// - The signature area: one DIV with the id "x-tbv-signature", replaced in place by setSignature
//   until the user types into it (it then becomes ordinary text).
// - Return inside a quotation (BLOCKQUOTE type="cite") splits the quotation.
// - Pasted pictures become JPEG files (ComposeObjectMarkup.h) shown as picture objects; dropped
//   files become picture objects (picture extensions) or attachment objects; Attach makes
//   attachment objects. Clicks inside the editor never navigate.
// - Change tracking costs no per-key work beyond the key itself: the page remembers that it
//   changed and says so once (contentChanged) until takeChangedSinceLastAutosave is asked. What a
//   load puts in (signature, tagged quotation headers) is not a change.
// - The preferences read: "CursorPlacement", "ColorQuotedTextEnabled", the message and plain-text
//   fonts (TBVPrefs), "ContinuousSpellCheckingEnabled"; the fonts, the quotation colours and the
//   spell checking follow the Fonts & Colors and Compose panes' notifications while the view lives.
//   The print and save dictionary is ComposePrintContent.h's, fed with
//   getHTMLSourceCleanOfTBVTags(false); the size field's text is messageSizeText(computeObjectBytes).
//
// Threads: main thread only; answers with a callback come later on the main thread (the engine
// answers asynchronously), never from inside the call.
// Ownership: a widget owned by its parent. It owns its page, the page's plug-in views and its
// channel object; the shared font and colour panels are not its own.
// Errors: nothing throws. Calls made before the body has loaded are kept and run once it has;
// calls on a view that is going away are dropped and their callbacks not called. A file that does
// not exist or is neither a file, a link nor a folder inserts nothing (addMarkupStringForFile
// answers false); a pasted picture that cannot be written beeps and inserts nothing; a link with a
// scheme other than http, https, mailto and ftp inserts nothing (addHyperlink answers false).
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWebEngineView>

#include "platform/NotificationCenter.h"
#include "shell/EditCommands.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QClipboard;
class QMenu;
class QMimeData;

namespace tbv::web {
class MessagePage;
}

namespace tbv::compose {

struct SanitizePolicy;

// What a body brings into the editor.
struct ComposeBody {
    QString html;                      // a whole document or a fragment; sanitised on entry
    // The original message whose parts the body may show (forwards, drafts, re-edits): its account
    // id and row id; 0 and 0 for none. Its part URLs in OBJECT and IMG elements are kept (and become
    // attachments), any other message's are removed.
    qint64 partsAccount = 0;
    qint64 partsMessage = 0;
    // Local files the body may name (an autosaved window's attachments): their OBJECT elements stay.
    QStringList attachedFiles;
    bool remoteContentAllowed = false; // the user allowed remote content for the original
    bool junk = false;                 // junk never shows remote pictures, whatever was allowed
    // The signature put in after the load (unless leaveTextUnchanged): its HTML, "" for an empty
    // area.
    QString signatureHTML;
};

class ComposeWebView : public QWebEngineView, public shell::EditResponder {
    Q_OBJECT

public:
    static constexpr const char *kSignatureID = "x-tbv-signature";
    static constexpr const char *kAttachmentType = "application/x-tbv-msg-attachment";
    static constexpr const char *kPictureType = "application/x-tbv-msg-image";
    enum InsertWhere : unsigned { InsertAtTop = 0, InsertAtBottom = 1 };

    explicit ComposeWebView(QWidget *parent = nullptr);
    ~ComposeWebView() override;

    // The Edit menu in the editor; Paste is paste() (pictures become files, HTML is sanitised).
    bool canPerformEditAction(const QString &action) const override;
    void performEditAction(const QString &action) override;

    web::MessagePage *messagePage() const;

    // --- The body ------------------------------------------------------------------------------
    // Loads a body as the editor's document. When it has loaded: the user style sheet is applied;
    // unless leaveTextUnchanged, the signature goes in (setSignature(body.signatureHTML, true)) and,
    // with "ColorQuotedTextEnabled", attribution lines before quotations are marked; then the
    // insertion point is placed (moveCursorToDefaultLocation) and bodyReady() is emitted. Until then
    // isBodyReady() is false and later calls wait for it.
    void loadBody(const ComposeBody &body);
    bool isBodyReady() const { return m_ready; }
    // After a load: no signature, no tagged quotation headers (edit as new, drafts, restored windows).
    void setLeaveTextUnchanged(bool leave) { m_leaveTextUnchanged = leave; }
    bool leaveTextUnchanged() const { return m_leaveTextUnchanged; }

    // --- Reading -------------------------------------------------------------------------------
    // The document's HTML (its element's outer HTML), without the plug-ins' presentation. With
    // clean, the signature area loses its id and internal "x-tbv-" links are unwrapped, in the live
    // document too (before a send or an autosave).
    void getHTMLSourceCleanOfTBVTags(bool clean, std::function<void(const QString &html)> done);
    // The document's text as shown (plug-in objects give none).
    void getPlainTextMessage(std::function<void(const QString &text)> done);
    // Absolute paths of attached local files, and part URLs of the original, in the order they
    // came (see the top). The record's "attachments".
    QStringList attachments() const;
    // True while the page changed since the last ask, which clears it.
    void takeChangedSinceLastAutosave(std::function<void(bool changed)> done);
    // As takeChangedSinceLastAutosave, and what was put in up to here is no change of the user's:
    // a change the page reported before it is dropped even when its report comes later.
    void settleChanges(std::function<void(bool changed)> done);

    // --- Changing the body (main thread; each HTML sanitised) -----------------------------------
    // A DIV (with elementID unless empty) holding html, at the top or bottom of the body, with
    // `before` BR elements above it and `after` below; any other `where` inserts nothing and logs
    // "*** bad cursor location". A document without BODY takes nothing.
    void insertHTML(const QString &html, unsigned where, const QString &elementID, unsigned before, unsigned after);
    void insertHTMLOnTop(const QString &html) { insertHTML(html, InsertAtTop, QString(), 0, 0); }
    // Replaces the selection with the markup (a template, a link).
    void replaceSelectionWithMarkupString(const QString &html);
    // clear: every signature area becomes ordinary text and a new area is added (at the top with
    // "CursorPlacement" 100, else at the bottom, two BR before, one after unless html is empty);
    // otherwise the area's content is replaced (or a new area added when there is none). Then the
    // insertion point is placed.
    void setSignature(const QString &signatureHTML, bool clearExistingSignature);
    // "CursorPlacement" 100 or 101: the top; otherwise in front of the two line breaks before the
    // signature (the top when there is no signature, logged).
    void moveCursorToDefaultLocation();
    // One file as an object replacing the selection: a picture object when dragged and its
    // extension is a picture's, else an attachment object (files, links, folders). The file joins
    // attachments(). False when nothing was inserted.
    bool addMarkupStringForFile(const QString &path, bool wasDragged);
    // Keeps the caret (where the editor last had the keyboard) for attachFiles: call it before a
    // dialog takes the keyboard.
    void rememberCaret();
    // The Attach command's files, in order, as attachment objects at the remembered caret (the
    // selection when none is remembered), each behind the one before.
    void attachFiles(const QStringList &paths);
    // Dropped files (as Attach, but pictures become picture objects).
    void dropFiles(const QStringList &paths);

    // --- Editing commands -----------------------------------------------------------------------
    // Pastes the clipboard at the selection: a picture becomes a JPEG picture object; HTML is
    // sanitised; plainText pastes the text alone.
    void paste(bool plainText = false);
    // Pastes the X11 selection at a point of the view (middle button).
    void pasteSelectionAt(const QPoint &viewPoint);
    // Replaces the selection with a quotation (BLOCKQUOTE type="cite"), pastes into it and adds a
    // line break after it.
    void pasteAsQuotation();
    // Replaces the selection with a link built through the DOM: its text is the selected text, or
    // the URL when nothing is selected. False (nothing inserted) unless the URL's scheme is http,
    // https, mailto or ftp.
    bool addHyperlink(const QString &url);
    static bool isAllowedLinkURL(const QString &url);
    // The context menu: spelling suggestions for the word under the pointer, then the editing
    // commands, and nothing that navigates, reloads or saves the page. The caller owns it.
    QMenu *createEditingMenu(QWidget *parent);
    // The selection's font family and size; its text colour.
    void applyFont(const QFont &font);
    void applyTextColor(const QColor &color);

    // --- Pictures and size -----------------------------------------------------------------------
    // The preferred size class of placed pictures (0 original, 2..6 boxes, others 128 by 128):
    // stored, every picture plug-in rescales, and imagesPreferredSizeChanged is emitted.
    void sizeOversizeImagesToSize(int sizeClass);
    int imagesPreferredSize() const { return m_imagesPreferredSize; }
    // The sum of the decimal "size" attributes of the document's OBJECT elements. The original's
    // parts that a forward or a draft shows without a size (not downloaded yet) are fetched once the
    // body has loaded and take the byte count then (objectSizesChanged).
    void computeObjectBytes(std::function<void(qint64 bytes)> done);
    int objectCount() const { return m_objectCount; }

    // --- Preferences -------------------------------------------------------------------------------
    // Fonts ("MessageFont", "MessageFontSize", "PlainTextFont", "PlainTextFontSize"), minimum size 8,
    // and the user style sheet ("messageComposeColor" with "ColorQuotedTextEnabled", else
    // "messageCompose"), also in the body already shown.
    void refreshWebViewPreferences();
    // Spell checking as you type follows "ContinuousSpellCheckingEnabled" (on unless stored off); the
    // engine checks where it has a dictionary for the language.
    void composePrefsChanged();
    bool continuousSpellChecking() const { return m_spellCheck; }
    // The style sheet the body is given: "messageComposeColor" or "messageCompose".
    static QString styleSheetName();

    // For tests and tools: runs script in the editor's isolated world once the body is ready.
    void runWhenReady(const QString &script, std::function<void(const QVariant &)> done = {});

signals:
    void bodyReady();
    // The first change since the last takeChangedSinceLastAutosave.
    void contentChanged();
    // The number of OBJECT elements changed (the message size is to be computed again).
    void objectsChanged(int count);
    // An object took its size (an original's part has been fetched).
    void objectSizesChanged();
    void imagesPreferredSizeChanged(int sizeClass);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class Page;
    class Bridge;
    friend class Bridge;

    void whenReady(std::function<void()> work);
    void run(const QString &script, std::function<void(const QVariant &)> done = {});
    void onLoadFinished(bool ok);
    void finishLoad();
    void setSignatureNow(const QString &cleanHTML, bool clear);
    void moveCursorNow();
    void watchFocusProxy();
    bool handleDrag(QEvent *event);
    void pasteMimeData(const QMimeData *mime, bool plainText, const QPoint *at);
    void insertSanitized(const QString &html, const QPoint *at);
    // The file's object markup (nothing for a file that cannot go in), the file joining attachments().
    std::optional<QString> registeredMarkupForFile(const QString &path, bool wasDragged);
    void insertFiles(const QStringList &paths, bool wasDragged, bool atRememberedCaret);
    void insertPicture(const QImage &image);
    SanitizePolicy policy() const;
    QString sanitize(const QString &html);
    bool isAllowedReference(const QString &reference) const;
    void registerAttachment(const QString &reference);
    void onPluginAttributeChanged(const QString &token, const QString &name, const QString &value);
    void onObjectCount(int count);
    void fetchUnsizedParts();

    // Before the page: the page is made with this view as its parent, and the child event that
    // brings reaches event(), which reads it.
    QPointer<QWidget> m_watchedProxy;
    Page *m_page;
    Bridge *m_bridge;
    bool m_ready = false;
    int m_settledGeneration = 0; // settles asked of the page since its load
    QString settleCall();
    bool m_goingAway = false;
    bool m_leaveTextUnchanged = false;
    int m_imagesPreferredSize = 0;
    int m_objectCount = 0;
    ComposeBody m_body;
    QString m_documentURL;
    QStringList m_attachments;
    std::vector<std::function<void()>> m_pending;
    // Set when the body the part fetches were asked for is gone (a new body, or the view).
    std::shared_ptr<std::atomic<bool>> m_partFetchesCancelled = std::make_shared<std::atomic<bool>>(false);
    bool m_spellCheck = true;
    std::vector<ScopedObserver> m_preferenceObservers;
};

} // namespace tbv::compose
