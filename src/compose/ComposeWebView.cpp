/*
 * Hosts an editable web page in which a message is written, and moves content in and out of it.
 * HTML from a body, a paste or a file is sanitized here first, then handed to the page; an
 * isolated script does the editing and answers asynchronously. Work asked for before the page is
 * ready waits in a queue that finishLoad empties, while loading another body drops the queue and
 * cancels running part fetches. The script reports edits through a bridge object, where a
 * generation number separates the load's own changes from the user's. The attachment list grows as
 * references enter the body, and sanitizing consults it in turn.
 */
#include "compose/ComposeWebView.h"

#include "compose/ComposeHTMLSanitizer.h"
#include "compose/ComposeObjectMarkup.h"

#include "core/Log.h"
#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "web/DOMUtils.h"
#include "web/DataProvider.h"
#include "web/MessagePage.h"
#include "web/PluginHost.h"
#include "web/WebSchemes.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineSettings>

namespace tbv::compose {

namespace {

// A JavaScript string literal holding text exactly.
QString js(const QString &text)
{
    // A JSON document holds an array or an object, so the text goes in as a one-element array and
    // the brackets are cut off again: a"b becomes the 8 bytes ["a\"b"], and mid(1, 6) leaves
    // "a\"b" with its quotes. The compact form matters, as indented output would put line breaks
    // inside the brackets.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Arguments are joined as they stand, so text has to go through js() first, while numbers and true
// or false go in bare: call("moveCursor", {"2"}) gives window.__tbvCompose.moveCursor(2).
QString call(const char *function, const QStringList &arguments = {})
{
    return QStringLiteral("window.__tbvCompose.") + QLatin1String(function) + u'(' + arguments.join(u',') + u')';
}

// The view behind a guard taken for a script's answer, or null. The page answers pending scripts
// while it is destroyed among the view's children, after this class's part is gone: a
// QPointer<ComposeWebView> is not cleared yet then, and testing it would cast the half-destroyed view.
ComposeWebView *living(const QPointer<QObject> &guard)
{
    // While the base destructors run, the object's meta-object is already a base class's, so the
    // cast gives null, just as it does for a cleared guard.
    return qobject_cast<ComposeWebView *>(guard.data());
}

int cursorPlacement()
{
    return int(TBVPrefs::integerForKey(QStringLiteral("CursorPlacement")));
}

QStringList localFiles(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    // Remote URLs are left out, so dropping a web link gives an empty list and handleDrag goes on
    // to paste the data instead.
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

// The editor's page: the message page's policy for loads, and no navigation at all, not even to
// the desktop: a click in a message being written edits it.
class ComposeWebView::Page : public web::MessagePage {
public:
    explicit Page(ComposeWebView *view) : web::MessagePage(view), m_view(view) {}

    void triggerAction(WebAction action, bool checked) override
    {
        // The engine's own paste keeps file: and remote pictures, frames and forms.
        if (action == Paste || action == PasteAndMatchStyle) {
            m_view->paste(action == PasteAndMatchStyle);
            return;
        }
        // Reloading or leaving the page would throw away the message being written.
        if (action == Back || action == Forward || action == Reload || action == ReloadAndBypassCache ||
            action == Stop || action == ViewSource || action == SavePage || action == OpenLinkInThisWindow ||
            action == OpenLinkInNewWindow || action == OpenLinkInNewTab || action == OpenLinkInNewBackgroundTab ||
            action == InspectElement)
            return;
        web::MessagePage::triggerAction(action, checked);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // Only the main frame's own document gets through, as a typed load or a reload. A clicked
        // link has another type, and a subframe request fails the first test, so both end in the
        // refusal below.
        if (isMainFrame && url == ownURL() && (type == NavigationTypeTyped || type == NavigationTypeReload))
            return true;
        TBVLog("Compose editor refused navigation to %s", qPrintable(url.toString()));
        return false;
    }
    // With no page to load into, the engine opens no window for a link or script that asks for
    // one.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    ComposeWebView *m_view;
};

// The one object the editor's script talks back through; it takes no HTML, only events.
class ComposeWebView::Bridge : public QObject {
    Q_OBJECT
public:
    explicit Bridge(ComposeWebView *view) : QObject(view), m_view(view) {}
    // With m_settledGeneration at 2, a report stamped 1 is dropped and one stamped 2 is passed on.
    Q_INVOKABLE void contentChanged(int generation)
    {
        // Reported while the body loads, or before the view last settled the content: the load's
        // own (its signature, its quotation headers), however late the report arrives.
        if (m_view->m_ready && generation >= m_view->m_settledGeneration)
            emit m_view->contentChanged();
    }
    Q_INVOKABLE void objectCount(int count) { m_view->onObjectCount(count); }
    // An original's picture came or went: the size counts it.
    Q_INVOKABLE void picturesChanged() { emit m_view->objectSizesChanged(); }
    // The text is an argument and not the format, so percent signs in it print as they are, and
    // the cut at 200 characters keeps one report from filling the log.
    Q_INVOKABLE void log(const QString &text) { TBVLog("%s", qPrintable(text.left(200))); }

private:
    ComposeWebView *m_view;
};

ComposeWebView::ComposeWebView(QWidget *parent)
    : QWebEngineView(parent), m_page(new Page(this)), m_bridge(new Bridge(this))
{
    setPage(m_page);
    // Registered before any load, so the page's one channel client sees it.
    m_page->webChannel()->registerObject(QStringLiteral("tbvCompose"), m_bridge);
    QFile glue(QStringLiteral(":/compose/composeEditor.js"));
    glue.open(QIODevice::ReadOnly);
    // Added before the first load, because finishLoad calls the script's functions as soon as a
    // body has loaded.
    m_page->addIsolatedScript(QStringLiteral("tbvComposeEditor"), QString::fromUtf8(glue.readAll()));
    m_page->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    connect(m_page, &QWebEnginePage::loadFinished, this, &ComposeWebView::onLoadFinished);
    connect(m_page->pluginHost(), &web::PluginHost::attributeChanged, this, &ComposeWebView::onPluginAttributeChanged);
    setAcceptDrops(true);
    // There is no document yet, so these two calls set just the font settings and m_spellCheck and
    // queue no script; loadBody writes the spelling state into the body tag later.
    refreshWebViewPreferences();
    composePrefsChanged();
    // The panes store the value, then post; the open editors read it from there.
    QPointer<ComposeWebView> self(this);
    // The observers capture a guard and also test m_goingAway, which covers the time when the
    // destructor has begun but the guard still points at the view.
    for (const char *name : {kPrefsFontsColorsChangedMessageFont, kPrefsFontsColorsChangedMessageFontSize,
                             kPrefsFontsColorsChangedPlainTextFont, kPrefsFontsColorsChangedPlainTextFontSize,
                             kPrefsFontsColorsChangedColorQuotedText})
        m_preferenceObservers.emplace_back(QLatin1String(name), nullptr, [self](const Notification &) {
            if (self && !self->m_goingAway)
                self->refreshWebViewPreferences();
        });
    for (const char *name : {kPrefsComposeChangedContinuousSpellChecking, kPrefsComposeAddressOnSend,
                             kPrefsComposeAutoComplete})
        m_preferenceObservers.emplace_back(QLatin1String(name), nullptr, [self](const Notification &) {
            if (self && !self->m_goingAway)
                self->composePrefsChanged();
        });
}

ComposeWebView::~ComposeWebView()
{
    // The page answers the scripts still running while it is destroyed (with nothing): those
    // answers must not reach callers whose widgets are going away with this view.
    m_goingAway = true;
    // Workers share this flag, so a fetch still running can stop early, and an answer already on
    // its way to the main thread is dropped there.
    m_partFetchesCancelled->store(true);
    // The queued closures capture this view, so they go before its members do; their callbacks are
    // not called.
    m_pending.clear();
    if (!m_documentURL.isEmpty())
        web::forgetRenderedDocument(m_documentURL);
}

web::MessagePage *ComposeWebView::messagePage() const
{
    return m_page;
}

// --- Loading -----------------------------------------------------------------------------------

void ComposeWebView::loadBody(const ComposeBody &body)
{
    assertMainThread("the engine and its page live on the GUI thread");
    // Lowered before anything else, so that work asked for from here on waits for the new page and
    // the bridge drops late reports from the old one.
    m_ready = false;
    // Work still queued for the former body is discarded and not carried over, so callers waiting
    // on it get no answer.
    m_pending.clear();
    m_partFetchesCancelled->store(true);
    // A new flag, not the old one set back to false: workers of the former body still hold the old
    // one, and would count as wanted again.
    m_partFetchesCancelled = std::make_shared<std::atomic<bool>>(false);
    // The body is stored and the list emptied before sanitizing, because policy() reads the first
    // and isAllowedReference reads both. With the former values still there, the last message's
    // files would pass for this one.
    m_body = body;
    m_attachments.clear();
    m_settledGeneration = 0; // the new page counts from nothing
    const SanitizeResult clean = sanitizeComposeHTML(body.html, policy());
    // The references the sanitizer reports become the first attachments; registerAttachment leaves
    // out empty and repeated ones.
    for (const QString &reference : clean.references)
        registerAttachment(reference);
    // The user's style sheet (coloured quotations or plain ones), which the preferences may swap later.
    const QString document = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                            "<link id=\"x-tbv-style\" rel=\"stylesheet\" href=\"rsrc://")
                             + styleSheetName() + QStringLiteral(".css\"></head><body contenteditable=\"true\" spellcheck=\"")
                             + (m_spellCheck ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("\">")
                             + clean.html + QStringLiteral("</body></html>");
    if (!m_documentURL.isEmpty())
        web::forgetRenderedDocument(m_documentURL);
    m_documentURL = web::registerRenderedDocument(document, body.partsAccount);
    web::PageOptions options;
    options.compose = true;
    // Junk overrules the permission: remoteContentAllowed true with junk true still gives false.
    // policy() applies the same rule to what is inserted later, and the two must agree.
    options.remoteContentAllowed = body.remoteContentAllowed && !body.junk;
    options.junk = body.junk;
    m_page->showMessage(m_documentURL, options);
    if (body.partsMessage != 0)
        m_page->setPartsOf(body.partsAccount, body.partsMessage);
}

void ComposeWebView::onLoadFinished(bool ok)
{
    // A loadFinished that comes before any body is registered, or after the body is ready, must
    // not run the finishing steps: they would set the signature and move the cursor in a text
    // already being edited.
    if (m_ready || m_documentURL.isEmpty())
        return;
    // An incomplete load is logged and finished all the same. Stopping here would leave m_ready
    // false, and the queued work would wait for ever.
    if (!ok)
        TBVLog("The compose body did not load completely");
    watchFocusProxy();
    finishLoad();
}

void ComposeWebView::finishLoad()
{
    // The last step of both paths below, reached after the settling script has answered. Until
    // then m_ready is false, so the bridge drops edit reports the load itself caused.
    const auto ready = [this] {
        m_ready = true;
        // The queue is moved out before it runs, because a piece of work may call whenReady or
        // loadBody and change m_pending during the loop. m_ready is already true, so a whenReady
        // made from inside runs at once.
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto &work : pending)
            work();
        emit bodyReady();
        fetchUnsizedParts();
    };
    // Here the signature and the tagging of quotation headers are skipped, so the loaded text
    // stays as it came. The cursor, the object count and the settling are still needed.
    if (m_leaveTextUnchanged) {
        moveCursorNow();
        run(call("objectCount"), [this, ready](const QVariant &count) {
            onObjectCount(count.toInt());
            run(settleCall(), [ready](const QVariant &) { ready(); });
        });
        return;
    }
    setSignatureNow(m_body.signatureHTML, true);
    const bool tagQuotes = TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled"));
    // Kept as a function because it either runs at once or has to wait for the tagging script's
    // answer.
    const auto settle = [this, ready] {
        moveCursorNow();
        run(call("objectCount"), [this, ready](const QVariant &count) {
            onObjectCount(count.toInt());
            // What the load put in is not the user's change.
            run(settleCall(), [ready](const QVariant &) { ready(); });
        });
    };
    // Tagging changes the document and answers later. Settling before that answer would let the
    // tags count as the user's change.
    if (tagQuotes) {
        // This callback does not pass through run(), so it needs a guard of its own against a view
        // that has gone meanwhile.
        QPointer<QObject> guard(this);
        web::DOMUtils::tagBlockquoteHeaders(m_page, [guard, settle] {
            if (living(guard))
                settle();
        });
    } else {
        settle();
    }
}

void ComposeWebView::whenReady(std::function<void()> work)
{
    // Once the page is ready the work runs before this returns; before that it is queued, and the
    // queue runs in the order it was filled. Callers must cope with both.
    if (m_ready)
        work();
    else
        m_pending.push_back(std::move(work));
}

// Does not wait for readiness, as finishLoad depends on it while m_ready is still false. Other
// callers normally wrap it in whenReady.
void ComposeWebView::run(const QString &script, std::function<void(const QVariant &)> done)
{
    QPointer<QObject> guard(this);
    m_page->runIsolated(script, [guard, done](const QVariant &value) {
        ComposeWebView *self = living(guard);
        // An answer that arrives once destruction has begun is dropped, so done may use the view
        // it captured without checking again.
        if (self && !self->m_goingAway && done)
            done(value);
    });
}

void ComposeWebView::runWhenReady(const QString &script, std::function<void(const QVariant &)> done)
{
    whenReady([this, script, done] { run(script, done); });
}

// --- Reading -----------------------------------------------------------------------------------

void ComposeWebView::getHTMLSourceCleanOfTBVTags(bool clean, std::function<void(const QString &)> done)
{
    // Waiting for readiness means the answer includes the signature and header tags that
    // finishLoad puts in, not a half-finished body.
    whenReady([this, clean, done] {
        run(call("html", {clean ? QStringLiteral("true") : QStringLiteral("false")}),
            [done](const QVariant &html) { done(html.toString()); });
    });
}

void ComposeWebView::getPlainTextMessage(std::function<void(const QString &)> done)
{
    whenReady([this, done] { run(call("text"), [done](const QVariant &text) { done(text.toString()); }); });
}

QStringList ComposeWebView::attachments() const
{
    // Nothing takes an entry out before the next loadBody, so an object cut from the text still
    // passes isAllowedReference when it is pasted back.
    return m_attachments;
}

QString ComposeWebView::settleCall()
{
    // The count rises when the call is built, not when it is answered, so reports stamped lower
    // that are already under way are dropped too. A call built here therefore has to be run.
    ++m_settledGeneration;
    return call("takeChanged", {QStringLiteral("true")});
}

void ComposeWebView::settleChanges(std::function<void(bool)> done)
{
    // settleCall is made inside the queued work on purpose. Asked for during a load, it finds the
    // count at 0 from loadBody and 1 from finishLoad, and takes 2; made any earlier, it would come
    // before the load's own settling.
    whenReady([this, done] { run(settleCall(), [done](const QVariant &changed) { done(changed.toBool()); }); });
}

void ComposeWebView::takeChangedSinceLastAutosave(std::function<void(bool)> done)
{
    // Without the argument and without raising m_settledGeneration, so edit reports already on
    // their way still reach contentChanged.
    whenReady([this, done] { run(call("takeChanged"), [done](const QVariant &changed) { done(changed.toBool()); }); });
}

// --- Changing the body ---------------------------------------------------------------------------

SanitizePolicy ComposeWebView::policy() const
{
    SanitizePolicy p;
    p.remotePictures = m_body.remoteContentAllowed && !m_body.junk;
    // The test reads the lists as they are at the moment of sanitizing. During loadBody
    // m_attachments is empty, so what passes is the body's own attached files and parts of its
    // original.
    p.isAllowedReference = [this](const QString &reference) { return isAllowedReference(reference); };
    return p;
}

QString ComposeWebView::sanitize(const QString &html)
{
    return sanitizeComposeHTML(html, policy()).html;
}

bool ComposeWebView::isAllowedReference(const QString &reference) const
{
    // A reference passes if it is already attached, came with the body, or is a part of the
    // original message. The comparison is exact, so a pasted path naming some other local file
    // gets false, and with partsMessage 0 there is no original to match.
    if (m_attachments.contains(reference) || m_body.attachedFiles.contains(reference))
        return true;
    return m_body.partsMessage != 0 && isPartOfMessage(reference, m_body.partsAccount, m_body.partsMessage);
}

void ComposeWebView::registerAttachment(const QString &reference)
{
    // The list keeps the order of first use and holds a reference once, however many objects in
    // the text show it.
    if (!reference.isEmpty() && !m_attachments.contains(reference))
        m_attachments << reference;
}

void ComposeWebView::insertHTML(const QString &html, unsigned where, const QString &elementID, unsigned before, unsigned after)
{
    if (where != InsertAtTop && where != InsertAtBottom) {
        TBVLog("*** bad cursor location");
        return;
    }
    // Cleaned at the time of the call, though the script may have to wait. loadBody empties the
    // queue, so markup cleaned under one body's policy does not reach the next.
    const QString clean = sanitize(html);
    whenReady([=, this] {
        run(call("insertHTML", {js(clean), QString::number(where), js(elementID), QString::number(before), QString::number(after)}));
    });
}

void ComposeWebView::replaceSelectionWithMarkupString(const QString &html)
{
    insertSanitized(html, nullptr);
}

void ComposeWebView::insertSanitized(const QString &html, const QPoint *at)
{
    const QString clean = sanitize(html);
    // Placing the caret and inserting go in one script, so nothing can move the caret in between.
    // The point is turned into text here because it belongs to the caller and may be gone when
    // queued work runs: (12, 30) gives caretAt(12,30); in front of the insertion.
    const QString caret = at ? call("caretAt", {QString::number(at->x()), QString::number(at->y())}) + u';' : QString();
    whenReady([=, this] { run(caret + call("insertAtSelection", {js(clean)})); });
}

void ComposeWebView::setSignature(const QString &signatureHTML, bool clearExistingSignature)
{
    const QString clean = sanitize(signatureHTML);
    whenReady([=, this] { setSignatureNow(clean, clearExistingSignature); });
}

// Runs without the ready check, because finishLoad needs it while m_ready is still false;
// moveCursorNow is split off for the same reason. Calls from outside go through setSignature,
// which waits.
void ComposeWebView::setSignatureNow(const QString &cleanHTML, bool clear)
{
    run(call("setSignature", {js(cleanHTML), clear ? QStringLiteral("true") : QStringLiteral("false"),
                              QString::number(cursorPlacement())}),
        [](const QVariant &found) {
            if (!found.toBool())
                TBVLog("*** Can't find signature: move cursor to top");
        });
}

void ComposeWebView::moveCursorToDefaultLocation()
{
    whenReady([this] { moveCursorNow(); });
}

void ComposeWebView::moveCursorNow()
{
    run(call("moveCursor", {QString::number(cursorPlacement())}), [](const QVariant &found) {
        if (!found.toBool())
            TBVLog("*** Can't find signature: move cursor to top");
    });
}

std::optional<QString> ComposeWebView::registeredMarkupForFile(const QString &path, bool wasDragged)
{
    const std::optional<QString> markup = objectMarkupForFile(path, wasDragged, m_imagesPreferredSize);
    // Registered before the caller sanitizes the markup, since sanitizing asks isAllowedReference
    // and a file not yet listed could be refused.
    if (markup)
        registerAttachment(QFileInfo(path).absoluteFilePath());
    return markup;
}

bool ComposeWebView::addMarkupStringForFile(const QString &path, bool wasDragged)
{
    const std::optional<QString> markup = registeredMarkupForFile(path, wasDragged);
    if (markup)
        replaceSelectionWithMarkupString(*markup);
    // True says that markup was made and handed on, not that the page already shows it.
    return markup.has_value();
}

void ComposeWebView::rememberCaret()
{
    // attachFiles inserts at the caret kept here, so this has to come before it.
    whenReady([this] { run(call("rememberCaret")); });
}

void ComposeWebView::insertFiles(const QStringList &paths, bool wasDragged, bool atRememberedCaret)
{
    // One script for them all: nothing (a window getting the keyboard back) moves the caret between two.
    QJsonArray markups;
    // A file that gives no markup is passed over and the others still go in. Each one is sanitized
    // by itself, so the script gets one entry for each object.
    for (const QString &path : paths)
        if (const std::optional<QString> markup = registeredMarkupForFile(path, wasDragged))
            markups.append(sanitize(*markup));
    if (markups.isEmpty())
        return;
    // Compact JSON is also a valid JavaScript array literal, so the list goes into the call as it
    // is, without js().
    const QString list = QString::fromUtf8(QJsonDocument(markups).toJson(QJsonDocument::Compact));
    const QString held = atRememberedCaret ? QStringLiteral("true") : QStringLiteral("false");
    whenReady([=, this] { run(call("insertObjects", {list, held})); });
}

void ComposeWebView::attachFiles(const QStringList &paths)
{
    insertFiles(paths, false, true);
}

void ComposeWebView::dropFiles(const QStringList &paths)
{
    // Inserts at the current caret and not the remembered one: handleDrag has just moved it to the
    // drop point.
    insertFiles(paths, true, false);
}

// --- Editing commands ------------------------------------------------------------------------------

void ComposeWebView::paste(bool plainText)
{
    pasteMimeData(QApplication::clipboard()->mimeData(QClipboard::Clipboard), plainText, nullptr);
}

void ComposeWebView::pasteSelectionAt(const QPoint &viewPoint)
{
    const QClipboard *clipboard = QApplication::clipboard();
    // Only some platforms, such as X11, have a mouse selection apart from the clipboard; elsewhere
    // a middle click pastes nothing.
    if (clipboard->supportsSelection())
        pasteMimeData(clipboard->mimeData(QClipboard::Selection), true, &viewPoint);
}

void ComposeWebView::pasteMimeData(const QMimeData *mime, bool plainText, const QPoint *at)
{
    if (!mime)
        return;
    // The order of the tests decides: data offering a picture, HTML and text goes in as the
    // picture, and HTML goes before text. With plainText the first two are passed over, and data
    // without text then does nothing.
    if (!plainText && mime->hasImage()) {
        insertPicture(qvariant_cast<QImage>(mime->imageData()));
        return;
    }
    if (!plainText && mime->hasHtml()) {
        insertSanitized(mime->html(), at);
        return;
    }
    if (mime->hasText()) {
        const QString caret = at ? call("caretAt", {QString::number(at->x()), QString::number(at->y())}) + u';' : QString();
        const QString text = mime->text();
        whenReady([=, this] { run(caret + call("insertText", {js(text)})); });
    }
}

void ComposeWebView::insertPicture(const QImage &image)
{
    // The picture becomes a file first, so that it is registered and sent like any other
    // attachment. An empty path means no file could be had, and the beep is all the user gets.
    const QString path = writePastedPicture(image);
    if (path.isEmpty()) {
        QApplication::beep();
        return;
    }
    addMarkupStringForFile(path, true);
}

void ComposeWebView::pasteAsQuotation()
{
    // The three steps share one piece of queued work. By the time it runs m_ready is true, so the
    // paste and the ending call go out at once and the scripts keep the order begin, insert, end.
    // With an empty clipboard begin and end still run as a pair.
    whenReady([this] {
        run(call("beginPasteAsQuotation"));
        paste(false);
        whenReady([this] { run(call("endPasteAsQuotation")); });
    });
}

bool ComposeWebView::isAllowedLinkURL(const QString &url)
{
    // Spaces around the address and capitals in the scheme do not matter. A bare host name has an
    // empty scheme and is refused, as are javascript: and file:.
    const QString scheme = QUrl(url.trimmed()).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
           || scheme == QLatin1String("ftp");
}

bool ComposeWebView::addHyperlink(const QString &url)
{
    if (!isAllowedLinkURL(url))
        return false;
    // The check trimmed a copy of its own, so the address is trimmed again before it goes into the
    // text.
    const QString link = url.trimmed();
    whenReady([=, this] { run(call("addLink", {js(link)})); });
    return true;
}

void ComposeWebView::applyFont(const QFont &font)
{
    const QString family = font.family();
    // QFont gives -1 as pixel size when the size was set in points. The rounded point size then
    // serves as the number, so 12.5 becomes 13.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF());
    whenReady([=, this] { run(call("applyFont", {js(family), QString::number(pixels)})); });
}

void ComposeWebView::applyTextColor(const QColor &color)
{
    // name() gives the #rrggbb form without alpha, so pure red becomes #ff0000 however transparent
    // it was.
    const QString name = color.name();
    whenReady([=, this] { run(call("applyColor", {js(name)})); });
}

// --- Pictures and size -------------------------------------------------------------------------------

void ComposeWebView::sizeOversizeImagesToSize(int sizeClass)
{
    // Remembered for files added later, whose markup is made with it; the loop below tells the
    // pictures already in the text.
    m_imagesPreferredSize = sizeClass;
    web::PluginHost *host = m_page->pluginHost();
    for (const QString &token : host->tokens())
        host->perform(token, QStringLiteral("preferredSize=%1").arg(sizeClass));
    emit imagesPreferredSizeChanged(sizeClass);
}

void ComposeWebView::computeObjectBytes(std::function<void(qint64)> done)
{
    // Sizes of the original's parts may still be on their way when this is asked.
    // objectSizesChanged says when to ask again.
    whenReady([this, done] {
        run(call("objectBytes"), [done](const QVariant &bytes) { done(bytes.toLongLong()); });
    });
}

void ComposeWebView::onObjectCount(int count)
{
    // The count comes from the bridge and from finishLoad alike, so the same number can arrive
    // twice; listeners hear of changes only.
    if (count == m_objectCount)
        return;
    m_objectCount = count;
    emit objectsChanged(count);
}

void ComposeWebView::fetchUnsizedParts()
{
    if (m_body.partsMessage == 0)
        return;
    run(call("partsWithoutSize"), [this](const QVariant &value) {
        for (const QString &src : value.toStringList()) {
            // The page gives src percent-encoded while the references are kept decoded, so it is
            // decoded for this test alone. The provider and setPartSize get it as the page wrote
            // it.
            if (!isAllowedReference(QUrl::fromPercentEncoding(src.toUtf8())))
                continue;
            // Through the message scheme's provider, as the attachment's own Open does: the cache
            // keeps the part, so the send that follows reads it from there.
            const std::shared_ptr<std::atomic<bool>> cancelled = m_partFetchesCancelled;
            // The worker takes the flag and the guard, not the view itself, which may be gone
            // before the part arrives. The guard is looked through on the main thread.
            QPointer<QObject> guard(this);
            web::runOnWebWorker([src, cancelled, guard] {
                const std::optional<web::ProviderAnswer> answer =
                    web::DataProvider::generateData(src, [cancelled] { return cancelled->load(); });
                // The part's size simply stays unknown; the message can still be written.
                if (!answer || answer->error != 0) {
                    TBVLog("compose: the part %s could not be had for its size", qPrintable(src.left(200)));
                    return;
                }
                // Just the length travels to the main thread, so the part's data is released with
                // the worker's answer.
                const qsizetype bytes = answer->data.size();
                runOnMainThread([src, bytes, cancelled, guard] {
                    ComposeWebView *self = living(guard);
                    // Tested again here, because another body may have been loaded between the
                    // fetch and this step, and the size would then belong to a page that is no
                    // longer shown.
                    if (!self || cancelled->load())
                        return;
                    self->run(call("setPartSize", {js(src), QString::number(bytes)}),
                              [self](const QVariant &) { emit self->objectSizesChanged(); });
                }, false);
            });
        }
    });
}

void ComposeWebView::onPluginAttributeChanged(const QString &, const QString &name, const QString &value)
{
    // The picture plug-in writes its scaled or turned copy into its own folder and points src at it.
    if (name.compare(QLatin1String("src"), Qt::CaseInsensitive) == 0)
        registerAttachment(QUrl::fromPercentEncoding(value.toUtf8()));
}

// --- Preferences ----------------------------------------------------------------------------------------

void ComposeWebView::refreshWebViewPreferences()
{
    QWebEngineSettings *s = m_page->settings();
    // Fractions are cut and 8 is the floor, the same as the minimum size set below: a stored 12.7
    // gives 12, and 0 or 5 gives 8.
    const auto size = [](const char *key) { return std::max(8, int(TBVPrefs::floatForKey(QLatin1String(key)))); };
    // An empty preference leaves the engine's own family in place.
    if (const QString font = TBVPrefs::stringForKey(QStringLiteral("MessageFont")); !font.isEmpty())
        s->setFontFamily(QWebEngineSettings::StandardFont, font);
    if (const QString font = TBVPrefs::stringForKey(QStringLiteral("PlainTextFont")); !font.isEmpty())
        s->setFontFamily(QWebEngineSettings::FixedFont, font);
    s->setFontSize(QWebEngineSettings::DefaultFontSize, size("MessageFontSize"));
    s->setFontSize(QWebEngineSettings::DefaultFixedFontSize, size("PlainTextFontSize"));
    s->setFontSize(QWebEngineSettings::MinimumFontSize, 8);
    if (m_documentURL.isEmpty())
        return; // the next body takes the sheet named then
    const QString sheet = styleSheetName();
    // The id is the one loadBody writes into the head. Changing the link restyles the quotations
    // without a reload, which would lose the text.
    whenReady([this, sheet] {
        run(QStringLiteral("(function () { var l = document.getElementById('x-tbv-style');"
                           " if (l) l.href = 'rsrc://%1.css'; return !!l; })()").arg(sheet));
    });
}

QString ComposeWebView::styleSheetName()
{
    return TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled")) ? QStringLiteral("messageComposeColor")
                                                                          : QStringLiteral("messageCompose");
}

void ComposeWebView::composePrefsChanged()
{
    // The Compose pane registers the setting as on: absent means on.
    const UserDefaults &defaults = UserDefaults::standard();
    const QString key = QStringLiteral("ContinuousSpellCheckingEnabled");
    const bool on = !defaults.contains(key) || defaults.boolValue(key);
    // Some notifications that lead here concern other settings, so an unchanged value sends no
    // script.
    if (on == m_spellCheck && !m_documentURL.isEmpty())
        return;
    m_spellCheck = on;
    if (m_documentURL.isEmpty())
        return;
    whenReady([this, on] {
        run(QStringLiteral("document.body.spellcheck = %1; true").arg(on ? QStringLiteral("true") : QStringLiteral("false")));
    });
}

// --- Drops, keys and the mouse ------------------------------------------------------------------------

bool ComposeWebView::event(QEvent *event)
{
    // The engine makes its focus proxy when it first shows a page (and again after a crash of its
    // renderer); drops and keys arrive there.
    if (!m_watchedProxy || m_watchedProxy != focusProxy())
        watchFocusProxy();
    return QWebEngineView::event(event);
}

void ComposeWebView::watchFocusProxy()
{
    QWidget *proxy = focusProxy();
    // The engine may not have made a proxy yet; a later event or the end of the load tries again.
    if (!proxy || proxy == m_watchedProxy)
        return;
    proxy->installEventFilter(this);
    proxy->setAcceptDrops(true);
    m_watchedProxy = proxy;
}

bool ComposeWebView::handleDrag(QEvent *event)
{
    // The cast holds because eventFilter sends only drag enter, drag move and drop events here,
    // and the first two derive from QDropEvent in Qt.
    auto *drag = static_cast<QDropEvent *>(event);
    const QMimeData *mime = drag->mimeData();
    const bool ours = mime && mime->hasFormat(web::PluginHost::dragTokenType());
    // Enter and move are accepted whatever they carry, since Qt delivers a drop only where the
    // drag was accepted. What can be used is decided at the drop itself.
    if (event->type() != QEvent::Drop) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    // A copy is reported even if the source offered a move, so the source does not remove its
    // original.
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    // The token counts only if this page's plug-in host knows it. An object dragged from another
    // window fails the test and is treated as ordinary data below.
    if (ours && m_page->pluginHost()->view(QString::fromUtf8(mime->data(web::PluginHost::dragTokenType())))) {
        TBVLog("composeWebView: drag occured within the same webview");
        return true;
    }
    const QPoint at = drag->position().toPoint();
    const QStringList files = localFiles(mime);
    if (!files.isEmpty()) {
        run(call("caretAt", {QString::number(at.x()), QString::number(at.y())}));
        dropFiles(files);
    } else if (mime) {
        pasteMimeData(mime, false, &at);
    }
    return true;
}

bool ComposeWebView::canPerformEditAction(const QString &action) const
{
    if (action == QLatin1String("copy:") || action == QLatin1String("cut:"))
        return page()->hasSelection();
    if (action == QLatin1String("undo:"))
        return page()->action(QWebEnginePage::Undo)->isEnabled();
    // Paste and Select All are offered at all times, since pasting from an empty clipboard does
    // nothing; names not listed here give false.
    return action == QLatin1String("paste:") || action == QLatin1String("selectAll:");
}

void ComposeWebView::performEditAction(const QString &action)
{
    // Paste takes the view's own way through the sanitizer; the other commands are the engine's.
    if (action == QLatin1String("paste:"))
        paste(false);
    else if (action == QLatin1String("undo:"))
        triggerPageAction(QWebEnginePage::Undo);
    else if (action == QLatin1String("cut:"))
        triggerPageAction(QWebEnginePage::Cut);
    else if (action == QLatin1String("copy:"))
        triggerPageAction(QWebEnginePage::Copy);
    else if (action == QLatin1String("selectAll:"))
        triggerPageAction(QWebEnginePage::SelectAll);
}

bool ComposeWebView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // Every drop is ours: the engine would load a dropped URL or keep a file: picture.
        return handleDrag(event);
    case QEvent::ShortcutOverride: {
        // The window's own keys (Attach's Ctrl+Shift+A, which the engine reads as Deselect) act
        // while the editor has the keyboard: the engine does not take them over.
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        // Only enabled actions added to the window itself count. The key of a disabled one stays
        // with the editor.
        for (QAction *action : window()->actions()) {
            if (action->isEnabled() && action->shortcuts().contains(pressed)) {
                // Qt sends this event ahead of the key press. Left unaccepted, the key goes to the
                // window's shortcuts; returning true keeps the engine from accepting it.
                event->ignore();
                return true;
            }
        }
        break;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste)) {
            paste(false);
            return true;
        }
        // The modifiers must match exactly, so the same key with Alt held as well goes on to the
        // engine.
        if (key->key() == Qt::Key_V && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            paste(true);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::MiddleButton)
            break;
        // The engine's own selection paste takes HTML unchecked: ours pastes the text.
        if (event->type() == QEvent::MouseButtonRelease)
            pasteSelectionAt(mouse->position().toPoint());
        // Press and release are both kept from the engine, while the paste is done on the release
        // alone, so one click pastes once.
        return true;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

// The menu belongs to the given parent, and whoever opens it sees to its deletion, as
// contextMenuEvent does.
QMenu *ComposeWebView::createEditingMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // Spelling first, as the engine found it under the pointer.
    if (const QWebEngineContextMenuRequest *request = lastContextMenuRequest();
        request && request->isContentEditable() && !request->misspelledWord().isEmpty()) {
        // A misspelled word without suggestions still gets a disabled line, so the user sees that
        // the word was looked up.
        const QStringList suggestions = request->spellCheckerSuggestions();
        if (suggestions.isEmpty())
            menu->addAction(L("composeNoGuesses", "No Guesses Found"))->setEnabled(false);
        // Each item carries its own copy of the word, as the request may have been replaced by the
        // time one is chosen.
        for (const QString &word : suggestions)
            connect(menu->addAction(word), &QAction::triggered, this, [this, word] { m_page->replaceMisspelledWord(word); });
        menu->addSeparator();
    }
    // NoWebAction stands for a separator in this table.
    const std::pair<QWebEnginePage::WebAction, QString> items[] = {
        {QWebEnginePage::Undo, L("composeMenuUndo", "Undo")},
        {QWebEnginePage::Redo, L("composeMenuRedo", "Redo")},
        {QWebEnginePage::NoWebAction, {}},
        {QWebEnginePage::Cut, L("composeMenuCut", "Cut")},
        {QWebEnginePage::Copy, L("composeMenuCopy", "Copy")},
        {QWebEnginePage::Paste, L("composeMenuPaste", "Paste")},
        {QWebEnginePage::PasteAndMatchStyle, L("composeMenuPasteAndMatchStyle", "Paste and Match Style")},
        {QWebEnginePage::NoWebAction, {}},
        {QWebEnginePage::SelectAll, L("composeMenuSelectAll", "Select All")},
    };
    for (const auto &entry : items) {
        const QWebEnginePage::WebAction action = entry.first;
        if (action == QWebEnginePage::NoWebAction) {
            menu->addSeparator();
            continue;
        }
        QAction *item = menu->addAction(entry.second);
        // The page's action knows whether it applies (a selection to cut, something to undo).
        item->setEnabled(m_page->action(action)->isEnabled());
        // Goes through the page's triggerAction, so Paste from the menu ends in the view's own
        // paste and not the engine's.
        connect(item, &QAction::triggered, this, [this, action] { m_page->triggerAction(action, false); });
    }
    return menu;
}

void ComposeWebView::contextMenuEvent(QContextMenuEvent *event)
{
    // Editing commands only: the engine's own menu offers Back, Reload, Save Page and View Source,
    // and Reload throws away the message being written.
    QMenu *menu = createEditingMenu(this);
    // popup() returns at once, so the menu has to outlive this call and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

} // namespace tbv::compose

#include "ComposeWebView.moc"
