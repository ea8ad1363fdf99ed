/*
 * Turns a chosen message into loads of one web view, and the end of each load into link tagging,
 * the read timer and signals. Every request passes through displayMessage, displayMessageSource or
 * blankMessagePane, which set the shared state (message, source and template flags, remote image
 * wish) before loadURL or showInTemplate reads it. The view calls back through the load delegate
 * methods, and didLoadWebView decides whether the work is finished or a template merge is still
 * due. The view may not exist yet: get() and the arrow operator make it, made() only looks. A
 * serial number discards message rows that arrive after a newer request.
 */
#include "views/message/MessagePaneManager.h"

#include "core/ModelNotifications.h"
#include "platform/MemoryTrim.h"
#include "views/message/MessageHeadersView.h"
#include "views/message/MessageScrollView.h"
#include "views/message/ShownReporter.h"
#include "views/message/TemplateManager.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/MessageRepresentation.h"
#include "core/PreferenceNotifications.h"
#include "core/SessionCommands.h"
#include "core/TBVPrefs.h"
#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/AlphaProgressView.h"
#include "web/DOMUtils.h"
#include "web/MessageProtocol.h"
#include "web/ResourceProtocol.h"
#include "web/WebSchemes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <utility>

namespace tbv::views {

namespace {
// Compared with the message's size() in didLoadWebView, for the source display only: at 262144 the
// links are still tagged, at 262145 they are not. A rendered message is tagged at any size.
constexpr qint64 kSourceLinkLimit = 262144;
// Becomes the repType value that loadURL adds to the message URL for the source display.
constexpr int kRepFullMessage = 4;

// The headers the cache already holds go to the message, so that what depends on them (its template,
// the late header lines) never waits for a session: local folders have none that fetches headers.
void supplyCachedHeaders(const TBVMessagePtr &message)
{
    // Nothing to do when the headers are on their way or already there.
    if (message->fetchingHeaders() || message->extractHeaders())
        return;
    const std::optional<TBVMessage::Place> place = message->place();
    if (!place)
        return;
    std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
        message->uid(), place->mailboxURL, message->fileName());
    if (!cache || cache->fetchMessageForRepresentationType(RepHeaders, 0, QString(), nullptr) != 0)
        return;
    const MimeEnvelope *envelope = cache->envelope();
    if (!envelope)
        return;
    // The cached headers are packed as the result of a fetch command, so the message takes them
    // through headersReady like an answer to that command.
    SessionCommandResult result;
    result.command = QString(kCommandFetchMessage);
    result.response.insert(QString(kKeyHeaders), MessageCache::headerDictionary(*envelope));
    message->headersReady(result);
}

// Makes a quoted JavaScript string literal. The text is serialised inside a one-element array and
// the two brackets are cut off: a"b becomes ["a\"b"] and then "a\"b", so quotes and line breaks in
// the text cannot end the literal early.
QString jsonString(const QString &s)
{
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
} // namespace

// With ViewCreation::Now the message view is itself m_widget; otherwise m_widget is an empty box
// whose layout takes the view later. The observers are registered in both cases, and their
// handlers have to cope with a view that is not made or a pane without a message.
MessagePaneManager::MessagePaneManager(QWidget *parentWidget, QObject *parent, ViewCreation creation) : QObject(parent)
{
    m_markMessageAsReadTimer.setSingleShot(true);
    connect(&m_markMessageAsReadTimer, &QTimer::timeout, this, &MessagePaneManager::markMessageAsRead);
    if (creation == ViewCreation::Now) {
        m_widget = makeMessageView(parentWidget);
    } else {
        // Blank, as the view's first page is, until the view is made in it.
        m_widget = new QWidget(parentWidget);
        m_widget->setAutoFillBackground(true);
        m_widget->setBackgroundRole(QPalette::Base);
        auto *layout = new QVBoxLayout(m_widget);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    QPointer<MessagePaneManager> self(this);
    for (const char *name : {kPrefsFontsColorsChangedMessageFont, kPrefsFontsColorsChangedMessageFontSize,
                             kPrefsFontsColorsChangedPlainTextFont, kPrefsFontsColorsChangedPlainTextFontSize,
                             kPrefsFontsColorsChangedFixedWidthForPlainText,
                             kPrefsFontsColorsChangedColorQuotedText, kPrefsViewingDisplayRemoteImagesInHTML})
        m_observers.emplace_back(QLatin1String(name), nullptr, [self](const Notification &n) {
            if (self)
                self->refreshWebViewPreferences(n.name);
        });
    // Both names share one handler, which reloads the message at once for the header style but
    // first looks for the shown message in the list for a junk change.
    for (const char *name : {kPrefsChangedShowHeadersInModernStyle, kModelManagerDidChangeMessagesJunkStatus})
        m_observers.emplace_back(QLatin1String(name), nullptr, [self](const Notification &n) {
            if (self)
                self->currentMessageStatusHasChanged(n.name, n.userInfo);
        });
}

// The observers go first, so that no notification reaches a half-destroyed pane. The view belongs
// to its parent widget and can outlive this object, so it must drop its delegate pointer; made()
// is used so that closing an unused pane does not create a view.
MessagePaneManager::~MessagePaneManager()
{
    m_observers.clear();
    m_markMessageAsReadTimer.stop();
    if (MessageView *view = m_messageView.made())
        view->setLoadDelegate(nullptr);
}

// Returns null only once the view has been destroyed, since m_gone then forbids a second one.
// Callers that may run while the window is being torn down therefore test the result.
MessageView *MessagePaneManager::ViewHolder::get() const
{
    if (!m_view && !m_gone)
        m_owner->makeMessageView(m_owner->m_widget);
    return m_view;
}

// In `parent`: the pane's parent widget, or the box that stood in for the view.
MessageView *MessagePaneManager::makeMessageView(QWidget *parent)
{
    auto *view = new MessageView(parent);
    // Set before anything else uses the view: refreshWebViewPreferences below returns early while
    // made() is null, and a call to get() from here on would otherwise start making a second view.
    m_messageView.m_view = view;
    view->setLoadDelegate(this);
    connect(view, &MessageView::notJunkClicked, this, &MessagePaneManager::notJunkCommand);
    connect(view, &MessageView::loadRemoteImagesClicked, this, &MessagePaneManager::loadRemoteImagesCommand);
    connect(view, &QObject::destroyed, this, [this] {
        m_messageView.m_view = nullptr;
        m_messageView.m_gone = true;
    });
    // False when called from the constructor with ViewCreation::Now, as m_widget is still null
    // then; the test of parent keeps two null pointers from counting as a match.
    if (parent && parent == m_widget) {
        m_widget->layout()->addWidget(view);
        view->show(); // at once, not on the layout's later turn
    }
    refreshWebViewPreferences();
    if (m_sibling)
        view->scrollView()->setSiblingView(m_sibling);
    // The exchange empties the pending defaults, so they are applied once and defaultsDictionary
    // asks the view from now on.
    if (!m_pendingViewDefaults.isEmpty())
        view->restoreWithDefaults(std::exchange(m_pendingViewDefaults, {}));
    // Emitted last, so that receivers find the view with its preferences, sibling and restored
    // defaults in place. With ViewCreation::Now this happens inside the constructor, before a
    // caller could connect; whenViewMade covers that case by looking for a made view first.
    emit messageViewMade(view);
    return view;
}

MessageHeadersView *MessagePaneManager::headersView() const
{
    return m_messageView->headersView();
}

// Does not make the view: asking for the focus widget early gives null.
QWidget *MessagePaneManager::focusWidget() const
{
    MessageView *view = m_messageView.made();
    return view ? view->webView() : nullptr;
}

void MessagePaneManager::whenViewMade(std::function<void(QWidget *focus)> made)
{
    if (MessageView *view = m_messageView.made()) {
        made(view->webView());
        return;
    }
    // The connection stays, but the view is made at most once, so the callback runs at most once.
    // If the view was already destroyed it never runs.
    connect(this, &MessagePaneManager::messageViewMade, this, [made = std::move(made)](MessageView *view) { made(view->webView()); });
}

void MessagePaneManager::showSearch(const QString &text, bool inContent)
{
    MessageView *view = m_messageView.get();
    if (!view)
        return;
    // A content search clears the header highlighting and opens the find view; with empty text it
    // only clears the headers. A header search leaves the find view as it is.
    if (inContent) {
        view->headersView()->setSearchString(QString());
        if (!text.isEmpty())
            view->openFindViewWithSearchString(text);
    } else {
        view->headersView()->setSearchString(text);
    }
}

void MessagePaneManager::selectionHTML(std::function<void(const QString &)> done)
{
    MessageView *view = m_messageView.get();
    // With the find highlighting on, a selection is the find's, not the user's quote.
    if (!view || view->isHighlighted()) {
        done(QString());
        return;
    }
    web::DOMUtils::getSelection(view->page(), true, std::move(done));
}

// Returns false without calling done when the pane does not show a source, so the caller has to
// get the text another way. On true the text arrives later, because the page delivers its plain
// text asynchronously.
bool MessagePaneManager::displayedSource(std::function<void(const QString &)> done)
{
    MessageView *view = m_messageView.get();
    if (!isDisplayedAsSource() || !view)
        return false;
    view->page()->toPlainText(std::move(done));
    return true;
}

void MessagePaneManager::refreshWebViewPreferences(const QString &notification)
{
    // A view made later reads the preferences then.
    if (!m_messageView.made())
        return;
    // All preferences are read again whichever one changed; the notification's name matters only
    // at the end, where two of them also reload the message.
    QWebEngineSettings *s = m_messageView->page()->settings();
    const QString messageFont = TBVPrefs::stringForKey(QStringLiteral("MessageFont"));
    const QString plainFont = TBVPrefs::stringForKey(QStringLiteral("PlainTextFont"));
    // An empty font name or a size of zero or less leaves the page's present setting alone.
    if (!messageFont.isEmpty())
        s->setFontFamily(QWebEngineSettings::StandardFont, messageFont);
    if (!plainFont.isEmpty())
        s->setFontFamily(QWebEngineSettings::FixedFont, plainFont);
    if (const int size = int(TBVPrefs::floatForKey(QStringLiteral("MessageFontSize"))); size > 0)
        s->setFontSize(QWebEngineSettings::DefaultFontSize, size);
    if (const int size = int(TBVPrefs::floatForKey(QStringLiteral("PlainTextFontSize"))); size > 0)
        s->setFontSize(QWebEngineSettings::DefaultFixedFontSize, size);
    s->setFontSize(QWebEngineSettings::MinimumFontSize, 8);

    // The display style sheet goes into each document from our own world.
    const bool color = TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled"));
    // The colour sheet only adds to the display sheet.
    const QString sheet = QStringLiteral("messageDisplay");
    QString path;
    QByteArray css = web::ResourceProtocol::resourceData(sheet, QStringLiteral("css"), &path);
    // Added only when the base sheet was found, so that a missing base sheet leaves css empty and
    // is logged below.
    if (color && !css.isEmpty())
        css += web::ResourceProtocol::resourceData(sheet + QStringLiteral("Color"), QStringLiteral("css"));
    QWebEngineScriptCollection &scripts = m_messageView->page()->scripts();
    // Script names need not be unique in the collection, so without this removal each preference
    // change would add one more style element to every later document.
    for (const QWebEngineScript &old : scripts.find(QStringLiteral("tbvUserStyle")))
        scripts.remove(old);
    if (css.isEmpty()) {
        TBVLog("CSS file %s is missing.", qPrintable(sheet));
    } else {
        QWebEngineScript script;
        script.setName(QStringLiteral("tbvUserStyle"));
        // A world apart from the page's own scripts, run once the document's elements exist so
        // that there is a head or root element to append the style to.
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setInjectionPoint(QWebEngineScript::DocumentReady);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QStringLiteral("(function(){var s=document.createElement('style');s.id='tbv-user-style';"
                                            "s.textContent=%1;(document.head||document.documentElement).appendChild(s);})();")
                                 .arg(jsonString(QString::fromUtf8(css))));
        scripts.insert(script);
    }
    if (notification == QLatin1String(kPrefsFontsColorsChangedFixedWidthForPlainText)
        || notification == QLatin1String(kPrefsViewingDisplayRemoteImagesInHTML)) {
        // Set here because displayMessage keeps the present wish when the same message is shown
        // again, so a plain reload would miss the changed preference.
        m_messageView->setWantRemoteImages(UserDefaults::standard().boolValue(QStringLiteral("DisplayRemoteImagesInHTMLEnabled")));
        reloadCurrentMessage();
    }
}

void MessagePaneManager::currentMessageStatusHasChanged(const QString &notification, const QVariantMap &userInfo)
{
    if (!m_message)
        return;
    if (notification == QLatin1String(kModelManagerDidChangeMessagesJunkStatus)) {
        bool ours = false;
        // Messages are matched by uid, not by pointer, as the list may hold other objects for the
        // same row. With uids 7 and 9 in the list, a pane showing 9 reloads and one showing 8 does
        // nothing. Nodes that are not messages give a null cast and are passed over.
        for (const QVariant &v : userInfo.value(QString::fromLatin1(kJunkStatusMessagesKey)).toList()) {
            const auto message = std::dynamic_pointer_cast<TBVMessage>(v.value<NodePtr>());
            if (message && message->uid() == m_message->uid())
                ours = true;
        }
        if (!ours)
            return;
    }
    reloadCurrentMessage();
}

TBVMessagePtr MessagePaneManager::messageForUID(qint64 uid)
{
    return ModelManager::messageForRowID(uid);
}

void MessagePaneManager::displayMessageWithUID(qint64 uid)
{
    // Each request takes a new number, and the row is shown only if the number is still current.
    // If message 10 is asked for as serial 1 and message 11 as serial 2, a late row for 10 finds 1
    // against 2 and is dropped. Displaying or blanking in the meantime has the same effect.
    const quint64 serial = ++m_shownSerial;
    ModelManager::messageForRowID(uid, this, [this, serial](const TBVMessagePtr &message) {
        if (serial == m_shownSerial)
            displayMessage(message);
    });
}

// A null message gives an empty URL, which loadURL treats as a request to blank the pane. A
// message without a place falls back on its own url().
QString MessagePaneManager::messageURL(const TBVMessagePtr &message)
{
    if (!message)
        return QString();
    const std::optional<TBVMessage::Place> place = message->place();
    if (!place)
        return message->url();
    return web::MessageProtocol::messageURL(place->account, message->uid(), message->storedRemoteID());
}

web::PageOptions MessagePaneManager::pageOptions() const
{
    web::PageOptions options;
    options.junk = m_message && m_message->junk();
    // All three must hold: the wish for remote images, the rendered display and a message that is
    // not junk. A junk message stays without remote content even when the preference asks for it.
    options.remoteContentAllowed = m_messageView->wantRemoteImages() && !m_displayAsSource && !options.junk;
    return options;
}

void MessagePaneManager::displayMessage(const TBVMessagePtr &message)
{
    ++m_shownSerial;
    // Coming from the source display the pane is blanked first. That also clears m_message, so the
    // test below sees a different message and reads the remote image preference again, which the
    // source display had switched off.
    if (isDisplayedAsSource())
        blankMessagePane();
    m_displayAsSource = false;
    m_hasTemplate = false;
    m_hiddenWebView.reset();
    // The same message keeps its remote image wish. loadRemoteImagesCommand depends on this: it
    // sets the wish and reloads, and resetting it here would undo the user's click.
    const bool same = message && m_message && message->uid() == m_message->uid();
    if (!same)
        m_messageView->setWantRemoteImages(UserDefaults::standard().boolValue(QStringLiteral("DisplayRemoteImagesInHTMLEnabled")));
    m_message = message;
    m_messageView->showRemoteImagesView(false);
    m_messageView->showJunkView(message && message->junk());
    // Junk is never shown in a template. For other mail the cached headers are supplied first, so
    // that the template name can often be read at once.
    if (message && !message->junk()) {
        supplyCachedHeaders(message);
        QPointer<MessagePaneManager> self(this);
        const std::optional<QVariantMap> headers = message->extractHeadersWithNotification(this, "checkForTemplate", [self] {
            if (self)
                self->checkForTemplate();
        });
        // Without headers the name is empty and the message loads plainly; checkForTemplate looks
        // again when they arrive. An unknown template makes showInTemplate return false, and the
        // plain load follows as well.
        const QString name = headers ? headers->value(QStringLiteral("X-MAIL-TEMPLATE")).toString().trimmed() : QString();
        if (!name.isEmpty() && showInTemplate(name))
            return;
    }
    loadURL(messageURL(message));
}

// Runs when headers come after the message was displayed. The reload goes through displayMessage,
// which can now read the template name; a message already in a template is left alone.
void MessagePaneManager::checkForTemplate()
{
    if (!m_message || m_hasTemplate || m_message->junk())
        return;
    const std::optional<QString> name = m_message->extractOneHeader(QStringLiteral("X-MAIL-TEMPLATE"));
    if (name && !name->trimmed().isEmpty())
        reloadCurrentMessage();
}

// Uses the same URL as the rendered display; m_displayAsSource makes loadURL ask for the raw form.
// It has to be set before loadURL, which also leaves the headers blank because of it.
void MessagePaneManager::displayMessageSource(const TBVMessagePtr &message)
{
    ++m_shownSerial;
    m_message = message;
    m_displayAsSource = true;
    m_hasTemplate = false;
    m_hiddenWebView.reset();
    m_messageView->setWantRemoteImages(false);
    m_messageView->showRemoteImagesView(false);
    m_messageView->showJunkView(message && message->junk());
    loadURL(messageURL(message));
}

void MessagePaneManager::reloadCurrentMessage()
{
    if (!m_message)
        return;
    if (m_displayAsSource)
        displayMessageSource(m_message);
    else
        displayMessage(m_message);
}

void MessagePaneManager::toggleViewSource()
{
    if (!m_message)
        return;
    if (m_displayAsSource) {
        // A copy, because blankMessagePane resets m_message and displayMessage takes its argument
        // by reference: passing m_message itself would display nothing.
        const TBVMessagePtr message = m_message;
        blankMessagePane();
        displayMessage(message);
    } else {
        displayMessageSource(m_message);
    }
}

// Also cancels a row still awaited by displayMessageWithUID, through the serial. When no view is
// made only the state is cleared, so that blanking an unused pane does not start the web engine.
void MessagePaneManager::blankMessagePane()
{
    ++m_shownSerial;
    if (!m_messageView.made()) { // nothing shown yet
        m_message.reset();
        m_displayAsSource = false;
        m_hasTemplate = false;
        return;
    }
    m_messageView->setWantRemoteImages(false);
    m_messageView->showRemoteImagesView(false);
    m_messageView->showJunkView(false);
    // Cleared before loadURL, so that the load of the blank page ends in didLoadWebView without a
    // message: no read timer and no messageLoaded.
    m_message.reset();
    m_displayAsSource = false;
    m_hasTemplate = false;
    m_hiddenWebView.reset();
    loadURL(QString());
}

void MessagePaneManager::loadURL(const QString &url)
{
    // The timer marks whatever m_message is when it fires, so one left running from the previous
    // message would mark the new one read too soon.
    m_markMessageAsReadTimer.stop();
    if (url.isEmpty() || !m_message) {
        headersView()->blankHeaders();
        m_messageView->loadURL(QString(), nullptr);
        m_messageView->adjustLayout();
        return;
    }
    // Junk loads no pictures at all.
    m_messageView->page()->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, !m_message->junk());
    QString target = url;
    if (m_displayAsSource) {
        headersView()->blankHeaders();
        // For a URL U the page is asked for U&type=text/html&repType=4.
        target = QStringLiteral("%1&type=text/html&repType=%2").arg(url).arg(kRepFullMessage);
    } else {
        headersView()->displayHeaders(m_message);
    }
    m_messageView->adjustLayout();
    m_messageView->loadURL(target, m_message, pageOptions());
}

