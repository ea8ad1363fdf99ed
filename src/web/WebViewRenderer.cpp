#include "web/WebViewRenderer.h"

#include "web/DOMUtils.h"
#include "web/DataProvider.h"
#include "web/MessageProtocol.h"
#include "web/ResourceProtocol.h"
#include "web/WebSchemes.h"

#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/TBVPrefs.h"
#include "core/MessageRecipient.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/Localized.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QTimer>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <atomic>
#include <memory>

namespace tbv::web {

namespace {

// Runs the event loop until done() or the time is up.
template <class Done> bool pump(Done done, int timeLimitMs)
{
    QDeadlineTimer deadline(timeLimitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

QString escapeValue(QString value)
{
    return value.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;")).replace(u'\n', QStringLiteral("<br>"));
}

QString recipientsText(const QList<MessageRecipient> &recipients, int type)
{
    QStringList texts;
    for (const MessageRecipient &r : recipients) {
        if (r.type() != type)
            continue;
        texts << (r.comment().isEmpty() ? r.address() : QStringLiteral("%1 <%2>").arg(r.comment(), r.address()));
    }
    return texts.join(QStringLiteral(", "));
}

QString fullDate(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), QLocale::LongFormat);
}

} // namespace

std::unique_ptr<WebViewRenderer> WebViewRenderer::rendererForPrinting()
{
    return std::make_unique<WebViewRenderer>(true, true, false);
}

std::unique_ptr<WebViewRenderer> WebViewRenderer::rendererForSaving()
{
    return std::make_unique<WebViewRenderer>(true, false, false);
}

std::unique_ptr<WebViewRenderer> WebViewRenderer::rendererForTooltip()
{
    return std::make_unique<WebViewRenderer>(false, false, true);
}

WebViewRenderer::WebViewRenderer(bool withHeaders, bool forPrinting, bool forAutoReplyToolTip)
    : m_page(std::make_unique<MessagePage>()), m_withHeaders(withHeaders), m_forPrinting(forPrinting),
      m_forAutoReplyToolTip(forAutoReplyToolTip)
{
    QWebEngineSettings *s = m_page->settings();
    const int smaller = m_forPrinting ? 2 : 0;
    const QString messageFont = TBVPrefs::stringForKey(QStringLiteral("MessageFont"));
    const QString plainFont = TBVPrefs::stringForKey(QStringLiteral("PlainTextFont"));
    if (!messageFont.isEmpty())
        s->setFontFamily(QWebEngineSettings::StandardFont, messageFont);
    if (!plainFont.isEmpty())
        s->setFontFamily(QWebEngineSettings::FixedFont, plainFont);
    s->setFontSize(QWebEngineSettings::DefaultFontSize, int(TBVPrefs::floatForKey(QStringLiteral("MessageFontSize"))) - smaller);
    s->setFontSize(QWebEngineSettings::DefaultFixedFontSize, int(TBVPrefs::floatForKey(QStringLiteral("PlainTextFontSize"))) - smaller);
    s->setFontSize(QWebEngineSettings::MinimumFontSize, 6);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, !m_forAutoReplyToolTip);
    s->setAttribute(QWebEngineSettings::PrintElementBackgrounds, false);
    connect(m_page.get(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            m_loaded = true;
    });
}

WebViewRenderer::~WebViewRenderer()
{
    if (!m_documentURL.isEmpty())
        forgetRenderedDocument(m_documentURL);
}

QVariantMap WebViewRenderer::getMessageContentDictionary(qint64 uid, bool remoteContentAllowed)
{
    // The object reads its row when first asked (without one when there is no such row).
    return getMessageContentDictionary(TBVMessage(MessageRef{uid, 0, 0}, nullptr), remoteContentAllowed);
}

