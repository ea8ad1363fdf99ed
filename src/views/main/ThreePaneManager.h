#pragma once
// The controller of one three-pane view (one tab of a viewer window): folder pane, message list and
// message pane in one of three layouts, the status area, the relay of selections from folders to
// list to message, the message actions of menus and toolbar, and its archive.
#include "shell/ActionRouter.h"
#include "views/list/ShownFolder.h"
#include "views/message/MessagePane.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <memory>

class QLabel;
class QPixmap;
class QVBoxLayout;
class QMenu;

namespace tbv::shell {
class SplitDraggerView;
class SplitView;
}

namespace tbv::views {

class FolderPane;
class MessageListModel;
class StatusArea;
class TBVToolboxManager;
class SummaryTableView;
class ThreadPaneManager;

class ThreePaneManager : public QObject, public shell::Responder
{
    Q_OBJECT
public:
    // Folder URLs to list folders (the window gives the model's resolver; tests their own).
    using FolderResolver = std::function<QList<ShownFolder>(const QStringList &urls)>;
    static void setDefaultFolderResolver(FolderResolver resolver);
    static void setDefaultFolderExists(std::function<bool(const QString &url)> exists);
    // Whether any account exists (the window gives the model's answer); unset: some does.
    static void setDefaultHasAccounts(std::function<bool()> hasAccounts);
    // The start-up account wizard's view; `done` removes it. Unset: a hint on how to add an account.
    using AccountWizardFactory = std::function<QWidget *(std::function<void()> done)>;
    static void setDefaultAccountWizardFactory(AccountWizardFactory factory);
    // Makes the message pane (the window gives the message views'; none: the pane stays blank).
    static void setMessagePaneFactory(MessagePaneFactory factory);

    explicit ThreePaneManager(const QVariantMap &archive = {}, QObject *parent = nullptr);
    ~ThreePaneManager() override;

    QWidget *threePaneView() const { return m_root; }
    FolderPane *folderPaneManager() const { return m_folderPane; }
    ThreadPaneManager *threadPaneManager() const { return m_threadPane.get(); }
    SummaryTableView *threadPaneView() const { return m_list; }
    // The message pane's controller: one selected message shows in its view, none or several blank it.
    // It is made once the view has been painted, or before when a message must show (this makes it).
    MessagePane *messagePane();
    MessagePane *madeMessagePane() const { return m_messagePane.get(); }
    StatusArea *statusArea() const { return m_status; }
    // The toolbox beside the message pane, fed every new selection of the list.
    TBVToolboxManager *toolboxManager() const { return m_toolbox; }
    // The panes in the keyboard's order: the list, the message (once made), the folders.
    QList<QWidget *> focusRing() const;
    // The messages as a temporary folder named `name`, the folder pane deselected (Find Similar).
    void showFoundMessages(const QString &name, const QList<qint64> &uids);
    shell::SplitView *tbvSplitView() const { return m_splitView; }
    shell::SplitDraggerView *splitDraggerView() const { return m_dragger; }

    int currentLayout() const { return m_currentLayout; }
    void setCurrentLayout(int layout);
    // 1 becomes 0, anything else 1; stored as the preferred layout and announced to every view.
    void toggleWindowLayout();
    void reconfigureThreePane();
    void showHideFolderPane();
    bool folderPaneVisible() const;
    // While no account exists, the account wizard's place stands where the list and the message are;
    // it goes when an account is added.
    QWidget *accountWizard() const { return m_wizard; }
    void loadAccountWizard();
    void unloadAccountWizard();

    QVariantMap defaultsDictionary() const;
    QVariantMap dictionaryForArchiving() const { return defaultsDictionary(); }

    // Tab label and count: the folder's name and message count for one folder, else "..." and 0.
    QString tabLabel() const { return m_label; }
    qint64 objectCount() const { return m_objectCount; }

    void performSearch(const QString &text, int scope);
    void folderPaneManagerHasNewSelectedItems(const QStringList &urls);
    void threadPaneManagerHasNewSelectedItems(const QList<qint64> &uids);

    // Seams for the message actions (the window wires the model manager; tests record).
    std::function<void(const QList<qint64> &uids)> markReadUnread;
    std::function<void(const QList<qint64> &uids)> markJunkNotJunk;
    std::function<void(const QList<qint64> &uids)> runJunkFilter;
    // seconds: a defer item's tag (seconds, or -1 tomorrow, -2 next week, -3 next month, -4 a date
    // the user picks, -100 the deferment ends).
    std::function<void(const QList<qint64> &uids, int seconds)> deferMessages;
    // Empties the window's search field (a new folder selection starts without a search).
    std::function<void()> clearSearchField;

    // Whether a defer item with this tag applies in the shown folder: in an Inbox the deferrals, in
    // the Deferred folder the end of the deferment, elsewhere none.
    bool deferTagAllowed(int tag) const;

    // The list's context menu, made on first use: its items reach this view first, then the window's
    // chain.
    QMenu *threadPaneContextMenu();

    bool respondsTo(const QString &action) const override;
    bool validateMenuItem(QAction *item) override;
    void perform(const QString &action, QAction *sender) override;

signals:
    void labelChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void setDefaultSplit();
    void restoreDragger(const QVariantMap &archive);
    // Fades the picture of the panes before a change of layout out over the new arrangement.
    void crossFadeFrom(const QPixmap &before);
    void placeAccountWizard();
    void makeMessagePane();

    QWidget *m_root = nullptr;
    QVBoxLayout *m_rootLayout = nullptr;
    QWidget *m_draggerHost = nullptr;
    shell::SplitDraggerView *m_dragger = nullptr;
    shell::SplitView *m_splitView = nullptr;
    QWidget *m_folderBox = nullptr;
    QWidget *m_listBox = nullptr;
    FolderPane *m_folderPane = nullptr;
    SummaryTableView *m_list = nullptr;
    MessageListModel *m_model = nullptr;
    std::unique_ptr<ThreadPaneManager> m_threadPane;
    std::unique_ptr<MessagePane> m_messagePane;
    bool m_messagePaneTried = false;
    bool m_painted = false; // the view's first frame is out
    QVariantMap m_messagePaneDefaults; // restored once the pane is made
    TBVToolboxManager *m_toolbox = nullptr;
    QWidget *m_messageBox = nullptr;
    StatusArea *m_status = nullptr;
    QLabel *m_totalMessages = nullptr;
    int m_currentLayout = 0;
    QVariantMap m_folderPaneDefaults, m_threadPaneDefaults;
    QString m_label = QStringLiteral("...");
    qint64 m_objectCount = 0;
    quint64 m_layoutObserver = 0;
    QWidget *m_wizard = nullptr;
    shell::ActionRouter *m_contextRouter = nullptr;
    QMenu *m_contextMenu = nullptr;
    quint64 m_wizardObserver = 0;
};

} // namespace tbv::views
