/*
 * Shows a mail message in a web page, with a headers widget floating over the page's top and
 * banners and a find bar above. The page is padded by the headers' height and the headers follow
 * its scroll position, so both seem to scroll as one. loadURL() starts a load; the page's signals
 * then reset the per-document state, inform the load delegate and end in adjustLayout(), which
 * places everything. A search runs in the engine first, then a script reports match rectangles for
 * the overlay. Answers arrive later, so callbacks check m_destroying, and those of a search also
 * m_searchGeneration.
 */
#include "views/message/MessageView.h"

#include "views/message/FindHighlightView.h"
#include "views/message/MessageHeadersView.h"
#include "views/message/MessageScrollView.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "core/TBVPrefs.h"
#include "platform/UserDefaults.h"
#include "platform/WholeFile.h"
#include "shell/Alerts.h"
#include "shell/PolishedWindow.h"

#include <QAction>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrlQuery>
#include <QUuid>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cmath>

namespace tbv::views {

namespace {

constexpr int kBannerHeight = 30;
constexpr int kFindBarHeight = 32;
// Caps both the number shown in the find bar and the rectangles collected for the overlay: 2500
// matches read as "1000 matches".
constexpr int kMatchLimit = 1000;
// The engine's network errors that are no failure of the message: an aborted (refused) navigation,
// a bad URL and an unknown scheme.
constexpr int kErrorAborted = -3;
constexpr int kErrorInvalidURL = -300;
constexpr int kErrorUnknownScheme = -302;

// One opener for the whole process, shared by all message views and created at first use. While it
// is empty, handleCalendarLink() uses the desktop's own handler.
std::function<void(const QString &)> &calendarOpener()
{
    static std::function<void(const QString &)> opener;
    return opener;
}

// A banner: one opaque colour with its text and button.
class BannerView : public QWidget {
public:
    BannerView(const QColor &color, const QString &text, QPushButton *button, QWidget *parent) : QWidget(parent), m_color(color)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 2, 10, 2);
        auto *label = new QLabel(text, this);
        // Without this the label would guess the format and could read markup characters in a
        // translated text as rich text.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label, 1);
        button->setParent(this);
        layout->addWidget(button);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_color);
    }

private:
    QColor m_color;
};

class FindBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(236, 236, 236));
        g.setColorAt(1, QColor(214, 214, 214));
        p.fillRect(rect(), g);
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor(150, 150, 150));
    }
};

// Escapes text for an iCalendar value: "a,b;c" becomes "a\,b\;c" and a line feed becomes a
// backslash and an n. Other control characters are dropped, so CR LF leaves one escaped line feed,
// and a subject cannot end its line and start another property.
QString escapeEventText(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == u'\\' || c == u';' || c == u',')
            out += u'\\', out += c;
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            out += c;
    }
    return out;
}

// Lines of at most 75 octets, continued with a space, never splitting a character.
QByteArray foldLine(const QString &line)
{
    QByteArray out;
    int octets = 0;
    for (QChar c : line) {
        const QByteArray bytes = QString(c).toUtf8();
        if (octets + bytes.size() > 75) {
            out += "\r\n ";
            // The leading space counts toward the next line's 75 octets: 200 ASCII characters come
            // out as lines of 75, 74 and 51 of them.
            octets = 1;
        }
        out += bytes;
        octets += int(bytes.size());
    }
    return out + "\r\n";
}

} // namespace

// ---------------------------------------------------------------- page and web view

MessageWebPage::MessageWebPage(QObject *parent) : web::MessagePage(parent)
{
    // Calendar links have a scheme the engine does not know: a click on one must still reach the
    // navigation decision below (which refuses everything it does not handle itself).
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
}

// Returning false cancels the navigation, so the message stays on screen while the signal's
// receiver handles the date. The scheme alone is not enough: a redirect or script navigation to it
// is left to the base class, like any other URL.
bool MessageWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked && url.scheme().compare(QLatin1String("x-tbv-date"), Qt::CaseInsensitive) == 0) {
        emit calendarLinkClicked(url);
        return false;
    }
    return web::MessagePage::acceptNavigationRequest(url, type, isMainFrame);
}

// The page is a child of the view and is set before anything else, because the view would
// otherwise create a default page without the navigation rules above.
MessageWebView::MessageWebView(QWidget *parent) : QWebEngineView(parent), m_page(new MessageWebPage(this))
{
    setPage(m_page);
    setAcceptDrops(false);
    setObjectName(QStringLiteral("messageWebView"));
    setAccessibleName(L("messagePaneAccessibleName", "Message"));
}

bool MessageWebView::event(QEvent *event)
{
    // The engine puts its own child widget into the view, and that widget receives the keys. It
    // can be added or replaced after construction, so each one is announced here for MessageView
    // to install its event filter.
    if (event->type() == QEvent::ChildAdded) {
        auto *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType()) {
            // The engine's own widget takes the keyboard focus: it carries the view's name.
            static_cast<QWidget *>(child)->setAccessibleName(accessibleName());
            emit engineWidgetAdded(static_cast<QWidget *>(child));
        }
    }
    return QWebEngineView::event(event);
}

// Steps are finer near the normal size: 1.0, 1.1, 1.2, then 1.4, 1.6 and on by 0.2 until 4.0,
// where further calls change nothing.
float MessageWebView::biggerMultiplier(float m)
{
    const double d = m;
    if (d >= 0.8 && d < 1.2)
        return m + 0.1f;
    return std::min(m + 0.2f, 4.0f);
}

