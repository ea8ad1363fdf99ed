/*
 * Shows one message in a web engine page and decides what that page may load and where its links
 * lead. showMessage stores the options and the page's own URL and then loads it; from there each
 * request passes the request filter and each navigation passes acceptNavigationRequest, both of
 * which compare against that stored state. Links go out through process-wide handlers shared by
 * all pages, with the desktop as fallback. Attachment objects are drawn by a script in an isolated
 * world that talks to the plug-in host over a web channel. A process-wide list of living pages
 * lets other code ask whether a message is on display with its remote content.
 */
#include "web/MessagePage.h"

#include "web/MessageProtocol.h"
#include "web/PluginHost.h"
#include "web/WebSchemes.h"

#include "core/ComposeOpener.h"
#include "core/Log.h"

#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QTimer>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

namespace tbv::web {

namespace {

// Shared by all pages and empty until setLinkHandlers is called; routeClickedLink tests them
// before each use, since calling an empty std::function throws.
std::function<void(const QUrl &)> s_openExternal;
std::function<void(const QUrl &)> s_openCompose;

// The comparison ignores case on both sides, so the spelling of the scheme constant does not
// matter either.
bool isScheme(const QUrl &url, const char *scheme)
{
    return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

// Identifies a message by account and uid together. Both numbers stay 0 when they could not be
// read, so callers must test valid before comparing them.
struct MessageKey {
    qint64 account = 0;
    qint64 uid = 0;
    bool valid = false;
};

// Takes the account from the URL's host and the uid from its "message" query value. The key is
// valid only if the URL splits, the host yields an account and the whole value is a number:
// "message=42" gives uid 42, while "message=4x" or no such value leaves ok false and the uid 0.
MessageKey keyOf(const QUrl &url)
{
    MessageKey key;
    const QString text = url.toString(QUrl::FullyEncoded);
    const MessageURLParts parts = MessageProtocol::splitURL(text);
    const std::optional<qint64> account = MessageProtocol::accountIDFromHost(parts.host);
    const QVariantMap query = MessageProtocol::parseQuery(parts.query);
    bool ok = false;
    key.uid = query.value(QStringLiteral("message")).toString().toLongLong(&ok);
    key.valid = parts.valid && account && ok;
    key.account = account.value_or(0);
    return key;
}

// A page that exists only to catch the URL of a link opened in a new window.
class LinkCatcher : public QWebEnginePage {
public:
    explicit LinkCatcher(QWebEngineProfile *profile) : QWebEnginePage(profile, nullptr)
    {
        // No page script is needed to learn the URL, so none may run here.
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        // If no navigation ever arrives, the page has no parent to delete it, so it removes itself
        // after 5 seconds. The timer is bound to the page and does nothing if the page is gone
        // earlier.
        QTimer::singleShot(5000, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // Returning false below ends the navigation, so the URL is handed on but nothing is loaded
        // in the catcher. deleteLater, rather than delete, lets the engine return from this call
        // first.
        MessagePage::routeClickedLink(url);
        deleteLater();
        return false;
    }
};

} // namespace

// The request filter of one page. It works from a list of what is permitted: a scheme and resource
// type pair not named in allowed() is blocked, logged and added to the page's refused requests.
class PagePolicy : public QWebEngineUrlRequestInterceptor {
public:
    explicit PagePolicy(MessagePage *page) : m_page(page) {}

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (!allowed(info)) {
            info.block(true);
            const QString text = info.requestUrl().toString();
            TBVLog("Refused %s (resource type %d)", qPrintable(text), int(info.resourceType()));
            m_page->m_refused << text;
        }
    }

private:
    bool allowed(const QWebEngineUrlRequestInfo &info) const
    {
        const QUrl url = info.requestUrl();
        const auto type = info.resourceType();
        // Tested before the schemes, so a submitted form is refused even when its target would
        // otherwise be permitted.
        if (info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeFormSubmitted)
            return false;
        // The main frame may load just the page's own URL. Below it, the message scheme serves
        // pictures, objects and media, and these must be parts of the message on display, so a
        // body cannot pull in another message's content.
        if (isScheme(url, kMessageScheme)) {
            if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
                return url == m_page->m_ownURL;
            return (type == QWebEngineUrlRequestInfo::ResourceTypeImage || type == QWebEngineUrlRequestInfo::ResourceTypeObject
                    || type == QWebEngineUrlRequestInfo::ResourceTypeMedia)
                   && m_page->isOwnPart(url);
        }
        if (isScheme(url, kResourceScheme))
            return type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet || type == QWebEngineUrlRequestInfo::ResourceTypeImage
                   || type == QWebEngineUrlRequestInfo::ResourceTypeFontResource;
        // Data URLs carry their content inline and contact no server, but are still limited to
        // pictures; a data URL as a frame or stylesheet is refused.
        if (isScheme(url, "data"))
            return type == QWebEngineUrlRequestInfo::ResourceTypeImage;
        // Junk overrides the permission: with remoteContentAllowed true and junk true the request
        // is still refused. The options are read at each request, so a change takes effect from
        // the next one.
        if (isScheme(url, "http") || isScheme(url, "https")) {
            const PageOptions &o = m_page->m_options;
            if (!o.remoteContentAllowed || o.junk)
                return false;
            // Even with remote content allowed, frames, scripts, media and background requests to
            // web servers stay blocked.
            return type == QWebEngineUrlRequestInfo::ResourceTypeImage || type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet
                   || type == QWebEngineUrlRequestInfo::ResourceTypeFontResource;
        }
        // Any other scheme, such as file or ftp, ends here.
        return false;
    }

    // Not owned. The page owns this filter and detaches it in its destructor, so the pointer holds
    // for as long as requests arrive.
    MessagePage *m_page;
};

namespace {

// Every page alive, so that a compose window can ask what the viewers show.
QList<MessagePage *> &livingPages()
{
    // A function-local static is built on first use, so the list exists whenever the first page is
    // created. The constructor adds to it and the destructor removes, so it holds no dangling
    // pointers.
    static QList<MessagePage *> pages;
    return pages;
}

} // namespace

MessagePage::MessagePage(QObject *parent)
    : QWebEnginePage(messageProfile(), parent), m_policy(std::make_unique<PagePolicy>(this))
{
    livingPages() << this;
    setUrlRequestInterceptor(m_policy.get());
    applySettings();
    installScripts();
    // A new document has to set up its own objects, so readiness from the previous one is
    // withdrawn until the plug-in host reports again.
    connect(this, &QWebEnginePage::loadStarted, this, [this] { m_pluginsReady = false; });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        TBVLog("Page load of %s finished (%s)", qPrintable(url().toString()), ok ? "ok" : "failed");
        if (!m_options.remoteContentAllowed && !m_ownURL.isEmpty())
            refuseRememberedRemotePictures();
    });
}