// ---------------------------------------------------------------- templates

QString MessagePaneManager::templatesFolder()
{
    return TemplateManager::templatesFolder();
}

void MessagePaneManager::setTemplatesFolder(const QString &folder)
{
    TemplateManager::setTemplatesFolder(folder);
}

// Shows m_message, which must be set, inside the named template. Returns false before changing any
// state when there is no such template, so the caller can load the message plainly. Otherwise two
// loads start, the template in the visible page and the message in a hidden one, and
// didLoadWebView joins them.
bool MessagePaneManager::showInTemplate(const QString &name)
{
    const std::optional<QString> document = TemplateManager::templateDocument(name);
    if (!document)
        return false;
    m_hasTemplate = true;
    // Both flags are raised before either load starts; each finished load lowers its own, and the
    // merge waits for both.
    m_loadingTemplate = true;
    m_loadingHiddenWebView = true;
    m_templateName = name;
    m_markMessageAsReadTimer.stop();
    headersView()->displayHeaders(m_message);
    m_messageView->adjustLayout();
    const std::optional<TBVMessage::Place> place = m_message->place();
    const qint64 account = place ? place->account : 0;
    const QString renderedURL = web::registerRenderedDocument(*document, account);
    m_messageView->loadURL(renderedURL, m_message, web::PageOptions{});
    m_messageView->page()->setPartsOf(account, m_message->uid());
    // The message's own document, loaded beside under the same policy, never shown.
    auto hidden = std::make_unique<web::MessagePage>();
    web::MessagePage *page = hidden.get();
    // Connected before the page starts loading. The pointer test ignores a hidden page that has
    // since been replaced, and the success value is ignored, so a failed hidden load still lets
    // the merge go on.
    connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool) {
        if (m_hiddenWebView.get() == page)
            didLoadWebView(true);
    });
    m_hiddenWebView = std::move(hidden);
    page->showMessage(messageURL(m_message), web::PageOptions{});
    QTimer::singleShot(60000, page, [renderedURL] { web::forgetRenderedDocument(renderedURL); });
    return true;
}