// Going down from the normal size: 1.0, 0.9, 0.8, then 0.6 and 0.4, which is the floor.
float MessageWebView::smallerMultiplier(float m)
{
    const double d = m;
    if (d > 0.8 && d <= 1.2)
        return m - 0.1f;
    return std::max(m - 0.2f, 0.4f);
}

void MessageWebView::setTextSizeMultiplier(float multiplier)
{
    // Remembered apart from the engine's zoom factor, which a navigation may reset;
    // onLoadFinished() applies the remembered value again.
    m_multiplier = multiplier;
    setZoomFactor(multiplier);
}

void MessageWebView::makeFontMultiplierBigger()
{
    setTextSizeMultiplier(biggerMultiplier(m_multiplier));
}

void MessageWebView::makeFontMultiplierSmaller()
{
    setTextSizeMultiplier(smallerMultiplier(m_multiplier));
}

// These are the page's own actions, so the engine keeps their enabled state and carries them out.
// Copying a link is offered when the last context menu request was on a valid link; before the
// first request there may be none.
QList<QAction *> MessageWebView::contextMenuActions() const
{
    QList<QAction *> actions{m_page->action(QWebEnginePage::Copy), m_page->action(QWebEnginePage::SelectAll)};
    const QWebEngineContextMenuRequest *request = lastContextMenuRequest();
    if (request && request->linkUrl().isValid())
        actions << m_page->action(QWebEnginePage::CopyLinkToClipboard);
    return actions;
}

bool MessageWebView::canPerformEditAction(const QString &action) const
{
    // The page is read, never written.
    if (action == QLatin1String("copy:"))
        return m_page->hasSelection();
    return action == QLatin1String("selectAll:");
}

void MessageWebView::performEditAction(const QString &action)
{
    if (action == QLatin1String("copy:"))
        m_page->triggerAction(QWebEnginePage::Copy);
    else if (action == QLatin1String("selectAll:"))
        m_page->triggerAction(QWebEnginePage::SelectAll);
}

void MessageWebView::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes. The actions belong
    // to the page and outlive it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(contextMenuActions());
    menu->popup(event->globalPos());
}

// ---------------------------------------------------------------- message view

MessageView::MessageView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("messageView"));
    setAcceptDrops(false);
    m_scrollView = new MessageScrollView(this);
    // Created without a parent; setDocumentView() below puts it into the scroll view, which then
    // owns it. The web view, headers and overlay are created in this order because later siblings
    // are stacked above earlier ones.
    m_containerView = new QWidget;
    m_containerView->setObjectName(QStringLiteral("messageContainerView"));
    m_webView = new MessageWebView(m_containerView);
    m_headersView = new MessageHeadersView(m_containerView);
    m_highlightView = new FindHighlightView(m_containerView);
    m_highlightView->hide();
    m_scrollView->setDocumentView(m_containerView, 100);
    m_scrollView->setAdjustLayout([this] { adjustLayout(); });

    buildBanners();
    buildFindBar();
    // The find bar has to exist by now, so this follows buildFindBar().
    m_highlightView->setFindView(m_findView);

    MessageWebPage *webPage = m_webView->messagePage();
    connect(webPage, &QWebEnginePage::loadStarted, this, &MessageView::onLoadStarted);
    connect(webPage, &QWebEnginePage::loadProgress, this, &MessageView::onLoadProgress);
    connect(webPage, &QWebEnginePage::loadingChanged, this, &MessageView::onLoadingChanged);
    connect(webPage, &QWebEnginePage::loadFinished, this, &MessageView::onLoadFinished);
    connect(webPage, &web::MessagePage::rememberedRemotePicturesRefused, this, &MessageView::offerRemoteContent);
    connect(webPage, &QWebEnginePage::scrollPositionChanged, this, &MessageView::onScrollPositionChanged);
    // Content that grows or shrinks, such as a picture arriving, moves the matches, so the
    // overlay's rectangles are fetched again.
    connect(webPage, &QWebEnginePage::contentsSizeChanged, this, [this] {
        if (m_highlightView->isVisible())
            adjustSelection();
    });
    connect(webPage, &MessageWebPage::calendarLinkClicked, this, &MessageView::handleCalendarLink);
    connect(m_headersView, &MessageHeadersView::expandHeaders, this, &MessageView::adjustLayout);
    // Catches engine widgets added from now on; the loop below handles those that already exist.
    // Without both, keys pressed in the page would bypass eventFilter().
    connect(m_webView, &MessageWebView::engineWidgetAdded, this, [this](QWidget *w) { w->installEventFilter(this); });
    // Dismissing the overlay leaves the engine's own match marks and the selection in the page, so
    // both are cleared here.
    connect(m_highlightView, &FindHighlightView::dismissed, this, [this] {
        page()->findText(QString());
        page()->runIsolated(QStringLiteral("window.getSelection().removeAllRanges();"));
    });
    m_findViewTimer.setInterval(33);
    connect(&m_findViewTimer, &QTimer::timeout, this, &MessageView::animateOpenCloseFindView);
    for (QObject *child : m_webView->children())
        if (child->isWidgetType())
            child->installEventFilter(this);
    // Last, because it uses the bars, the banners and all the views created above.
    adjustLayout();
}

MessageView::~MessageView()
{
    // Set first: deleting the web view below can run pending callbacks, and their QPointer to this
    // view is not yet null at that point. The flag is what makes them return.
    m_destroying = true;
    m_findViewTimer.stop();
    m_loadDelegate = nullptr;
    // Load and scroll signals sent while the page is torn down must not reach handlers that use
    // m_webView.
    m_webView->messagePage()->disconnect(this);
    m_webView->disconnect(this);
    delete m_webView; // its page answers pending scripts now, while this view is whole
    m_webView = nullptr;
}

