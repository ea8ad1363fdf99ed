#pragma once
// The engine side of the two URL schemes: their registration (before the application object exists)
// and the handlers on the message profile. Handlers run on the GUI thread and never block it: cache
// reads, emits and waits for fetches run on a worker pool; a cancelled request is never answered.
#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

class QWebEngineProfile;

namespace tbv::web {

// Registers "x-tbv-message" and "rsrc" with the engine; call before QApplication.
void registerWebSchemes();

// The off-the-record profile (no cookies, memory cache) that every message page uses; made on first
// use on the GUI thread, with both handlers installed.
QWebEngineProfile *messageProfile();

// Documents the renderer hands to the engine through the message scheme (so no size limit applies):
// x-tbv-message://ACCOUNT?rendered=ID answers the registered text (the account of the message it
// shows, so that the document and the message's parts share their origin).
QString registerRenderedDocument(const QString &html, qint64 accountID = 0);
void forgetRenderedDocument(const QString &url);

// Runs work on the pool that answers the message scheme (threads with their own connections).
void runOnWebWorker(std::function<void()> work);

class MessageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;
    // Tests see every URL that reaches the handler.
    static void setRequestObserver(std::function<void(const QString &url)> observer);
    // Waits (bounded) for the worker pool at the end of the process.
    static void waitForWorkers(int milliseconds);
};

class ResourceSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;
};

} // namespace tbv::web