void MessagePage::refuseRememberedRemotePictures()
{
    // The engine can show a remote picture it still holds from an earlier document whose remote content
    // was allowed without asking for it again, so the request filter never sees it: such pictures are
    // taken out and count as refused.
    static const QString kScript = QStringLiteral(
        "(function(){var out=[];Array.prototype.forEach.call(document.images,function(i){"
        "var s=i.currentSrc||i.src||'';"
        "if(/^https?:/i.test(s)&&i.complete&&i.naturalWidth>0){i.removeAttribute('srcset');i.removeAttribute('src');out.push(s);}"
        "});return out;})()");
    // The script answers asynchronously. The guard detects a page deleted meanwhile, and the
    // copied URL detects one that has moved to another message, whose refused list must not
    // receive these pictures.
    QPointer<QObject> guard(this);
    const QUrl url = m_ownURL;
    runIsolated(kScript, [guard, url](const QVariant &value) {
        MessagePage *self = living(guard);
        const QStringList dropped = value.toStringList();
        if (!self || self->m_ownURL != url || dropped.isEmpty())
            return;
        TBVLog("Took out %d remote pictures shown from the engine's memory", int(dropped.size()));
        self->m_refused << dropped;
        emit self->rememberedRemotePicturesRefused();
    });
}

namespace {

// Runs in our isolated world: each plug-in OBJECT becomes a box drawn from what its view presents;
// the OBJECT itself stays so that attributes written back land on it. It is hidden without
// "display: none", which would keep the engine from ever settling the object and so hold back the
// end of the load.
const char *const kPluginScript = R"JS(
(function () {
  if (window.__tbvPlugins) return;
  window.__tbvPlugins = true;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var host = channel.objects.tbvPluginHost;
    // Other scripts of our world share this one channel client (a second would take the transport).
    window.__tbvChannelObjects = channel.objects;
    (window.__tbvChannelWaiters || []).forEach(function (f) { f(channel.objects); });
    var elements = {};
    host.attributeChanged.connect(function (token, name, value) {
      var o = elements[token];
      if (o) o.setAttribute(name, value);
    });
    function hide(o) {
      o.style.cssText = 'position:absolute;left:0;top:0;width:0;height:0;visibility:hidden;overflow:hidden';
    }
    // Objects placed later (compose pages) are set up through this, once each.
    var seen = new WeakSet();
    function setUp(o, done) {
      if (seen.has(o)) { done(); return; }
      seen.add(o);
      var args = {};
      for (var i = 0; i < o.attributes.length; ++i) args[o.attributes[i].name.toLowerCase()] = o.attributes[i].value;
      var params = o.getElementsByTagName('param');
      for (var j = 0; j < params.length; ++j) {
        var n = params[j].getAttribute('name');
        if (n) args[n.toLowerCase()] = params[j].getAttribute('value') || '';
      }
      host.createView(o.getAttribute('type') || '', args, function (view) {
        if (!view || !view.token) { hide(o); done(); return; }
        elements[view.token] = o;
        var written = view.attributes || {};
        Object.keys(written).forEach(function (name) { o.setAttribute(name, written[name]); });
        var box = document.createElement('div');
        box.className = 'tbv-attachment';
        box.contentEditable = 'false';
        box.title = view.toolTip || '';
        box.style.width = (o.getAttribute('width') || 200) + 'px';
        box.style.height = (o.getAttribute('height') || 48) + 'px';
        if (view.icon) { var img = document.createElement('img'); img.src = view.icon; box.appendChild(img); }
        var label = document.createElement('span');
        label.textContent = view.title || '';
        box.appendChild(label);
        box.setAttribute('draggable', 'true');
        box.setAttribute('data-tbv-token', view.token);
        box.addEventListener('dblclick', function () { host.perform(view.token, 'open'); });
        box.addEventListener('contextmenu', function (e) { e.preventDefault(); host.showMenu(view.token); });
        box.addEventListener('dragstart', function (e) { e.preventDefault(); host.perform(view.token, 'drag'); });
        box.__tbvObject = o; // an editor keeps the object and its box together
        o.__tbvBox = box;
        hide(o);
        o.parentNode.insertBefore(box, o);
        done();
      });
    }
    window.__tbvSetUpPluginObject = function (o) { setUp(o, function () {}); };
    var objects = Array.prototype.slice.call(document.getElementsByTagName('object'));
    var remaining = objects.length;
    function done() { if (--remaining <= 0) host.ready(); }
    if (!remaining) { host.ready(); return; }
    objects.forEach(function (o) { setUp(o, done); });
  });
})();
)JS";

} // namespace

