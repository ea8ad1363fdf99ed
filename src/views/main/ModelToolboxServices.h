#pragma once
// The toolbox's services over the application: requests to the pipeline through the model manager,
// names from the store, moves through the shared session, and the active three-pane view of the
// delegate's front viewer window (its list, message pane and compose commands). The reply's tool tip
// is read from the rendered message, which takes the web engine: that comes from the caller. Main
// thread, apart from the calls ToolboxServices lets a worker make.
#include "views/toolbox/ToolboxServices.h"

#include <functional>

namespace tbv::shell {
class AppDelegate;
}

namespace tbv::views {

class ThreePaneManager;

class ModelToolboxServices : public ToolboxServices {
public:
    // replyText: a message's text up to its first quotation (empty when it cannot be rendered;
    // none: replies have no tool tip).
    explicit ModelToolboxServices(std::function<shell::AppDelegate *()> delegate,
                                  std::function<QString(qint64 uid)> replyText = {});

    void classify(qint64 uid, int maxClassifications, float threshold) override;
    void replyCandidates(qint64 uid, int maxCandidates) override;
    QVariantMap statistics() override;
    QString mailboxName(qint64 mailbox) override;
    QString accountNameForMailbox(qint64 mailbox) override;
    QString messageSubject(qint64 uid) override;
    QString replyToolTip(qint64 uid) override;
    QList<qint64> similarMessages(qint64 uid, int maxCount) override;
    QString messagesPath() override;
    void moveMessages(const QList<qint64> &uids, qint64 mailbox) override;
    void selectNextMessage() override;
    void replyToMessageAs(qint64 candidate) override;
    void showFoundMessages(const QString &name, const QList<qint64> &uids) override;
    void displayMessage(qint64 uid) override;
    QAbstractItemView *activeMessageList() override;

    // The three-pane view of the selected tab of the delegate's front viewer window; null without.
    static ThreePaneManager *activeThreePaneController(const shell::AppDelegate *delegate);

private:
    ThreePaneManager *active() const;
    std::function<shell::AppDelegate *()> m_delegate;
    std::function<QString(qint64 uid)> m_replyText;
};

} // namespace tbv::views
