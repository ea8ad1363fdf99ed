#pragma once
// The view that shows one message: from the top, the find bar while it is open, one of two banners
// (junk mail, blocked remote content) and the message area. In the message area the page scrolls; the
// headers view lies over the page's top and follows its scroll position, a spacer of its height heading
// the document, so headers and body scroll together. The page's policy (what loads, where clicked
// links go) is the message page's; a calendar link becomes an event file opened on the desktop. The
// view scrolls with the keyboard in fixed distances, zooms in fixed steps and finds text with a
// darkening overlay and a badge over the current match.
#include "models/TBVMessage.h"
#include "shell/EditCommands.h"
#include "web/MessagePage.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWebEngineFindTextResult>
#include <QWebEngineView>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWebEngineLoadingInfo;

namespace tbv::views {

class FindHighlightView;
class MessageHeadersView;
class MessageScrollView;
class MessageView;

// Told about the loads of the view's page (the message pane controller).
class MessageViewLoadDelegate {
public:
    virtual ~MessageViewLoadDelegate() = default;
    virtual void didPrepareToLoad(MessageView *view) = 0;
    virtual void didStartLoad(MessageView *view) = 0;
    virtual void didFinishLoad(MessageView *view) = 0;
    // errorCode: the engine's network error of the page's own load.
    virtual void didFailToLoad(MessageView *view, int errorCode) = 0;
};

// The page of a message view: the message page's policy, and calendar links handled here.
class MessageWebPage : public web::MessagePage {
    Q_OBJECT
public:
    explicit MessageWebPage(QObject *parent = nullptr);
signals:
    void calendarLinkClicked(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};

// The web view of the body: page zoom in fixed steps, no drops, a context menu of copy, select all
// and copy link only; the Edit menu's Copy and Select All act on the page.
class MessageWebView : public QWebEngineView, public shell::EditResponder {
    Q_OBJECT
public:
    explicit MessageWebView(QWidget *parent = nullptr);
    bool canPerformEditAction(const QString &action) const override;
    void performEditAction(const QString &action) override;
    MessageWebPage *messagePage() const { return m_page; }
    float textSizeMultiplier() const { return m_multiplier; }
    void setTextSizeMultiplier(float multiplier);
    void makeFontMultiplierBigger();
    void makeFontMultiplierSmaller();
    static float biggerMultiplier(float m);
    static float smallerMultiplier(float m);
    // The actions the context menu offers (tests read them).
    QList<QAction *> contextMenuActions() const;

signals:
    // A widget of the engine (its focus proxy) appeared: key events are watched there.
    void engineWidgetAdded(QWidget *widget);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

private:
    MessageWebPage *m_page;
    float m_multiplier = 1.0f;
};

class MessageView : public QWidget {
    Q_OBJECT
public:
    explicit MessageView(QWidget *parent = nullptr);
    ~MessageView() override;

    MessageWebView *webView() const { return m_webView; }
    MessageWebPage *page() const { return m_webView->messagePage(); }
    MessageHeadersView *headersView() const { return m_headersView; }
    MessageScrollView *scrollView() const { return m_scrollView; }
    FindHighlightView *highlightView() const { return m_highlightView; }
    TBVMessagePtr message() const { return m_message; }
    bool wantRemoteImages() const { return m_wantRemoteImages; }
    void setWantRemoteImages(bool want) { m_wantRemoteImages = want; }
    void setLoadDelegate(MessageViewLoadDelegate *delegate) { m_loadDelegate = delegate; }

    // Shows a message URL (empty: a blank page) under the given policy.
    void loadURL(const QString &url, const TBVMessagePtr &message, const web::PageOptions &options = {});
    void showJunkView(bool show);
    void showRemoteImagesView(bool show);
    bool junkViewShown() const;
    bool remoteImagesViewShown() const;
    QWidget *junkView() const { return m_junkView; }
    QWidget *remoteImagesView() const { return m_remoteImagesView; }
    QPushButton *notJunkButton() const { return m_notJunkButton; }
    QPushButton *remoteImagesButton() const { return m_remoteImagesButton; }
    void adjustLayout();

    QVariantMap defaultsDictionary() const;
    void restoreWithDefaults(const QVariantMap &defaults);