// Called once, from the constructor, so that the script and its channel are in place before the
// first load.
void MessagePage::installScripts()
{
    // The host's signal arrives when the script calls host.ready(), after the last object is set
    // up or at once when the document has none.
    m_pluginHost = new PluginHost(this);
    connect(m_pluginHost, &PluginHost::readyForUse, this, [this] {
        m_pluginsReady = true;
        emit pluginsSetUp();
    });
    auto *channel = new QWebChannel(this);
    // The script looks the host up under this name in channel.objects, so both must change
    // together.
    channel->registerObject(QStringLiteral("tbvPluginHost"), m_pluginHost);
    // The channel is opened to the isolated world, where the script runs; the message's own world
    // does not get the transport.
    setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    // The channel library comes first because the plug-in script uses its QWebChannel at once.
    // Both are joined into one source, which fixes their order.
    addIsolatedScript(QStringLiteral("tbvPluginHost"), QString::fromUtf8(channelScript.readAll()) + QString::fromUtf8(kPluginScript));
}

// The script is stored with the page and runs again in each document loaded afterwards; it does
// not run in one already loaded. DocumentReady means the elements exist when it starts, and
// subframes are left out.
void MessagePage::addIsolatedScript(const QString &name, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    scripts().insert(script);
}

// Runs a script once in the current document, in the same world as the installed scripts, so it
// sees their globals. The result comes back later through done, which may be empty.
void MessagePage::runIsolated(const QString &script, std::function<void(const QVariant &)> done)
{
    runJavaScript(script, QWebEngineScript::ApplicationWorld, [done](const QVariant &v) {
        if (done)
            done(v);
    });
}

MessagePage::~MessagePage()
{
    livingPages().removeOne(this);
    // m_policy is destroyed before the base class, so the engine must let go of the filter first
    // or it would hold a dangling pointer.
    setUrlRequestInterceptor(nullptr);
}

// True when at least one living viewer shows this message with remote content really loading.
// Compose pages do not count, and neither do junk messages, whose remote requests the filter
// refuses whatever the permission says.
bool MessagePage::showsRemoteContent(qint64 accountID, qint64 uid)
{
    for (const MessagePage *page : livingPages()) {
        const PageOptions &o = page->m_options;
        if (!o.compose && o.remoteContentAllowed && !o.junk && page->m_hasParts && page->m_partsAccount == accountID
            && page->m_partsUID == uid)
            return true;
    }
    return false;
}

