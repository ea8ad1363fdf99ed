#pragma once
// The controller of one message view: the main window's message pane and each message viewer window
// have one. Given a message it decides what the page may load (remote content, images of junk mail),
// shows the banners, loads the message through its URL or its raw source, lays a progress veil over
// a slow load, marks the message read a moment after it has been shown, and reloads on preference
// and junk-status changes. A message written from a template ("X-MAIL-TEMPLATE") is shown inside
// that template. Plain to embed: a widget, display a message by row id or object, blank, signals.
#include "shell/ActionRouter.h"
#include "shell/AlphaProgressView.h"
#include "views/message/MessagePane.h"
#include "views/message/MessageView.h"
#include "views/toolbox/SiblingPanel.h"

#include "models/TBVMessage.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

namespace tbv::views {

class MessageHeadersView;

class MessagePaneManager : public QObject, public MessageViewLoadDelegate, public MessagePane {
    Q_OBJECT
public:
    // When the message view (and with it the web engine, which takes a second or more to start) is
    // made: at once, or when it is first used, so that a window's first paint need not wait for it
    // (the main window makes it once it has been painted).
    enum class ViewCreation { Now, OnFirstUse };

    explicit MessagePaneManager(QWidget *parentWidget = nullptr, QObject *parent = nullptr,
                                ViewCreation creation = ViewCreation::Now);
    ~MessagePaneManager() override;

    // The widget to embed: the message view, or with OnFirstUse the box it will be made in.
    QWidget *widget() const override { return m_widget; }
    // Makes the view when it is not made yet.
    MessageView *messageView() const { return m_messageView.get(); }
    // Null until the view is made.
    MessageView *madeMessageView() const { return m_messageView.made(); }
    MessageHeadersView *headersView() const;
    QWidget *focusWidget() const override;
    void whenViewMade(std::function<void(QWidget *focus)> made) override;
    void makeView() override { m_messageView.get(); }

    void displayMessage(const TBVMessagePtr &message);
    void displayMessageWithUID(qint64 uid) override;
    void displayMessageSource(const TBVMessagePtr &message);
    void reloadCurrentMessage();
    void blankMessagePane() override;
    void showSearch(const QString &text, bool inContent) override;
    void selectionHTML(std::function<void(const QString &)> done) override;
    bool displayedSource(std::function<void(const QString &)> done) override;
    void toggleViewSource();
    bool isDisplayedAsSource() const { return m_message && m_displayAsSource; }
    bool hasTemplate() const { return m_hasTemplate; }
    TBVMessagePtr displayedMessage() const override { return m_message; }
    // The message URL of a row (its account from its mailbox).
    static QString messageURL(const TBVMessagePtr &message);
    static TBVMessagePtr messageForUID(qint64 uid);

    // Actions (menus, banners).
    void notJunkCommand();
    void whitelistSenderCommand();
    void blacklistSenderCommand();
    void loadRemoteImagesCommand();
    void makeFontBigger();
    void makeFontSmaller();

    void refreshWebViewPreferences(const QString &notification = QString());
    void currentMessageStatusHasChanged(const QString &notification, const QVariantMap &userInfo = {});

    QVariantMap defaultsDictionary() const override;
    void restoreWithDefaults(const QVariantMap &defaults) override;
    void setSiblingView(SiblingPanel *panel) override;

    // Responder: the pane's menu actions.
    bool respondsTo(const QString &action) const override;
    bool validateMenuItem(QAction *item) override;
    void perform(const QString &action, QAction *sender) override;

    // Load delegate of the message view.
    void didPrepareToLoad(MessageView *view) override;
    void didStartLoad(MessageView *view) override;
    void didFinishLoad(MessageView *view) override;
    void didFailToLoad(MessageView *view, int errorCode) override;

    shell::AlphaProgressView *progressView() const { return m_progressView; }
    bool markTimerPending() const { return m_markMessageAsReadTimer.isActive(); }

    // Folder of the installed templates (the application's resources; tests point it elsewhere).
    static QString templatesFolder();
    static void setTemplatesFolder(const QString &folder);

signals:
    // The message view was made (with OnFirstUse, later than the pane).
    void messageViewMade(tbv::views::MessageView *view);
    // A message finished loading into the pane (source or rendered).
    void messageLoaded(const tbv::TBVMessagePtr &message);
    // The message shown was marked read by the timer.
    void messageMarkedRead(const tbv::TBVMessagePtr &message);
    // The pane went blank after a failure of the message's load.
    void loadFailed(int errorCode);

private:
    void loadURL(const QString &url);
    void didLoadWebView(bool hiddenView);
    void didLoadTemplateAndMessage();
    void checkForTemplate();
    bool showInTemplate(const QString &name);
    void markMessageAsRead();
    void removeVeil();
    web::PageOptions pageOptions() const;

    // Makes the view when first used: every use of m_messageView goes through it.
    class ViewHolder {
    public:
        explicit ViewHolder(MessagePaneManager *owner) : m_owner(owner) {}
        MessageView *operator->() const { return get(); }
        MessageView *get() const;
        MessageView *made() const { return m_view; }

    private:
        friend class MessagePaneManager;
        MessagePaneManager *m_owner;
        MessageView *m_view = nullptr;
        bool m_gone = false; // made and destroyed with its window: not made again
    };
    MessageView *makeMessageView(QWidget *parent);

    ViewHolder m_messageView{this};
    QWidget *m_widget = nullptr;
    QVariantMap m_pendingViewDefaults; // restored before the view was made
    QPointer<SiblingPanel> m_sibling;
    QPointer<shell::AlphaProgressView> m_progressView;
    QTimer m_markMessageAsReadTimer;
    TBVMessagePtr m_message;
    // Counts what the pane was asked to show: a message whose row comes later shows only when
    // nothing was asked since.
    quint64 m_shownSerial = 0;
    bool m_displayAsSource = false;
    bool m_hasTemplate = false;
    bool m_loadingTemplate = false;
    bool m_loadingHiddenWebView = false;
    std::unique_ptr<QWebEnginePage> m_hiddenWebView;
    QString m_templateName;
    std::vector<ScopedObserver> m_observers;
};

// The name the main window uses for the pane's controller.
using MessagePaneController = MessagePaneManager;

} // namespace tbv::views