    // Keyboard scrolling; false for a key that is not one of the scrolling keys.
    bool scrollWithKey(QKeyEvent *event);
    // The height the page scrolls in (a page-down moves this less 16).
    int scrollContentHeight() const;
    // Steps of the last keyboard scroll (1 without smooth scrolling).
    int lastScrollSteps() const { return m_lastScrollSteps; }
    QPointF scrollPosition() const;

    // Find bar.
    void openFindView();
    void openFindViewWithSearchString(const QString &string, QObject *sender = nullptr);
    void closeFindView();
    void find(QObject *sender = nullptr);
    void findNext(QObject *sender = nullptr);
    void findPrevious(QObject *sender = nullptr);
    void searchForString(const QString &string, bool forward, QObject *sender);
    void clearFind();
    void adjustSelection();
    bool findViewOpen() const;
    bool findViewSliding() const { return m_findViewTimer.isActive(); }
    QWidget *findView() const { return m_findView; }
    QLineEdit *findSearchField() const { return m_findViewSearchField; }
    QLabel *findStatusField() const { return m_findTextField; }
    QToolButton *findNextButton() const { return m_findNextButton; }
    QToolButton *findPreviousButton() const { return m_findPreviousButton; }
    QToolButton *findCancelButton() const { return m_findCancelButton; }
    // The engine's match counting of the last search: matches and the current one (1-based).
    int lastMatchCount() const { return m_lastMatchCount; }
    int currentMatch() const { return m_currentMatch; }
    // The overlay lies over the page.
    bool isHighlighted() const;

    // Where calendar events are opened (the desktop by default); tests record them.
    static void setCalendarOpener(std::function<void(const QString &file)> opener);
    // An RFC 5545 event: noon of the day, one hour, the summary escaped.
    static QByteArray calendarEvent(const QDate &day, const QString &summary, const QDateTime &stamp);

signals:
    void notJunkClicked();
    void loadRemoteImagesClicked();
    // A search finished (status text set, overlay updated).
    void searchFinished();
    // The spacer and the headers are in place after a load or a headers change.
    void layoutAdjusted();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildBanners();
    void buildFindBar();
    void layoutBars();
    void animateOpenCloseFindView();
    void onLoadStarted();
    void onLoadProgress(int progress);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    // Shows the banner that offers the refused remote content (never for junk).
    void offerRemoteContent();
    void onLoadFinished(bool ok);
    void onScrollPositionChanged(const QPointF &position);
    void placeHeaders();
    void applySpacer();
    void handleCalendarLink(const QUrl &url);
    void scrollBy(int dx, int dy);
    void collectMatchPictures(const QString &string, int active, bool highlightCurrent);
    int findBarVisibleHeight() const;
    void setStatus(const QString &text);

    QWidget *m_containerView = nullptr;
    MessageScrollView *m_scrollView = nullptr;
    MessageWebView *m_webView = nullptr;
    MessageHeadersView *m_headersView = nullptr;
    QWidget *m_junkView = nullptr;
    QWidget *m_remoteImagesView = nullptr;
    QPushButton *m_notJunkButton = nullptr;
    QPushButton *m_remoteImagesButton = nullptr;
    QWidget *m_findView = nullptr;
    QLineEdit *m_findViewSearchField = nullptr;
    QLabel *m_findTextField = nullptr;
    QToolButton *m_findNextButton = nullptr;
    QToolButton *m_findPreviousButton = nullptr;
    QToolButton *m_findCancelButton = nullptr;
    TBVMessagePtr m_message;
    bool m_adjustingLayout = false;
    bool m_destroying = false; // the page's pending script answers arrive while it goes
    MessageViewLoadDelegate *m_loadDelegate = nullptr;
    QTimer m_findViewTimer;
    bool m_findViewOpening = false;
    int m_findViewOffset = 0;
    FindHighlightView *m_highlightView = nullptr;
    bool m_wantRemoteImages = false;

    bool m_loadStartedReported = false;
    int m_refusedAtStart = 0;
    int m_appliedSpacer = -1;
    QPointF m_scroll;
    int m_lastScrollSteps = 0;
    int m_lastMatchCount = 0;
    int m_currentMatch = 0;
    int m_searchGeneration = 0;
    QString m_lastSearch;
};

} // namespace tbv::views