QVariantMap WebViewRenderer::getMessageContentDictionary(const TBVMessage &object, bool remoteContentAllowed)
{
    QVariantMap content;
    m_remoteContentAllowed = remoteContentAllowed;
    const std::optional<TBVMessage::Place> place = object.hasRow() ? object.place() : std::nullopt;
    if (!place)
        return content;
    const qint64 uid = object.uid();
    // The mailbox's account, not the accounts list's: tools and the local folders have no list entry.
    m_account = place->account;
    m_uid = uid;
    const QString url = MessageProtocol::engineURL(MessageProtocol::messageURL(m_account, uid, object.storedRemoteID())).toString();
    // The display HTML, read on a worker; the event loop keeps running meanwhile.
    // The attachment list comes from the same worker: the provider reads the message's row.
    auto answer = std::make_shared<std::optional<ProviderAnswer>>();
    auto attachments = std::make_shared<QVariantList>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    runOnWebWorker([url, uid, withHeaders = m_withHeaders, answer, attachments, done] {
        *answer = DataProvider::generateData(url);
        if (withHeaders)
            *attachments = DataProvider::attachmentsOfMessage(uid);
        *done = true;
    });
    pump([done] { return done->load(); }, 120000);
    if (*done && *answer && (*answer)->error == 0 && !(*answer)->data.isEmpty())
        content.insert(QStringLiteral("SOURCE"), QString::fromUtf8((*answer)->data));
    if (!m_withHeaders)
        return content;

    // "Printed by" names the message's account's owner (tools and local folders may have none).
    if (const MailAccountPtr account = MailAccountsController::sharedController()->accountWithID(int(m_account)))
        if (const QString full = account->fullName(); !full.isEmpty())
            content.insert(QStringLiteral("FULLNAME"), full);
    const MessageRecipient sender = object.storedSender();
    const QString name = sender.comment();
    const QString address = sender.address();
    if (!address.isEmpty())
        content.insert(QStringLiteral("FROM"), name.isEmpty() ? address : QStringLiteral("%1 <%2>").arg(name, address));
    if (const QString subject = object.subject(); !subject.isEmpty())
        content.insert(QStringLiteral("SUBJECT"), subject);
    content.insert(QStringLiteral("DATE"), fullDate(object.dateSent()));
    const QList<MessageRecipient> recipients = object.recipients();
    if (const QString to = recipientsText(recipients, kRecipientTo); !to.isEmpty())
        content.insert(QStringLiteral("TO"), to);
    if (const QString cc = recipientsText(recipients, kRecipientCc); !cc.isEmpty())
        content.insert(QStringLiteral("CC"), cc);
    const QVariantList listed = *done ? *attachments : QVariantList(); // a worker past the wait writes on
    if (!listed.isEmpty() || (object.flags() & 0x100000)) {
        QString lines;
        for (const QVariant &a : listed) {
            const QVariantMap info = a.toMap();
            const QString shown = info.value(QStringLiteral("filename")).toString().isEmpty()
                                      ? info.value(QStringLiteral("name")).toString()
                                      : info.value(QStringLiteral("filename")).toString();
            if (!shown.isEmpty())
                lines += shown + u'\n';
        }
        content.insert(QStringLiteral("ATTACHMENTS"), lines);
    }
    if (place->mailboxFlags & (kMailboxDrafts | kMailboxTemplates)) {
        content.insert(QStringLiteral("DRAFT"), QVariant());
        content.insert(QStringLiteral("DATE"), fullDate(QDateTime::currentDateTime()));
    }
    return content;
}