void MessagePaneManager::didLoadTemplateAndMessage()
{
    m_loadingTemplate = m_loadingHiddenWebView = false;
    // The cast holds because only showInTemplate fills m_hiddenWebView, always with a MessagePage.
    auto *hidden = static_cast<web::MessagePage *>(m_hiddenWebView.get());
    if (!hidden || !m_message)
        return;
    const QString subject = m_message->subject();
    const QString date = QLocale().toString(m_message->dateReceived().toLocalTime().date(), QLocale::LongFormat) + QLatin1Char(' ')
                         + QLocale().toString(m_message->dateReceived().toLocalTime().time(), QLocale::ShortFormat);
    QPointer<MessagePaneManager> self(this);
    // Collects from the hidden page every element with both an id and a mailcontent attribute, as
    // triples of id, kind and inner markup. The answer comes asynchronously, so the pane and its
    // message are checked again before it is used.
    hidden->runIsolated(QStringLiteral(
                            "(function(){var out=[];var all=document.querySelectorAll('[id][mailcontent]');"
                            "for(var i=0;i<all.length;i++){var e=all[i];if(!e.id)continue;"
                            "out.push([e.id,e.getAttribute('mailcontent'),e.innerHTML]);}return out;})()"),
                        [self, subject, date](const QVariant &value) {
                            if (!self || !self->m_message)
                                return;
                            QJsonArray regions;
                            for (const QVariant &v : value.toList()) {
                                const QVariantList item = v.toList();
                                if (item.size() != 3)
                                    continue;
                                const QString kind = item[1].toString();
                                if (kind != QLatin1String("body") && kind != QLatin1String("date") && kind != QLatin1String("subject")) {
                                    TBVLog("didLoadTemplateAndMessage: unsupported MAILCONTENT=%s in received mail", qPrintable(kind));
                                    continue;
                                }
                                // The kind has served its purpose as a filter; the receiving
                                // script needs only the id and the markup, as it finds the target
                                // by id.
                                regions.append(QJsonArray{item[0].toString(), item[2].toString()});
                            }
                            // The array is [subject, date, regions] and is placed in the script as
                            // its argument d. A region "main" arrives as d[2][0] = ["main",
                            // "<p>Hi</p>"] and replaces the content of the template's element with
                            // the id main; ids without a counterpart are returned as missing.
                            const QString data = QString::fromUtf8(QJsonDocument(QJsonArray{subject, date, regions}).toJson(QJsonDocument::Compact));
                            // Subject and date as text; the regions' markup is the message's own,
                            // already under the page's policy.
                            self->m_messageView->page()->runIsolated(
                                QStringLiteral("(function(d){var s=document.getElementById('mailSubject');if(s)s.textContent=d[0];"
                                               "var t=document.getElementById('mailDate');if(t)t.textContent=d[1];var missing=[];"
                                               "d[2].forEach(function(r){var e=document.getElementById(r[0]);"
                                               "if(e)e.innerHTML=r[1];else missing.push(r[0]);});return missing;})(%1)")
                                    .arg(data),
                                [self](const QVariant &missing) {
                                    for (const QVariant &id : missing.toList())
                                        TBVLog("didLoadTemplateAndMessage: Inconsistency between templates: can't find element id=%s in receiving template",
                                               qPrintable(id.toString()));
                                    if (!self)
                                        return;
                                    // Released before didLoadWebView is called, which takes an
                                    // existing hidden page as a sign that the merge is still
                                    // running and would return without finishing.
                                    self->m_hiddenWebView.reset();
                                    self->m_messageView->adjustLayout();
                                    self->didLoadWebView(false);
                                });
                        });
}

