#pragma once
// Fills the "Brain" toolbox beside a message pane (one per three-pane view and per message viewer):
// Auto-Filing asks the auto-filer where the selected messages belong and shows one button per
// suggested mailbox (a click moves the selection there and selects the next message); Auto-Reply asks
// the message analyser for earlier replies that can serve as the model of a reply to the one selected
// message; Auto-Search's "Find Similar" shows the messages most like it as a temporary folder; the
// Quick Search finds messages by subject or sender. Its persistent state is which panels are open
// ({identifier: bool}), kept in its host's archive.
//
// Threads: main thread; the pipeline's answers arrive as notifications on it. The similarity query
// runs on a worker of the manager's own with its own connection; an answer for a selection that has
// changed since is dropped. Requests are made only while the docked view shows.
#include "platform/SerialWorker.h"

#include <QHash>
#include <QPointer>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tbv {
class ScopedObserver;
struct Notification;
class UserDefaults;
}

namespace tbv::views {

class TBVSQLQueryContentController;
class TBVStandardContentController;
class TBVToolboxPanel;
class TBVToolboxView;
class TBVToolboxWindow;
class TokenButton;

class TBVToolboxManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClassificationRequests = 19;
    static constexpr int kMaxClassifications = 3;
    static constexpr float kClassificationThreshold = 0.1f;
    static constexpr int kMaxReplyCandidates = 3;
    static constexpr int kMaxSimilarMessages = 100;

    explicit TBVToolboxManager(QObject *parent = nullptr);
    ~TBVToolboxManager() override;

    // The docked view: owned by the manager until a host takes it into its widgets.
    TBVToolboxView *toolboxView() const { return m_toolboxView; }
    // The floating window, made on first use; nothing shows it.
    TBVToolboxWindow *window();
    void toolboxShouldSetFrame(const QRect &frame);

    QList<qint64> messages() const { return m_messages; }
    // The selection's message rows. The very list held already changes nothing.
    void setMessages(const QList<qint64> &uids);
    QList<TBVToolboxPanel *> panels() const;
    TBVToolboxPanel *panel(const QString &identifier) const;
    TBVStandardContentController *autoFilingContent() const { return m_autoFilingContent; }
    TBVStandardContentController *autoReplyContent() const { return m_autoReplyContent; }
    TBVStandardContentController *autoFindContent() const { return m_autoFindContent; }
    TBVSQLQueryContentController *queryContent() const { return m_queryContent; }
    TokenButton *findSimilarButton() const { return m_findSimilarButton; }
    // The docked view entered (true) or left (false) a shown window.
    void toolboxViewWillMoveToWindow(bool shown);

    // "ToolboxWidth": 250 when unset or 0, else at least 100; stored at least 100.
    static double toolboxDefaultWidthPref(UserDefaults *defaults = nullptr);
    static void setToolboxDefaultWidthPref(double width, UserDefaults *defaults = nullptr);
    static bool toolboxIsFloatingPref(UserDefaults *defaults = nullptr);
    static void setToolboxIsFloatingPref(bool floating, UserDefaults *defaults = nullptr);

    void autoFileMessages(const QList<qint64> &uids, qint64 mailbox);
    void autoFileCommand(TokenButton *sender);
    void autoReplyToMessageAs(qint64 uid);
    void autoReplyCommand(TokenButton *sender);
    void findSimilar();
    // The pipeline's answers (as the notifications carry them).
    void autoFileNotification(const QVariantMap &userInfo);
    void autoReplyNotification(const QVariantMap &userInfo);

    // Opens the panels the state marks (every panel without a state).
    void restoreWithDefaults(const QVariant &state);
    QVariantMap defaultsDictionary() const;

    // The Auto-Filing requests waiting: uid -> answered.
    QHash<qint64, bool> filingEntries() const;
    // Find Similar answers handed to the list so far (tests wait for them).
    int similarAnswers() const { return m_similarAnswers; }

signals:
    void similarAnswered();

private:
    struct FilingRequestEntry {
        qint64 uid = 0;
        QList<QPointer<TokenButton>> buttons;
        int status = 0; // 0 asked, 1 answered
    };

    void awakeFromNib();
    void switchPanels();
    void switchAutoFilingPanelToMessages(const QList<qint64> &uids);
    void switchAutoReplyPanelToMessages(const QList<qint64> &uids);
    void switchAutoFindPanelToMessages(const QList<qint64> &uids);
    void similarFound(quint64 generation, qint64 uid, const QString &subject, const QList<qint64> &uids);
    void findSimilarNow();

    QPointer<TBVToolboxView> m_toolboxView;
    std::unique_ptr<TBVToolboxWindow> m_toolboxWindow;
    QList<qint64> m_messages;
    bool m_messageLoaded = false;
    QHash<QString, FilingRequestEntry> m_autoFilerWaiting;
    QVariantMap m_autoFileResponse;
    QHash<QString, qint64> m_autoReplyWaiting;
    QList<qint64> m_autoReplyCandidates;
    TBVToolboxPanel *m_autoFilingPanel = nullptr;
    TBVToolboxPanel *m_autoReplyPanel = nullptr;
    TBVToolboxPanel *m_autoFindPanel = nullptr;
    TBVToolboxPanel *m_queryPanel = nullptr;
    TBVStandardContentController *m_autoFilingContent = nullptr;
    TBVStandardContentController *m_autoReplyContent = nullptr;
    TBVStandardContentController *m_autoFindContent = nullptr;
    TBVSQLQueryContentController *m_queryContent = nullptr;
    TokenButton *m_findSimilarButton = nullptr;
    std::vector<std::unique_ptr<ScopedObserver>> m_observers;
    int m_similarAnswers = 0;

    // The similarity worker: one request at a time, the newest replacing a waiting one; a request
    // left at the window's end is dropped.
    std::mutex m_lock;
    qint64 m_similarRequest = 0;
    quint64 m_similarGeneration = 0;
    std::atomic<quint64> m_selectionGeneration{0};
    SerialWorker m_worker{{.stopRule = SerialWorker::StopRule::Drop}};
};

} // namespace tbv::views