QString WebViewRenderer::headerHTMLSourceForMessage(const QVariantMap &content) const
{
    QString out;
    if (const QString full = content.value(QStringLiteral("FULLNAME")).toString(); !full.isEmpty())
        out += QStringLiteral("<div class='tbv-print-user-name'>\t\t%1%2</div>")
                   .arg(escapeValue(L("printedBy", "Printed by ")), escapeValue(full));
    out += QStringLiteral("<div class='tbv-print-header'>");
    if (content.contains(QStringLiteral("DRAFT")))
        out += QStringLiteral("<div class='tbv-print-draft-container'>\t\t<div class='tbv-print-draft-horizon'>"
                              "\t\t\t<div class='tbv-print-draft-text'>%1</div>\t\t</div></div>")
                   .arg(escapeValue(L("draftWatermark", "Draft")));
    if (m_forPrinting)
        out += QStringLiteral("<table><colgroup><col class='tbv-print-title'><col class='tbv-print-value'></colgroup>");
    const char *const rows[][2] = {{"FROM", "From"}, {"SUBJECT", "Subject"}, {"DATE", "Date"}, {"TO", "To"},
                                   {"CC", "Cc"}, {"BCC", "Bcc"}, {"REPLY-TO", "Reply to"}, {"ATTACHMENTS", "Attachments"}};
    for (const auto &row : rows) {
        const QString key = QString::fromLatin1(row[0]);
        const QVariant value = content.value(key);
        if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
            continue;
        const QString escaped = escapeValue(value.toString());
        if (m_forPrinting)
            out += QStringLiteral("<tr><td class='tbv-print-title tbv-print-%1'>%2:&nbsp;</td><td class='tbv-print-value tbv-print-%1'>%3</td></tr>")
                       .arg(key, QLatin1String(row[1]), escaped);
        else
            out += QStringLiteral("<div><span class='tbv-print-title tbv-print-%1'>%2: </span><span class='tbv-print-value tbv-print-%1'>%3</span></div>")
                       .arg(key, QLatin1String(row[1]), escaped);
    }
    out += m_forPrinting ? QStringLiteral("</table></div>") : QStringLiteral("</div><br/>");
    return out;
}

QString WebViewRenderer::getHTMLForMessageContent(const QVariantMap &content) const
{
    // The style sheet goes in whole: a page that waits for a style sheet while its plug-in objects
    // are set up may never finish loading. The "Color" sheet adds the coloured quotations.
    const QString sheet = QString::fromLatin1(m_forPrinting ? "messagePrint" : "messageSave");
    QByteArray css = ResourceProtocol::resourceData(sheet, QStringLiteral("css"));
    if (css.isEmpty())
        TBVLog("CSS file 'print.css' is missing");
    if (TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled")))
        css += ResourceProtocol::resourceData(sheet + QStringLiteral("Color"), QStringLiteral("css"));
    css.replace("</", "<\\/");
    return QStringLiteral("<HTML><HEAD><STYLE>%1</STYLE></HEAD>"
                          "<BODY style=\"background: #FFFFFF; word-wrap: break-word; -webkit-nbsp-mode: space; -webkit-line-break: after-white-space; \">"
                          "%2<DIV style=\"margin-top: 0px; margin-right: 0px; margin-bottom: 0px; margin-left: 0px; \">%3</DIV></BODY></HTML>")
        .arg(QString::fromUtf8(css), m_withHeaders ? headerHTMLSourceForMessage(content) : QString(),
             content.value(QStringLiteral("SOURCE")).toString());
}

bool WebViewRenderer::renderViewForMessageContent(const QVariantMap &content, int timeLimitMs)
{
    m_html = getHTMLForMessageContent(content);
    if (!m_documentURL.isEmpty())
        forgetRenderedDocument(m_documentURL);
    m_documentURL = registerRenderedDocument(m_html, m_account);
    m_loaded = false;
    bool finished = false;
    const QMetaObject::Connection c = connect(m_page.get(), &QWebEnginePage::loadFinished, this, [&finished] { finished = true; });
    PageOptions options;
    options.remoteContentAllowed = m_remoteContentAllowed;
    m_page->showMessage(m_documentURL, options);
    // The document shows the message's parts (pictures, attachment objects).
    if (m_uid != 0)
        m_page->setPartsOf(m_account, m_uid);
    pump([&finished] { return finished; }, timeLimitMs);
    disconnect(c);
    if (!m_loaded) {
        TBVLog("Rendering did not finish loading (%s)", finished ? "failed" : "time limit");
        return false;
    }
    // The plug-in objects are drawn by our script after the load.
    pump([this] { return m_page->pluginsReady(); }, 3000);
    if (m_forAutoReplyToolTip)
        return true;
    if (!m_forPrinting) {
        bool tagged = false;
        DOMUtils::tagURLsAndEmailAddresses(m_page.get(), [&tagged](int) { tagged = true; });
        pump([&tagged] { return tagged; }, timeLimitMs);
    }
    if (TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled"))) {
        bool tagged = false;
        DOMUtils::tagBlockquoteHeaders(m_page.get(), [&tagged] { tagged = true; });
        pump([&tagged] { return tagged; }, timeLimitMs);
    }
    return true;
}

QVariant WebViewRenderer::runIsolatedAndWait(const QString &script, int timeLimitMs)
{
    QVariant result;
    bool done = false;
    m_page->runIsolated(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    pump([&done] { return done; }, timeLimitMs);
    return result;
}

QByteArray WebViewRenderer::printToPdf(int timeLimitMs)
{
    QByteArray pdf;
    bool done = false;
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15));
    m_page->printToPdf([&](const QByteArray &bytes) {
        pdf = bytes;
        done = true;
    }, layout);
    pump([&done] { return done; }, timeLimitMs);
    return pdf;
}

