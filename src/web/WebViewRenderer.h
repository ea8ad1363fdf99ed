#pragma once
// Lays a message out in the engine outside any visible window, for printing, saving and the text of
// an automatic-reply suggestion. The document (header block and message HTML) comes to the engine
// through our own scheme, so its size is not limited; the wait ends on loadFinished or a time limit.
#include "models/TBVMessage.h"
#include "web/MessagePage.h"

#include <QImage>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace tbv::web {

class WebViewRenderer : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<WebViewRenderer> rendererForPrinting();
    static std::unique_ptr<WebViewRenderer> rendererForSaving();
    static std::unique_ptr<WebViewRenderer> rendererForTooltip();
    WebViewRenderer(bool withHeaders, bool forPrinting, bool forAutoReplyToolTip);
    ~WebViewRenderer() override;

    // The header texts and display HTML of a stored message ("SOURCE", "FROM", "SUBJECT", "DATE",
    // "TO", "CC", "ATTACHMENTS", "DRAFT"); remote content as the message's display allows it. Empty
    // when the message has no row or mailbox.
    QVariantMap getMessageContentDictionary(const TBVMessage &message, bool remoteContentAllowed = false);
    // The same for the message of a row id (what the shell's selection and the tools carry).
    QVariantMap getMessageContentDictionary(qint64 uid, bool remoteContentAllowed = false);
    QString getHTMLForMessageContent(const QVariantMap &content) const;
    QString headerHTMLSourceForMessage(const QVariantMap &content) const;

    // Loads the document and runs the event loop until it has loaded (true) or failed or the time
    // limit passed (false).
    bool renderViewForMessageContent(const QVariantMap &content, int timeLimitMs = 30000);
    bool isLoaded() const { return m_loaded; }
    MessagePage *page() const { return m_page.get(); }
    QString html() const { return m_html; }

    // The laid-out document as PDF bytes (empty on failure), as a picture of its whole height, and
    // as plain text.
    QByteArray printToPdf(int timeLimitMs = 30000);
    QImage renderToImage(int width = 1200, int timeLimitMs = 30000);
    QString plainText(int timeLimitMs = 10000);

    // The text of a message before its first quotation (the automatic-reply preview), or nullopt.
    static std::optional<QString> getMessageTextToFirstQuotedContent(const TBVMessage &message);
    static std::optional<QString> getMessageTextToFirstQuotedContent(qint64 uid);

private:
    QVariant runIsolatedAndWait(const QString &script, int timeLimitMs = 10000);

    std::unique_ptr<MessagePage> m_page;
    QString m_html;
    QString m_documentURL;
    bool m_loaded = false;
    bool m_withHeaders;
    bool m_forPrinting;
    bool m_forAutoReplyToolTip;
    bool m_remoteContentAllowed = false;
    qint64 m_account = 0;
    qint64 m_uid = 0;
};

} // namespace tbv::web