void MessagePage::applySettings()
{
    QWebEngineSettings *s = settings();
    // This stops scripts in the message's own world. Scripts in the isolated world still run,
    // which the attachment boxes and runIsolated depend on.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    // Prefetching would look up the hosts of links in the message without a request for the filter
    // to refuse.
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Loading a message does not take the keyboard focus from where the user is working.
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // Pictures are requested normally, and the request filter decides on each; switching this off
    // would also lose the message's own inline pictures.
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    s->setDefaultTextEncoding(QStringLiteral("utf-8"));
}

// Names the message whose parts the page may embed. Until it has been called, isOwnPart refuses
// all parts.
void MessagePage::setPartsOf(qint64 accountID, qint64 uid)
{
    m_partsAccount = accountID;
    m_partsUID = uid;
    m_hasParts = true;
}

void MessagePage::showMessage(const QString &messageURL, const PageOptions &options)
{
    // Options, own URL and parts are set before load, because the navigation check and the request
    // filter read them as soon as loading starts.
    m_options = options;
    m_ownURL = MessageProtocol::engineURL(messageURL);
    const MessageKey key = keyOf(m_ownURL);
    if (key.valid)
        setPartsOf(key.account, key.uid);
    load(m_ownURL);
}

// Loads the same URL again so that the requests refused before are made anew under the changed
// option. Without an own URL only the option changes, and for junk the filter goes on refusing.
void MessagePage::allowRemoteContent()
{
    m_options.remoteContentAllowed = true;
    if (!m_ownURL.isEmpty())
        load(m_ownURL);
}

bool MessagePage::isOwnPart(const QUrl &url) const
{
    if (!m_hasParts)
        return false;
    // A forwarded or re-edited body names its original's parts with the composeType it was made
    // for; they are parts of that message all the same.
    const QVariantMap query = MessageProtocol::parseURL(url.toString(QUrl::FullyEncoded));
    // A URL without "part" names no single part, so a message cannot embed a whole message, not
    // even itself.
    if (!query.contains(QStringLiteral("part")))
        return false;
    // Account and uid must both match, since the same uid may occur in two accounts.
    const MessageKey key = keyOf(url);
    return key.valid && key.account == m_partsAccount && key.uid == m_partsUID;
}

QStringList MessagePage::refusedRequests() const
{
    return m_refused;
}

// Replaces both handlers for all pages; passing an empty function brings back the fallback for
// that kind of link.
void MessagePage::setLinkHandlers(std::function<void(const QUrl &)> openExternal, std::function<void(const QUrl &)> openCompose)
{
    s_openExternal = std::move(openExternal);
    s_openCompose = std::move(openCompose);
}

// Web links go to the external handler or the desktop. A mailto link tries the compose handler,
// then openComposeForMailto, and reaches the desktop only if that returns false. Other schemes are
// logged and dropped, so a message cannot have the desktop open a file or start a program through
// a custom scheme.
void MessagePage::routeClickedLink(const QUrl &url)
{
    if (isScheme(url, "http") || isScheme(url, "https")) {
        if (s_openExternal)
            s_openExternal(url);
        else
            QDesktopServices::openUrl(url);
    } else if (isScheme(url, "mailto")) {
        // Until the compose window exists the desktop's mail handler takes it.
        if (s_openCompose)
            s_openCompose(url);
        else if (!openComposeForMailto(url))
            QDesktopServices::openUrl(url);
    } else {
        TBVLog("Refused to open the link %s", qPrintable(url.toString()));
    }
}

bool MessagePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Our own load() arrives as a typed navigation. The type is tested as well as the URL, so a
    // link or redirect to the page's own URL does not pass here.
    if (isMainFrame && url == m_ownURL && (type == NavigationTypeTyped || type == NavigationTypeReload))
        return true;
    // The page stays on its message while the link opens elsewhere, and this does not count as
    // refused. A link clicked inside a subframe is not routed; it falls through and is recorded as
    // refused.
    if (type == NavigationTypeLinkClicked && isMainFrame) {
        routeClickedLink(url);
        return false;
    }
    TBVLog("Refused navigation to %s (type %d)", qPrintable(url.toString()), int(type));
    m_refused << url.toString();
    return false;
}

QWebEnginePage *MessagePage::createWindow(WebWindowType type)
{
    Q_UNUSED(type);
    // The engine asks for a window before it tells the target URL, so a catcher is returned to
    // receive it. It has no parent and deletes itself.
    return new LinkCatcher(profile());
}

void MessagePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int line, const QString &source)
{
    TBVLog("page console: %s (%s:%d)", qPrintable(message), qPrintable(source), line);
}

} // namespace tbv::web