QImage WebViewRenderer::renderToImage(int width, int timeLimitMs)
{
    // contentsSize is 0 at loadFinished: the height is read in our world.
    const int height = qBound(1, runIsolatedAndWait(QStringLiteral(
                                      "Math.max(document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0)")).toInt(),
                              20000);
    QWebEngineView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setPage(m_page.get());
    view.resize(width, height);
    view.show();
    QImage image;
    // The first frames may still be blank: wait for one that has the document drawn.
    QDeadlineTimer deadline(timeLimitMs);
    pump([] { return false; }, 300);
    while (!deadline.hasExpired()) {
        image = view.grab().toImage();
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; y += 7)
            for (int x = 0; x < image.width() && !drawn; x += 7)
                drawn = image.pixel(x, y) != image.pixel(0, 0);
        if (drawn)
            break;
        pump([] { return false; }, 200);
    }
    view.setPage(nullptr);
    view.hide();
    return image;
}

QString WebViewRenderer::plainText(int timeLimitMs)
{
    QString text;
    bool done = false;
    m_page->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    pump([&done] { return done; }, timeLimitMs);
    return text;
}

std::optional<QString> WebViewRenderer::getMessageTextToFirstQuotedContent(qint64 uid)
{
    return getMessageTextToFirstQuotedContent(TBVMessage(MessageRef{uid, 0, 0}, nullptr));
}

std::optional<QString> WebViewRenderer::getMessageTextToFirstQuotedContent(const TBVMessage &message)
{
    std::unique_ptr<WebViewRenderer> renderer = rendererForTooltip();
    const QVariantMap content = renderer->getMessageContentDictionary(message);
    if (!content.contains(QStringLiteral("SOURCE")) || !renderer->renderViewForMessageContent(content))
        return std::nullopt;
    // In our world: cut the document at its first quotation, drop a tagged attribution, read text.
    const QVariant result = renderer->runIsolatedAndWait(QStringLiteral(R"JS(
(function () {
  var q = document.getElementsByTagName('blockquote')[0];
  if (q) {
    for (var n = q; n && n.parentNode && n.nodeName.toUpperCase() !== 'BODY'; n = n.parentNode) {
      var p = n.parentNode;
      while (p.lastChild && p.lastChild !== n) p.removeChild(p.lastChild);
    }
    q.parentNode.removeChild(q);
  }
  var removed = false;
  var divs = document.getElementsByTagName('div');
  for (var i = divs.length - 1; i >= 0; --i) {
    var d = divs[i];
    if ((d.className || '').toUpperCase() === 'X-TBV-QUOTATION-HEADER') {
      var two = d.nextSibling ? d.nextSibling.nextSibling : null;
      var parent = d.parentNode;
      parent.removeChild(d);
      if (two && two.nodeName.toUpperCase() === 'BR') parent.removeChild(two);
      removed = true;
      break;
    }
  }
  return [document.body ? document.body.innerText : '', removed];
})()
)JS"));
    const QVariantList pair = result.toList();
    if (pair.size() != 2)
        return std::nullopt;
    QString text = pair[0].toString().trimmed();
    if (!pair[1].toBool()) {
        const qsizetype cut = std::max(text.lastIndexOf(u'\n'), text.lastIndexOf(u'\r'));
        if (cut >= 0)
            text = text.left(cut).trimmed();
    }
    return text;
}

} // namespace tbv::web