void MessageView::buildBanners()
{
    m_notJunkButton = new QPushButton(L("notJunkButton", "Not Junk"));
    m_notJunkButton->setObjectName(QStringLiteral("notJunkButton"));
    m_junkView = new BannerView(QColor(230, 200, 140), L("junkBannerText", "This message is probably junk mail."), m_notJunkButton, this);
    m_junkView->setObjectName(QStringLiteral("junkView"));
    m_remoteImagesButton = new QPushButton(L("loadRemoteImagesButton", "Load Remote Content"));
    m_remoteImagesButton->setObjectName(QStringLiteral("remoteImagesButton"));
    m_remoteImagesView = new BannerView(QColor(194, 224, 255),
                                        L("remoteImagesBannerText", "Remote content in this message was blocked to protect your privacy."),
                                        m_remoteImagesButton, this);
    m_remoteImagesView->setObjectName(QStringLiteral("remoteImagesView"));
    // Hidden explicitly, since child widgets otherwise appear with their parent. junkViewShown()
    // and remoteImagesViewShown() read this same state.
    m_junkView->hide();
    m_remoteImagesView->hide();
    connect(m_notJunkButton, &QPushButton::clicked, this, &MessageView::notJunkClicked);
    connect(m_remoteImagesButton, &QPushButton::clicked, this, &MessageView::loadRemoteImagesClicked);
}

void MessageView::buildFindBar()
{
    m_findView = new FindBar(this);
    m_findView->setObjectName(QStringLiteral("findView"));
    auto *layout = new QHBoxLayout(m_findView);
    layout->setContentsMargins(8, 3, 8, 4);
    m_findViewSearchField = new QLineEdit(m_findView);
    m_findViewSearchField->setObjectName(QStringLiteral("findViewSearchField"));
    m_findViewSearchField->setClearButtonEnabled(true);
    m_findViewSearchField->setPlaceholderText(L("findPlaceholder", "Find"));
    m_findViewSearchField->installEventFilter(this);
    m_findTextField = new QLabel(m_findView);
    m_findTextField->setObjectName(QStringLiteral("findTextField"));
    m_findTextField->setMinimumWidth(90);
    m_findPreviousButton = new QToolButton(m_findView);
    m_findPreviousButton->setObjectName(QStringLiteral("findPreviousButton"));
    m_findPreviousButton->setArrowType(Qt::LeftArrow);
    m_findPreviousButton->setAccessibleName(L("findPrevious", "Previous"));
    m_findNextButton = new QToolButton(m_findView);
    m_findNextButton->setObjectName(QStringLiteral("findNextButton"));
    m_findNextButton->setArrowType(Qt::RightArrow);
    m_findNextButton->setAccessibleName(L("findNext", "Next"));
    m_findCancelButton = new QToolButton(m_findView);
    m_findCancelButton->setObjectName(QStringLiteral("findCancelButton"));
    m_findCancelButton->setText(L("findDone", "Done"));
    layout->addWidget(m_findViewSearchField, 1);
    layout->addWidget(m_findTextField);
    layout->addWidget(m_findPreviousButton);
    layout->addWidget(m_findNextButton);
    layout->addWidget(m_findCancelButton);
    connect(m_findNextButton, &QToolButton::clicked, this, [this] { findNext(m_findNextButton); });
    connect(m_findPreviousButton, &QToolButton::clicked, this, [this] { findPrevious(m_findPreviousButton); });
    connect(m_findCancelButton, &QToolButton::clicked, this, [this] { closeFindView(); });
    m_findView->hide();
}

int MessageView::findBarVisibleHeight() const
{
    if (m_findView->isHidden())
        return 0;
    // bottom() is the last row inside the bar, hence the 1. Half open, the bar lies at y -16 with
    // height 32, so its bottom is 15 and 16 rows are visible.
    return std::max(0, m_findView->geometry().bottom() + 1);
}

bool MessageView::junkViewShown() const
{
    // isHidden() rather than !isVisible(): a banner that was asked for counts as shown even while
    // the window itself is not on screen, so the layout already leaves room for it.
    return !m_junkView->isHidden();
}

bool MessageView::remoteImagesViewShown() const
{
    return !m_remoteImagesView->isHidden();
}

void MessageView::layoutBars()
{
    const int w = width();
    int top = findBarVisibleHeight();
    // The bar slides down from above the view's top edge: at an offset of 8 it lies at y -24, and
    // at 32 it is fully visible at y 0.
    if (!m_findView->isHidden())
        m_findView->setGeometry(0, m_findViewOffset - kFindBarHeight, w, kFindBarHeight);
    top = std::max(0, m_findViewOffset);
    if (m_findView->isHidden())
        top = 0;
    // Both banners use the same place, under the find bar.
    for (QWidget *banner : {m_junkView, m_remoteImagesView})
        banner->setGeometry(0, top, w, kBannerHeight);
    // One banner height is added even when both are up, as they overlap. With the find bar open
    // and a banner shown, the scroll view starts at 32 + 30 = 62, and in a view 600 high it gets
    // 538.
    if (junkViewShown() || remoteImagesViewShown())
        top += kBannerHeight;
    m_scrollView->setGeometry(0, top, w, std::max(0, height() - top));
}

void MessageView::showJunkView(bool show)
{
    m_junkView->setVisible(show);
    // Raised because the other banner may occupy the same place; the one shown last is on top.
    if (show)
        m_junkView->raise();
    layoutBars();
}

void MessageView::showRemoteImagesView(bool show)
{
    m_remoteImagesView->setVisible(show);
    if (show)
        m_remoteImagesView->raise();
    layoutBars();
}

