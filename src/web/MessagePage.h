#pragma once
// A page that shows one message (or a rendered document) under one policy: page JavaScript off;
// its own message URL and that message's parts, "rsrc" resources and data: pictures load; remote
// http(s) pictures, style sheets and fonts only after the user allowed them for this message, never
// for junk; everything else is refused (file:, frames, prefetches, icons, pings, forms, refreshes,
// other messages). Only the page's own load navigates; a clicked http(s) link goes to the desktop,
// a mailto link to the compose opener, anything else is refused and logged.
#include <QStringList>
#include <QUrl>
#include <QPointer>
#include <QWebEnginePage>

#include <functional>
#include <memory>

namespace tbv::web {

class PagePolicy;
class PluginHost;

struct PageOptions {
    bool remoteContentAllowed = false; // the user allowed remote content for this message
    bool junk = false;                 // junk never loads remote content
    bool compose = false;              // a compose page (image objects, local attachment files)
};

class MessagePage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit MessagePage(QObject *parent = nullptr);
    ~MessagePage() override;

    // Loads a stored message URL (or a rendered document's URL) as this page's own document.
    void showMessage(const QString &messageURL, const PageOptions &options = {});
    // The user allowed remote content for the shown message: reload with it.
    void allowRemoteContent();
    const PageOptions &options() const { return m_options; }
    QUrl ownURL() const { return m_ownURL; }
    // The message (account id, uid) whose parts this page may load; a rendered document names it.
    void setPartsOf(qint64 accountID, qint64 uid);

    PluginHost *pluginHost() const { return m_pluginHost; }
    // A script of ours run in the isolated world of every document this page loads (when it is ready);
    // it shares the plug-in host's channel client through window.__tbvChannelObjects.
    void addIsolatedScript(const QString &name, const QString &source);
    // Runs script in our isolated world (never the page's); the result comes to done.
    void runIsolated(const QString &script, std::function<void(const QVariant &)> done = {});
    // The page behind a guard taken for a script's answer, or null. The engine answers pending scripts
    // while it destroys the page, after this class's part is gone: a QPointer<MessagePage> is not cleared
    // yet then, and testing it would cast the half-destroyed object.
    static MessagePage *living(const QPointer<QObject> &guard) { return qobject_cast<MessagePage *>(guard.data()); }
    // The plug-in objects have been set up (after each load).
    bool pluginsReady() const { return m_pluginsReady; }

    // True when url is a part of the page's own message (same account and uid, with a part).
    bool isOwnPart(const QUrl &url) const;
    // URLs the policy refused on this page, for the log and tests.
    QStringList refusedRequests() const;
    // True while a message page (not a compose page) shows that message with remote content allowed:
    // a reply or forward written from it then shows the pictures the user already let load. Main
    // thread only, as every page is.
    static bool showsRemoteContent(qint64 accountID, qint64 uid);

    // Where clicked links go (the desktop and the compose window by default).
    static void setLinkHandlers(std::function<void(const QUrl &)> openExternal,
                                std::function<void(const QUrl &)> openCompose);
    static void routeClickedLink(const QUrl &url);

signals:
    // The isolated world has turned the plug-in objects into content.
    void pluginsSetUp();
    // Remote pictures the engine showed from its memory without a request, though remote content is
    // not allowed, were taken out after the load; they are now among the refused requests.
    void rememberedRemotePicturesRefused();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    friend class PagePolicy;
    void applySettings();

    void installScripts();
    void refuseRememberedRemotePictures();

    std::unique_ptr<PagePolicy> m_policy;
    PluginHost *m_pluginHost = nullptr;
    bool m_pluginsReady = false;
    PageOptions m_options;
    QUrl m_ownURL;
    qint64 m_partsAccount = 0;
    qint64 m_partsUID = 0;
    bool m_hasParts = false;
    QStringList m_refused;
};

} // namespace tbv::web