// ---------------------------------------------------------------- loading

void MessagePaneManager::didLoadWebView(bool hiddenView)
{
    // Called for each finished load, with hiddenView telling which page it was, and once more
    // after a template merge. A blanked pane has no message and stops here.
    if (!m_message)
        return;
    if (m_hasTemplate) {
        // The loads may end in either order. If the template ends first, m_loadingTemplate drops
        // and the method returns; when the hidden page ends, both flags are down and the merge
        // starts. The steps below then wait for the merge's own call.
        if (m_loadingTemplate || m_loadingHiddenWebView) {
            if (hiddenView)
                m_loadingHiddenWebView = false;
            else
                m_loadingTemplate = false;
            if (m_loadingTemplate || m_loadingHiddenWebView)
                return;
            didLoadTemplateAndMessage();
            return;
        }
        if (m_hiddenWebView)
            return; // the merge is running
    } else if (TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled"))) {
        web::DOMUtils::tagBlockquoteHeaders(m_messageView->page());
    }
    if (!m_displayAsSource || qint64(m_message->size()) <= kSourceLinkLimit)
        web::DOMUtils::tagURLsAndEmailAddresses(m_messageView->page());
    const qint64 seconds = UserDefaults::standard().integer(QStringLiteral("markMessageSeenTimeout"));
    // The preference is in seconds and the timer in milliseconds: 3 gives 3000, while zero or a
    // negative value gives 200. Starting it again restarts the count.
    m_markMessageAsReadTimer.start(seconds > 0 ? int(seconds * 1000) : 200);
    emit messageLoaded(m_message);
}