void MessageView::adjustLayout()
{
    // The headers' expandHeaders signal leads back here, so a call made during the layout returns
    // instead of starting it over.
    if (m_adjustingLayout)
        return;
    m_adjustingLayout = true;
    // The order matters: placing the bars resizes the scroll view, which tiles the container whose
    // size is read next. Only then can the web view and the overlay be fitted to it.
    layoutBars();
    const QSize area = m_containerView->size();
    m_webView->setGeometry(0, 0, area.width(), area.height());
    m_highlightView->setGeometry(m_webView->geometry());
    // Before applySpacer(), because giving the headers a new width can change their height, which
    // the spacer is computed from.
    placeHeaders();
    applySpacer();
    if (findViewOpen())
        adjustSelection();
    if (m_highlightView->isVisible())
        m_highlightView->update();
    m_adjustingLayout = false;
}

void MessageView::placeHeaders()
{
    // The page's own scroll bar stays uncovered.
    const int scrollBar = 15;
    const int w = std::max(200, m_containerView->width() - scrollBar);
    const double zoom = m_webView->zoomFactor();
    if (m_headersView->width() != w)
        m_headersView->resize(w, m_headersView->height());
    // m_scroll is in page units and the widget in screen units: scrolled by 100 at zoom 1.5, the
    // headers stand at y -150. They leave the view at the top just as page content does.
    m_headersView->move(0, -int(std::lround(m_scroll.y() * zoom)));
    m_headersView->raise();
    if (m_highlightView->isVisible())
        m_highlightView->raise();
}

void MessageView::applySpacer()
{
    const double zoom = m_webView->zoomFactor();
    const int height = m_headersView->message() ? m_headersView->height() : 0;
    // Padding in the page is magnified by the zoom, so the height is divided by it: headers of 90
    // at zoom 1.2 need 75. Rounding up keeps the text clear of the headers: 100 at zoom 1.5 gives
    // 67. Without a message the spacer is 0.
    const int css = int(std::ceil(height / (zoom > 0 ? zoom : 1.0)));
    // -1 marks a document that has no spacer yet. No computed value equals it, so the first call
    // after a load begins applies the spacer even if it is 0. When nothing changed, layoutAdjusted
    // is not emitted either.
    if (css == m_appliedSpacer)
        return;
    m_appliedSpacer = css;
    // The next document gets the spacer as soon as it is parsed; the shown one at once.
    QWebEngineScriptCollection &scripts = page()->scripts();
    // Inserting does not replace a script of the same name, so the old one is removed first;
    // otherwise spacers of earlier heights would run in new documents too.
    for (const QWebEngineScript &old : scripts.find(QStringLiteral("tbvHeaderSpacer")))
        scripts.remove(old);
    QWebEngineScript spacer;
    spacer.setName(QStringLiteral("tbvHeaderSpacer"));
    // A world of its own: scripts of the message cannot see or alter what runs here, though both
    // work on the same document.
    spacer.setWorldId(QWebEngineScript::ApplicationWorld);
    spacer.setInjectionPoint(QWebEngineScript::DocumentReady);
    spacer.setRunsOnSubFrames(false);
    spacer.setSourceCode(QStringLiteral("document.documentElement.style.setProperty('padding-top','%1px','important');").arg(css));
    scripts.insert(spacer);
    page()->runIsolated(QStringLiteral("(function(){var s=document.documentElement&&document.documentElement.style;"
                                       "if(s){s.setProperty('padding-top','%1px','important');}return true;})()")
                            .arg(css),
                        [self = QPointer<MessageView>(this)](const QVariant &) {
                            // The script is answered asynchronously, so the signal comes after the
                            // page has taken the padding, not when applySpacer() returns.
                            if (self && !self->m_destroying)
                                emit self->layoutAdjusted();
                        });
}

void MessageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    adjustLayout();
}

QVariantMap MessageView::defaultsDictionary() const
{
    return {{QStringLiteral("scrollView"), m_scrollView->defaultsDictionary()}};
}

void MessageView::restoreWithDefaults(const QVariantMap &defaults)
{
    // A missing entry leaves the panel as it is. Passing on an empty map instead would close it,
    // since the scroll view reads a missing key as closed.
    if (defaults.contains(QStringLiteral("scrollView")))
        m_scrollView->restoreWithDefaults(defaults.value(QStringLiteral("scrollView")).toMap());
}

// ---------------------------------------------------------------- loading

void MessageView::loadURL(const QString &url, const TBVMessagePtr &message, const web::PageOptions &options)
{
    m_message = message;
    // The matches belong to the old document. The text in the find field and the bar itself stay,
    // so onLoadFinished() can repeat the search in the new message.
    clearFind();
    m_appliedSpacer = -1;
    m_scroll = QPointF();
    // An empty URL means no message: a blank page is loaded with default options, and
    // offerRemoteContent() ignores it by its scheme.
    if (url.isEmpty()) {
        m_highlightView->hide();
        page()->showMessage(QStringLiteral("about:blank"), {});
        return;
    }
    page()->showMessage(url, options);
}

void MessageView::onLoadStarted()
{
    m_loadStartedReported = false;
    // The list of refused requests may still hold earlier ones. Its length is noted here so that
    // onLoadFinished() looks at the new entries alone: with 4 before and 6 after, the last two
    // count.
    m_refusedAtStart = int(page()->refusedRequests().size());
    m_appliedSpacer = -1;
    if (m_loadDelegate)
        m_loadDelegate->didPrepareToLoad(this);
}

