/*
 * Turns a stored message or a ready content dictionary into HTML through an off-screen renderer
 * chosen by purpose. Both methods only queue the work on the event loop and return; the answer
 * comes through done, as an empty string when there is no text.
 */
#include "app/WebMessageRenderer.h"

#include "core/Log.h"
#include "web/WebViewRenderer.h"

#include <QTimer>

namespace tbv::app {

void WebMessageRenderer::render(const shell::SelectedMessage &message, Purpose purpose, Done done)
{
    // Only the uid goes into the queued call: the message is a reference that may be gone when the
    // timer fires.
    const qint64 uid = message.uid;
    QTimer::singleShot(0, [uid, purpose, done = std::move(done)] {
        std::unique_ptr<web::WebViewRenderer> renderer = purpose == Purpose::Printing
                                                             ? web::WebViewRenderer::rendererForPrinting()
                                                             : web::WebViewRenderer::rendererForSaving();
        const QVariantMap content = renderer->getMessageContentDictionary(uid);
        if (!content.contains(QStringLiteral("SOURCE"))) {
            TBVLog("Message %lld has no text to render", uid);
            done(QString());
            return;
        }
        done(renderer->getHTMLForMessageContent(content));
    });
}

void WebMessageRenderer::renderContent(const QVariantMap &content, Purpose purpose, Done done)
{
    // The content is captured by copy for the same reason, and nothing captured refers to this
    // object, so it need not outlive the wait.
    QTimer::singleShot(0, [content, purpose, done = std::move(done)] {
        if (!content.contains(QStringLiteral("SOURCE"))) {
            done(QString());
            return;
        }
        std::unique_ptr<web::WebViewRenderer> renderer = purpose == Purpose::Printing
                                                             ? web::WebViewRenderer::rendererForPrinting()
                                                             : web::WebViewRenderer::rendererForSaving();
        done(renderer->getHTMLForMessageContent(content));
    });
}

} // namespace tbv::app