void MessagePaneManager::markMessageAsRead()
{
    if (!m_message)
        return;
    // The local copy makes the signal name the message that was marked, even if marking it leads
    // the pane to show something else.
    const TBVMessagePtr message = m_message;
    message->markAsRead(true, true);
    emit messageMarkedRead(message);
}

void MessagePaneManager::didPrepareToLoad(MessageView *view)
{
    // One veil at a time: a second load prepared before the first has started keeps the veil
    // already there.
    if (m_progressView)
        return;
    // A child of the web view's parent, so that the web view's geometry can be used unchanged and
    // the veil can be raised above it.
    auto *veil = new shell::AlphaProgressView(view->webView()->parentWidget());
    veil->setObjectName(QStringLiteral("messageProgressVeil"));
    veil->setGeometry(view->webView()->geometry());
    veil->show();
    veil->raise();
    veil->startFadingAfterDelay(1.0);
    m_progressView = veil;
}

void MessagePaneManager::removeVeil()
{
    // Deletion waits for the event loop, but the pointer is cleared at once so that the next
    // didPrepareToLoad can lay a new veil.
    if (m_progressView)
        m_progressView->deleteLater();
    m_progressView = nullptr;
}

void MessagePaneManager::didStartLoad(MessageView *)
{
    removeVeil();
}