void MessageView::onLoadProgress(int progress)
{
    if (progress <= 0 || m_loadStartedReported)
        return;
    // The first positive progress stands for the arrival of the new document. The flag lets the
    // reset below and didStartLoad() happen once per load, however many progress signals follow.
    m_loadStartedReported = true;
    // A new document: at the top, at the normal size.
    m_scroll = QPointF();
    m_webView->setTextSizeMultiplier(1.0f);
    placeHeaders();
    if (m_loadDelegate)
        m_loadDelegate->didStartLoad(this);
}

void MessageView::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // Failures of other addresses are ignored; the message's own URL has to match.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.url() != page()->ownURL())
        return;
    const int code = info.errorCode();
    TBVLog("WebView Loading error: [%s] [%d %s]", qPrintable(info.url().toString()), code, qPrintable(info.errorString()));
    // A refused navigation, a bad or unknown URL: no failure of the message.
    if (code == kErrorAborted || code == kErrorInvalidURL || code == kErrorUnknownScheme)
        return;
    if (m_loadDelegate)
        m_loadDelegate->didFailToLoad(this, code);
}

void MessageView::onLoadFinished(bool ok)
{
    // A load may finish without any positive progress. Making up for it here keeps the delegate's
    // order: didStartLoad() comes before didFinishLoad().
    if (!m_loadStartedReported)
        onLoadProgress(100);
    // Remote content the policy refused during this load shows the banner (never for junk).
    const QStringList refused = page()->refusedRequests().mid(m_refusedAtStart);
    bool remoteRefused = false;
    for (const QString &r : refused)
        remoteRefused = remoteRefused || r.startsWith(QLatin1String("http:"), Qt::CaseInsensitive)
                        || r.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    if (remoteRefused)
        offerRemoteContent();
    // The result is not used: a failure is reported by onLoadingChanged(), and didFinishLoad()
    // follows for a failed load as well.
    Q_UNUSED(ok);
    // Before adjustLayout(), which places the headers and computes the spacer from the current
    // zoom.
    m_webView->setZoomFactor(m_webView->textSizeMultiplier());
    adjustLayout();
    if (m_loadDelegate)
        m_loadDelegate->didFinishLoad(this);
    // An open find bar searches the new document after 100 ms. The sender is this view, not a
    // control of the bar, so a miss does not beep.
    if (findViewOpen())
        QTimer::singleShot(100, this, [this] { find(this); });
}

void MessageView::offerRemoteContent()
{
    // The banner is pointless when remote content is already allowed, and junk mail does not get
    // the offer. Blank pages and pages without a URL have no message to load content for.
    if (!page()->options().junk && !page()->options().remoteContentAllowed && !page()->ownURL().isEmpty()
        && page()->ownURL().scheme() != QLatin1String("about"))
        showRemoteImagesView(true);
}

void MessageView::onScrollPositionChanged(const QPointF &position)
{
    m_scroll = position;
    placeHeaders();
    // Match rectangles are relative to the visible part of the page, so scrolling makes them stale
    // and they are collected again.
    if (m_highlightView->isVisible())
        adjustSelection();
}

QPointF MessageView::scrollPosition() const
{
    // Asks the page directly. m_scroll holds the last position signalled and is set to zero as
    // soon as a new document begins.
    return page()->scrollPosition();
}

// ---------------------------------------------------------------- calendar links

void MessageView::setCalendarOpener(std::function<void(const QString &)> opener)
{
    calendarOpener() = std::move(opener);
}

// Builds a one-event calendar file with CR LF line ends. The variable lines go through foldLine(),
// since a long subject would exceed the line limit, and the subject is escaped before it is folded
// so that the added breaks are not escaped themselves.
QByteArray MessageView::calendarEvent(const QDate &day, const QString &summary, const QDateTime &stamp)
{
    const QString date = day.toString(QStringLiteral("yyyyMMdd"));
    QByteArray out;
    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tamblevor Mail//Calendar link//EN\r\nBEGIN:VEVENT\r\n";
    out += foldLine(QStringLiteral("UID:%1@tamblevor-mail").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    out += foldLine(QStringLiteral("DTSTAMP:%1").arg(stamp.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))));
    // No zone and no trailing Z: the event is at noon to one o'clock wherever it is read. The
    // stamp above is in UTC and says so with its Z.
    out += foldLine(QStringLiteral("DTSTART:%1T120000").arg(date));
    out += foldLine(QStringLiteral("DTEND:%1T130000").arg(date));
    out += foldLine(QStringLiteral("SUMMARY:%1").arg(escapeEventText(summary)));
    out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return out;
}

void MessageView::handleCalendarLink(const QUrl &url)
{
    const QString text = QUrlQuery(url).queryItemValue(QStringLiteral("date"), QUrl::FullyDecoded);
    // Month first, two digits each, then a four-digit year. Text in another form, or a day such as
    // 02-30, gives an invalid date and ends in the log.
    const QDate day = QDate::fromString(text, QStringLiteral("MM-dd-yyyy"));
    if (!day.isValid()) {
        TBVLog("Calendar link without a usable date: %s", qPrintable(url.toString()));
        return;
    }
    // A private folder of this process for the event files.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tbv-events-XXXXXX"));
    // Shared by all views, like the folder, which is created at the first click and removed with
    // its files when the process exits normally. The number gives each click a new file, so an
    // event still open elsewhere is not overwritten.
    static int counter = 0;
    if (!folder.isValid()) {
        TBVLog("No folder for calendar events");
        return;
    }
    const QString path = folder.filePath(QStringLiteral("event-%1.ics").arg(++counter));
    const QByteArray bytes = calendarEvent(day, m_message ? m_message->subject() : QString(), QDateTime::currentDateTimeUtc());
    // The file is opened further down only once it is written. An empty reason means success;
    // otherwise the user sees the reason in an alert.
    if (const QString why = replaceFileContents(path, bytes); !why.isEmpty()) {
        TBVLog("Cannot write the calendar event %s: %s", qPrintable(path), qPrintable(why));
        shell::AlertRequest alert;
        alert.messageText = L("calendarEventNotWrittenTitle", "The event could not be made");
        alert.informativeText = why;
        shell::Alerts::show(alert);
        return;
    }
    if (calendarOpener())
        calendarOpener()(path);
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        TBVLog("The desktop did not open the calendar event %s", qPrintable(path));
}

