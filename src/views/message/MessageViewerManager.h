#pragma once
// A window of its own for one message: its toolbar, a message pane and the side panel. The controller
// forwards the message commands for its one message, keeps the list of open viewers, cascades a new
// viewer from the frontmost one and saves its state so that the next viewer opens where the last one
// was ("LastActiveMessageViewerDefaults"). Services that come from other parts of the application
// (compose, redirect, print) are registered here; until then their items stay disabled.
#include "shell/ViewerWindowManager.h"
#include "shell/WindowController.h"
#include "views/message/MessagePane.h"

#include "models/TBVMessage.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QRectF>

#include <functional>
#include <map>

class QToolBar;

namespace tbv {
class UserDefaults;
}

namespace tbv::views {

class MessagePaneManager;
class TBVToolboxManager;

class MessageViewerManager : public shell::WindowController, public MessageWindow {
    Q_OBJECT
public:
    static inline const char *kClassName = "MessageViewerManager";
    static inline const char *kNibName = "MessageViewer";
    static inline const char *kLastActiveKey = "LastActiveMessageViewerDefaults";
    static constexpr int kPermanentDeleteTag = 766827;

    explicit MessageViewerManager(const QString &windowNibName = QString(), UserDefaults *defaults = nullptr);
    ~MessageViewerManager() override;

    // Opens a new viewer of the message: cascaded from the frontmost viewer, else where the last one
    // was, else with the layout's frame.
    static MessageViewerManager *openMessagerViewerWithMessage(const TBVMessagePtr &message, UserDefaults *defaults = nullptr);
    static QList<MessageViewerManager *> openMessageViewers();
    static void addMessageViewer(MessageViewerManager *viewer);
    static void removeMessageViewer(MessageViewerManager *viewer);
    // The frontmost viewer's state under "LastActiveMessageViewerDefaults".
    static void saveActiveDefaults(UserDefaults *defaults = nullptr);
    static MessageViewerManager *frontmostViewer();
    // Registers the class for restoring the open windows.
    static void registerWindowClass(UserDefaults *defaults = nullptr);

    // Frames in stored coordinates (origin bottom left): the cascade step from a frame, and a frame
    // brought back onto the screen.
    static QRectF cascadeFrame(const QRectF &frame, const QRectF &screen);
    static QRectF frameOnScreen(const QRectF &frame, const QRectF &screen);

    // Services of the rest of the application. Compose types: 0 new, 1 reply, 2 reply all, 5 forward;
    // the message is the shown one (for a new message, the account it is written from).
    using ComposeHandler = std::function<void(int type, const TBVMessagePtr &message, const QString &selectionHTML)>;
    using MessageHandler = std::function<void(const TBVMessagePtr &message)>;
    using DeleteHandler = std::function<void(const TBVMessagePtr &message, bool immediately)>;
    static void setComposeHandler(ComposeHandler handler);
    static void setRedirectHandler(MessageHandler handler);
    static void setQuickReplyHandler(MessageHandler handler);
    static void setPrintHandler(std::function<void(const TBVMessagePtr &, MessagePaneManager *)> handler);
    // Deleting goes to the model manager unless a handler is set.
    static void setDeleteHandler(DeleteHandler handler);

    QString className() const override { return QLatin1String(kClassName); }
    QString windowNibName() const override { return m_nibName; }
    QWidget *window() const override { return m_window; }
    QVariantMap dictionaryForArchiving() const override { return defaultsDictionary(); }
    void initializeWithDictionary(const QVariantMap &archive) override { restoreWithDefaults(archive); }

    TBVMessagePtr message() const override { return m_message; }
    MessagePaneManager *messagePaneManager() const { return m_pane; }
    MessagePane *messagePane() const override;
    QToolBar *toolbar() const { return m_toolbar; }
    TBVToolboxManager *toolboxManager() const { return m_toolbox; }
    QAction *toolbarItem(const QString &identifier) const;
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();

    void openWithMessage(const TBVMessagePtr &message);
    void restoreWithDefaults(const QVariantMap &defaults);
    QVariantMap defaultsDictionary() const;

    void openComposeWindow(int type);
    void markMessagesAsReadUnread();
    void markMessagesAsJunkNotJunk();
    void printMessageView();
    void deleteMessage();
    void deleteMessages(QAction *sender, bool optionKey = false);
    void deleteSelectedMessagesImmediately(bool immediately);

    bool respondsTo(const QString &action) const override;
    bool validateMenuItem(QAction *item) override;
    void perform(const QString &action, QAction *sender) override;
    // Enables the toolbar's items as their responders answer.
    void validateToolbar();

private:
    void buildToolbar();
    void buildShortcuts();
    void windowActivated();
    UserDefaults &defaults() const;

    QString m_nibName;
    UserDefaults *m_defaults;
    QPointer<shell::ControlledWindow> m_window;
    MessagePaneManager *m_pane = nullptr;
    QToolBar *m_toolbar = nullptr;
    std::map<QString, QAction *> m_items;
    TBVMessagePtr m_message;
    qint64 m_restoringUid = 0; // the restored message while its row is read
    TBVToolboxManager *m_toolbox = nullptr;
    // The saved panel states, applied once to the new panels (invalid: none saved).
    QVariant m_toolboxManagerDefaults;
    bool m_toolboxRestored = false;
    // The window has had its frame: from a saved state, or when it was first shown.
    bool m_placed = false;
    QVariantMap m_messagePaneManagerDefaults;
    // The shown message's row changed (read, junk): the toolbar follows.
    ScopedObserver m_messagesChanged;
};

} // namespace tbv::views