void MessagePaneManager::didFinishLoad(MessageView *view)
{
    removeVeil();
    // The false stands for the visible page; the hidden page of a template reports through its own
    // loadFinished connection.
    didLoadWebView(false);
    // What the previous message's parsing and layout freed.
    trimMemorySoon();
    // Static, so the environment is looked at once per process and a later change has no effect.
    static const bool report = qEnvironmentVariableIsSet("TBV_REPORT_SHOWN_MESSAGES");
    // The new document's frame may have come before the load's end: the engine's widgets are
    // asked for a paint.
    if (report && m_message)
        reportWhenShown(view->webView(), m_message->uid());
}

void MessagePaneManager::didFailToLoad(MessageView *, int errorCode)
{
    removeVeil();
    TBVLog("The message pane's load failed (%d): blanked", errorCode);
    // Blanked before the signal, so that receivers find displayedMessage() already null.
    blankMessagePane();
    emit loadFailed(errorCode);
}

// ---------------------------------------------------------------- actions

void MessagePaneManager::notJunkCommand()
{
    // Without an existing model manager the command does nothing. The pane does not reload here;
    // that is left to the observer of junk status changes.
    if (m_message && ModelManager::exists())
        ModelManager::defaultManager().markItemsAsJunkNotJunk({m_message});
}