// ---------------------------------------------------------------- keyboard scrolling

int MessageView::scrollContentHeight() const
{
    // The height of the visible pane, not of the whole document; scrollWithKey() derives its page
    // distance from it.
    return m_webView->height();
}

void MessageView::scrollBy(int dx, int dy)
{
    const double zoom = m_webView->zoomFactor() > 0 ? m_webView->zoomFactor() : 1.0;
    // The distances are screen pixels and the page scrolls in its own units, so 16 at zoom 2
    // becomes 8. The call returns before the page has moved.
    page()->runIsolated(QStringLiteral("window.scrollBy(%1,%2);").arg(dx / zoom).arg(dy / zoom));
}

bool MessageView::scrollWithKey(QKeyEvent *event)
{
    bool smooth = TBVPrefs::boolForKey(QStringLiteral("SmoothScrollingInMessagePane"));
    // Alt reverses the preference for this one key press.
    if (event->modifiers() & Qt::AltModifier)
        smooth = !smooth;
    const double zoom = m_webView->zoomFactor() > 0 ? m_webView->zoomFactor() : 1.0;
    // 16 less than a full pane, so a strip of the old text stays in sight: a pane of 600 moves by
    // 584.
    const int pageDistance = scrollContentHeight() - 16;
    int dx = 0, dy = 0, step = 0;
    bool toTop = false, toBottom = false;
    // A step of 0 means the key is not split into small steps, which holds for sideways moves.
    // Unknown keys return false, and the caller lets them through to the page.
    switch (event->key()) {
    case Qt::Key_Up: dy = -16; step = 1; break;
    case Qt::Key_Down: dy = 16; step = 1; break;
    case Qt::Key_Left: dx = -16; break;
    case Qt::Key_Right: dx = 16; break;
    case Qt::Key_PageUp: dy = -pageDistance; step = 8; break;
    case Qt::Key_PageDown:
    case Qt::Key_Space: dy = pageDistance; step = 8; break;
    case Qt::Key_Home: toTop = true; break;
    case Qt::Key_End: toBottom = true; break;
    default: return false;
    }
    // Space was set to page down above; Shift turns it into page up.
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ShiftModifier))
        dy = -pageDistance;
    if (toTop || toBottom) {
        m_lastScrollSteps = 1;
        // Home and End keep the horizontal position and ignore the smooth setting.
        page()->runIsolated(toTop ? QStringLiteral("window.scrollTo(window.scrollX,0);")
                                  : QStringLiteral("window.scrollTo(window.scrollX,document.documentElement.scrollHeight);"));
        return true;
    }
    Q_UNUSED(zoom);
    if (!smooth || step == 0) {
        m_lastScrollSteps = 1;
        scrollBy(dx, dy);
        return true;
    }
    // Smooth: the same distance in small steps, each drawn (the last may overshoot and is held by the
    // document's end).
    int covered = 0;
    int steps = 0;
    const int sign = dy < 0 ? -1 : 1;
    // An arrow key makes 16 steps of 1. A page distance of 584 makes 73 steps of 8, while 484
    // makes 61 steps and covers 488.
    while (covered < std::abs(dy)) {
        scrollBy(0, sign * step);
        covered += step;
        ++steps;
    }
    m_lastScrollSteps = steps;
    return true;
}

bool MessageView::eventFilter(QObject *watched, QEvent *event)
{
    // Return, Escape and the Find shortcut act by clicking the bar's buttons, so they take the
    // same path as the mouse, including the beep on a miss. Other keys are left to the field for
    // editing.
    if (watched == m_findViewSearchField && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_findViewSearchField->selectAll();
            m_findNextButton->click();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_findCancelButton->click();
            return true;
        }
        if (key->matches(QKeySequence::Find)) {
            m_findNextButton->click();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && watched != m_findViewSearchField) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Shortcuts with Control or Meta go on unhandled. Alt is not excluded, because
        // scrollWithKey() gives it a meaning.
        if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            return false;
        // Tab leaves the message for the window's next pane instead of walking the page's links.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // True swallows the key, so the engine does not scroll the page a second time for it.
        return scrollWithKey(key);
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- find

bool MessageView::findViewOpen() const
{
    // Also true while the bar slides shut, since it is hidden at the end of the slide.
    return !m_findView->isHidden();
}

bool MessageView::isHighlighted() const
{
    return m_highlightView->isVisible();
}

void MessageView::setStatus(const QString &text)
{
    m_findTextField->setText(text);
}

void MessageView::openFindView()
{
    if (!findViewOpen()) {
        // The slide starts from nothing visible. The bar is shown before layoutBars(), which does
        // not place a hidden one.
        m_findViewOffset = 0;
        m_findView->show();
        m_findView->raise();
        m_findViewOpening = true;
        m_findViewTimer.start();
        layoutBars();
    } else if (m_findViewTimer.isActive() && !m_findViewOpening) {
        // Closing: turn back.
        m_findViewOpening = true;
    }
    // Done for a bar that was already open too, so a repeated Find command lets the user type over
    // the old text.
    m_findViewSearchField->setFocus(Qt::ShortcutFocusReason);
    m_findViewSearchField->selectAll();
}

void MessageView::openFindViewWithSearchString(const QString &string, QObject *sender)
{
    // An empty string does not open the bar; the search below then clears any earlier marks.
    // Unlike openFindView(), this leaves the keyboard focus where it is.
    if (!findViewOpen() && !string.isEmpty()) {
        m_findViewOffset = 0;
        m_findView->show();
        m_findView->raise();
        m_findViewOpening = true;
        m_findViewTimer.start();
    }
    m_findViewSearchField->setText(string);
    find(sender);
}

void MessageView::closeFindView()
{
    if (!findViewOpen())
        return;
    m_highlightView->hide();
    m_headersView->setSearchString(QString());
    // An empty search makes the engine drop its own match marks; hiding the overlay does not touch
    // them.
    page()->findText(QString());
    // A running opening slide turns around.
    m_findViewOpening = false;
    // The bar stays open in the sense of findViewOpen() until the timer has moved it out of sight
    // and hidden it.
    if (!m_findViewTimer.isActive())
        m_findViewTimer.start();
    m_webView->setFocus(Qt::OtherFocusReason);
}

void MessageView::animateOpenCloseFindView()
{
    const int h = kFindBarHeight;
    const int before = m_findViewOffset;
    if (m_findViewOpening && m_findViewOffset < h)
        m_findViewOffset = std::min(h, m_findViewOffset + h / 4);
    else if (!m_findViewOpening && m_findViewOffset > 0)
        m_findViewOffset = std::max(0, m_findViewOffset - h / 4);
    if (m_findViewOffset != before) {
        adjustLayout();
    } else {
        // The tick after the last change finds nothing to move and ends the slide. After closing,
        // the bar is hidden before the layout runs, so that no space is kept for it.
        m_findViewTimer.stop();
        if (!m_findViewOpening)
            m_findView->hide();
        adjustLayout();
    }
}

void MessageView::find(QObject *sender)
{
    // Until the new result arrives, adjustSelection() has no string to work with and leaves the
    // overlay alone.
    m_lastSearch.clear();
    searchForString(m_findViewSearchField->text(), true, sender);
}

void MessageView::findNext(QObject *sender)
{
    searchForString(m_findViewSearchField->text(), true, sender);
}

void MessageView::findPrevious(QObject *sender)
{
    searchForString(m_findViewSearchField->text(), false, sender);
}

// Forgets the matches without closing the bar or emptying its field. The overlay's pieces are
// emptied before it is repainted, so no old picture remains.
void MessageView::clearFind()
{
    m_highlightView->setSelectedText(QString());
    m_highlightView->setSelectedTextRect(QRect());
    m_highlightView->setTextRects({});
    setStatus(QString());
    m_lastMatchCount = 0;
    m_currentMatch = 0;
    m_lastSearch.clear();
    m_highlightView->update();
}

namespace {
QString matchesText(int count)
{
    // The translated text is filled by replacement rather than used as a printf format. A count of
    // 1 has its own string: "1 match", but "12 matches".
    return count == 1 ? L("localizedOneMatchString", "1 match")
                      : L("localizedMultipleMatchesFormatString", "%d matches").replace(QLatin1String("%d"), QString::number(count));
}
} // namespace

void MessageView::searchForString(const QString &string, bool forward, QObject *sender)
{
    m_headersView->setSearchString(string);
    // Each search gets a new number, and an answer carrying an older one is dropped. Typing
    // quickly therefore cannot let a slow earlier search overwrite a later one.
    const int generation = ++m_searchGeneration;
    if (string.isEmpty()) {
        m_highlightView->hide();
        setStatus(QString());
        m_lastMatchCount = m_currentMatch = 0;
        page()->findText(QString());
        page()->runIsolated(QStringLiteral("window.getSelection().removeAllRanges();"));
        emit searchFinished();
        return;
    }
    // A miss beeps for a search made from the bar's own controls, not for one started by a load or
    // another caller.
    const bool beepOnMiss = sender && (sender == m_findNextButton || sender == m_findPreviousButton || sender == m_findViewSearchField);
    auto *window = qobject_cast<shell::PolishedWindow *>(this->window());
    // Holds the window's focus in place while the engine searches; the result callback releases
    // it.
    if (window)
        window->setCanChangeFirstResponder(false);
    // The result can come after this view or its window is gone, so both are held by pointers that
    // turn null on destruction.
    QPointer<MessageView> self(this);
    QPointer<shell::PolishedWindow> guardWindow(window);
    page()->findText(string, forward ? QWebEnginePage::FindFlags() : QWebEnginePage::FindBackward,
                     [self, guardWindow, string, generation, beepOnMiss](const QWebEngineFindTextResult &result) {
                         // Released before the checks below: an outdated result, or one for a
                         // destroyed view, returns early and would otherwise leave the window's
                         // focus locked.
                         if (guardWindow)
                             guardWindow->setCanChangeFirstResponder(true);
                         if (!self || self->m_destroying || generation != self->m_searchGeneration)
                             return;
                         self->m_lastMatchCount = result.numberOfMatches();
                         self->m_currentMatch = result.activeMatch();
                         if (result.numberOfMatches() == 0) {
                             self->m_highlightView->hide();
                             // A word only in the headers is found there, highlighted, not "Not found".
                             if (const int inHeaders = self->m_headersView->searchMatchCount(); inHeaders > 0) {
                                 self->setStatus(matchesText(inHeaders));
                                 emit self->searchFinished();
                                 return;
                             }
                             self->setStatus(L("localizedNoMatchesString", "Not found"));
                             if (beepOnMiss)
                                 shell::Alerts::beep();
                             emit self->searchFinished();
                             return;
                         }
                         // The status shows at most kMatchLimit, while m_lastMatchCount keeps the
                         // engine's full number. Matches in the headers are not added when the
                         // body has some.
                         const int shown = std::min(result.numberOfMatches(), kMatchLimit);
                         self->setStatus(matchesText(shown));
                         // Remembered once there is a match, for adjustSelection() to collect the
                         // rectangles again without a new engine search.
                         self->m_lastSearch = string;
                         self->collectMatchPictures(string, result.activeMatch(), true);
                     });
}

void MessageView::adjustSelection()
{
    // With no overlay on screen or no successful search there is nothing to move. The search
    // number is not raised, so a refresh does not invalidate a search in progress.
    if (!m_highlightView->isVisible() || m_lastSearch.isEmpty())
        return;
    collectMatchPictures(m_lastSearch, m_currentMatch, false);
}

void MessageView::collectMatchPictures(const QString &string, int active, bool highlightCurrent)
{
    // Match rectangles from our own world, in the page's coordinates; the pictures are cut from a
    // picture of the page (the overlay is not part of it).
    const QString needle = QString::fromUtf8(QJsonDocument(QJsonArray{string}).toJson(QJsonDocument::Compact));
    // Text nodes are searched one by one, ignoring case and without overlaps: "aa" occurs twice in
    // "aaaa". The first match has number 1, and the one numbered active becomes current even
    // beyond the limit. Matches without a visible size, such as hidden text, are counted but give
    // no rectangle.
    const QString script = QStringLiteral(
        "(function(needles, active, limit){"
        "var needle=needles[0].toLowerCase(); var rects=[]; var current=null; var count=0;"
        "if(!document.body||!needle) return {rects:rects,current:current};"
        "var walker=document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT); var node;"
        "while((node=walker.nextNode())){var t=node.data.toLowerCase(); var i=t.indexOf(needle);"
        " while(i>=0){count++; if(rects.length<limit||count==active){var r=document.createRange(); r.setStart(node,i);"
        "  r.setEnd(node,i+needle.length); var b=r.getBoundingClientRect(); var v=[b.left,b.top,b.width,b.height];"
        "  if(b.width>0&&b.height>0){ if(rects.length<limit) rects.push(v); if(count==active) current=v; }}"
        "  i=t.indexOf(needle,i+needle.length);}}"
        "return {rects:rects,current:current};})(%1,%2,%3)")
                               .arg(needle)
                               .arg(active)
                               .arg(kMatchLimit);
    QPointer<MessageView> self(this);
    const int generation = m_searchGeneration;
    page()->runIsolated(script, [self, generation, string, highlightCurrent](const QVariant &value) {
        // The script answers later, and by then a newer search may have started or the view may be
        // closing.
        if (!self || self->m_destroying || generation != self->m_searchGeneration)
            return;
        const double zoom = self->m_webView->zoomFactor() > 0 ? self->m_webView->zoomFactor() : 1.0;
        const QVariantMap answer = value.toMap();
        auto toRect = [zoom](const QVariant &v) {
            const QVariantList l = v.toList();
            // When the script found no current match it returns null, which becomes an empty list
            // here and thus an empty rectangle.
            if (l.size() != 4)
                return QRect();
            // Page units become widget pixels, widened to whole ones: left 10.2 and width 20 at
            // zoom 1.5 span 15.3 to 45.3, giving 15 to 46.
            return QRectF(l[0].toDouble() * zoom, l[1].toDouble() * zoom, l[2].toDouble() * zoom, l[3].toDouble() * zoom).toAlignedRect();
        };
        const QImage shot = self->m_webView->grab().toImage();
        const qreal ratio = shot.devicePixelRatio() > 0 ? shot.devicePixelRatio() : 1.0;
        QList<TextMatchPicture> pictures;
        const QRect bounds(QPoint(0, 0), self->m_webView->size());
        for (const QVariant &v : answer.value(QStringLiteral("rects")).toList()) {
            const QRect r = toRect(v);
            // Matches scrolled out of sight have no pixels in the picture, so they are left out of
            // the overlay.
            if (!r.intersects(bounds))
                continue;
            // The picture has device pixels. At a ratio of 2 the rectangle 10, 20, 30, 12 is cut
            // from 20, 40, 60, 24, while the pair keeps the widget rectangle for drawing.
            const QRect device(int(r.left() * ratio), int(r.top() * ratio), int(r.width() * ratio), int(r.height() * ratio));
            pictures.append({r, shot.copy(device)});
        }
        FindHighlightView *overlay = self->m_highlightView;
        const QRect current = toRect(answer.value(QStringLiteral("current")));
        if (!overlay->isVisible()) {
            overlay->setGeometry(self->m_webView->geometry());
            overlay->show();
            overlay->raise();
        }
        QFont font = self->font();
        // Sizes the overlay's text to the match: a rectangle 20 high gives a font of 16 pixels,
        // and small ones stop at 8. Without a current match the view's own font stays.
        if (current.height() > 0)
            font.setPixelSize(std::max(8, int(current.height() * 0.8)));
        // A new search hands the overlay its string and font as well; a refresh after scrolling or
        // layout merely replaces pictures and rectangle.
        if (highlightCurrent) {
            overlay->hightLightTextInRects(pictures);
            overlay->highlightSelectedText(string, current, font);
        } else {
            overlay->setTextRects(pictures);
            overlay->setSelectedTextRect(current);
            overlay->update();
        }
        // Also emitted after a refresh, so a listener can receive it several times for one search.
        emit self->searchFinished();
    });
}

} // namespace tbv::views