void MessagePaneManager::whitelistSenderCommand()
{
    if (!m_message || !ModelManager::exists())
        return;
    ModelManager::defaultManager().whitelistSender({m_message}, true);
    notJunkCommand();
}

void MessagePaneManager::blacklistSenderCommand()
{
    if (m_message && ModelManager::exists())
        ModelManager::defaultManager().blacklistSender({m_message}, true);
}

void MessagePaneManager::loadRemoteImagesCommand()
{
    if (!m_message || m_message->junk())
        return;
    // Holds for this message only: reloading keeps the wish, while displaying another uid goes
    // back to the stored preference. In the source display the reload switches it off again.
    m_messageView->setWantRemoteImages(true);
    reloadCurrentMessage();
}

void MessagePaneManager::makeFontBigger()
{
    // The web view settles the new multiplier and the headers copy the result, so the two stay
    // equal even where the web view does not take a step. The layout follows because the headers'
    // text has changed size.
    m_messageView->webView()->makeFontMultiplierBigger();
    headersView()->setTextSizeMultiplier(m_messageView->webView()->textSizeMultiplier());
    m_messageView->adjustLayout();
}

void MessagePaneManager::makeFontSmaller()
{
    m_messageView->webView()->makeFontMultiplierSmaller();
    headersView()->setTextSizeMultiplier(m_messageView->webView()->textSizeMultiplier());
    m_messageView->adjustLayout();
}

// While no view is made the restored values are handed back as they came, so saving does not lose
// them.
QVariantMap MessagePaneManager::defaultsDictionary() const
{
    const MessageView *view = m_messageView.made();
    return {{QStringLiteral("messageView"), view ? view->defaultsDictionary() : m_pendingViewDefaults}};
}

void MessagePaneManager::setSiblingView(SiblingPanel *panel)
{
    // Remembered for a view made later; the pointer turns null by itself if the panel is destroyed
    // before that.
    m_sibling = panel;
    if (MessageView *view = m_messageView.made())
        view->scrollView()->setSiblingView(panel);
}

void MessagePaneManager::restoreWithDefaults(const QVariantMap &defaults)
{
    if (!defaults.contains(QStringLiteral("messageView")))
        return;
    if (MessageView *view = m_messageView.made())
        view->restoreWithDefaults(defaults.value(QStringLiteral("messageView")).toMap());
    else // kept for the view, and saved as they came while it is not made
        m_pendingViewDefaults = defaults.value(QStringLiteral("messageView")).toMap();
}

namespace {
// The names respondsTo accepts. They have to match the branches of perform, which silently ignores
// a name it does not know, so a new action belongs in both places.
const QStringList &paneActions()
{
    static const QStringList actions = {
        QStringLiteral("notJunkCommand:"), QStringLiteral("whitelistSenderCommand:"), QStringLiteral("blacklistSenderCommand:"),
        QStringLiteral("loadRemoteImagesCommand:"), QStringLiteral("makeFontBigger:"), QStringLiteral("makeFontSmaller:"),
        QStringLiteral("toggleViewSource:"), QStringLiteral("openFindView:"), QStringLiteral("performFindPanelAction:"),
        QStringLiteral("findNext:"), QStringLiteral("findPrevious:"), QStringLiteral("toggleSibling:")};
    return actions;
}
} // namespace

bool MessagePaneManager::respondsTo(const QString &action) const
{
    return paneActions().contains(action);
}

// Returns whether the item is enabled, and on the way sets the check mark of the source item and
// the text of the toolbox item. Opening the find view is allowed without a message; the other
// actions need one, except the toolbox, which needs a sibling view.
bool MessagePaneManager::validateMenuItem(QAction *item)
{
    const QString action = shell::ActionRouter::actionOf(item);
    if (action == QLatin1String("toggleViewSource:")) {
        item->setCheckable(true);
        item->setChecked(isDisplayedAsSource());
        return m_message != nullptr;
    }
    if (action == QLatin1String("loadRemoteImagesCommand:"))
        return m_message && !m_message->junk();
    if (action == QLatin1String("toggleSibling:")) {
        // The toolbox beside the message: the item says what choosing it does.
        const MessageScrollView *scroll = m_messageView->scrollView();
        item->setText(scroll->siblingViewOpen() ? L("hideToolbox", "Hide Brain") : L("showToolbox", "Show Brain"));
        return scroll->siblingView() != nullptr;
    }
    if (action != QLatin1String("openFindView:") && action != QLatin1String("performFindPanelAction:"))
        return m_message != nullptr;
    return true;
}

// Commands on the message check for it themselves. The find, font and toolbox actions reach the
// view through m_messageView and so make it if it is not there yet.
void MessagePaneManager::perform(const QString &action, QAction *)
{
    if (action == QLatin1String("notJunkCommand:"))
        notJunkCommand();
    else if (action == QLatin1String("whitelistSenderCommand:"))
        whitelistSenderCommand();
    else if (action == QLatin1String("blacklistSenderCommand:"))
        blacklistSenderCommand();
    else if (action == QLatin1String("loadRemoteImagesCommand:"))
        loadRemoteImagesCommand();
    else if (action == QLatin1String("makeFontBigger:"))
        makeFontBigger();
    else if (action == QLatin1String("makeFontSmaller:"))
        makeFontSmaller();
    else if (action == QLatin1String("toggleViewSource:"))
        toggleViewSource();
    else if (action == QLatin1String("openFindView:") || action == QLatin1String("performFindPanelAction:"))
        m_messageView->openFindView();
    else if (action == QLatin1String("findNext:"))
        m_messageView->findNext();
    else if (action == QLatin1String("findPrevious:"))
        m_messageView->findPrevious();
    else if (action == QLatin1String("toggleSibling:"))
        m_messageView->scrollView()->toggleSiblingViewOpenClosed();
}

} // namespace tbv::views
