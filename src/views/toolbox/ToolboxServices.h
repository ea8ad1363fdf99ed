#pragma once
// What the toolbox asks of the rest of the application: the pipeline's suggestions and statistics,
// the store's names, the similar-message search, the move of a selection, and the active three-pane
// view (select the next message, reply with a model, show found messages, show a quick-search
// result). The application registers its implementation as a row of its root; tests register a
// recording one. Without one the toolbox asks nothing and shows no names. Main thread only, except
// `similarMessages` and `messagesPath`, which a worker calls.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class QAbstractItemView;

namespace tbv::views {

class ToolboxServices {
public:
    virtual ~ToolboxServices() = default;

    // Requests; the answers come as the pipeline's notifications.
    virtual void classify(qint64 uid, int maxClassifications, float threshold) = 0;
    virtual void replyCandidates(qint64 uid, int maxCandidates) = 0;
    // {"messageCount", "tokenizedCount"}; empty without a pipeline.
    virtual QVariantMap statistics() = 0;

    // Empty when the store cannot say.
    virtual QString mailboxName(qint64 mailbox) = 0;
    virtual QString accountNameForMailbox(qint64 mailbox) = 0;
    // On a worker thread, as similarMessages.
    virtual QString messageSubject(qint64 uid) = 0;
    // The candidate's text before its first quotation (costly: asked when the tip shows).
    virtual QString replyToolTip(qint64 uid) = 0;
    // On a worker thread: at most maxCount messages like the message, best first.
    virtual QList<qint64> similarMessages(qint64 uid, int maxCount) = 0;
    // messages.db, for the quick search's own connection; empty without a store.
    virtual QString messagesPath() = 0;

    // Moves message rows to a mailbox through the shared session.
    virtual void moveMessages(const QList<qint64> &uids, qint64 mailbox) = 0;

    // The active three-pane view (nothing without one).
    virtual void selectNextMessage() = 0;
    // A reply to the selected messages with the candidate as its model; nothing without a selection.
    virtual void replyToMessageAs(qint64 candidate) = 0;
    // The messages as a temporary folder named `name` in the list, the folder pane deselected.
    virtual void showFoundMessages(const QString &name, const QList<qint64> &uids) = 0;
    // The message in the active message pane, and the list the pane belongs to.
    virtual void displayMessage(qint64 uid) = 0;
    virtual QAbstractItemView *activeMessageList() = 0;

    static std::shared_ptr<ToolboxServices> shared();
    static void setToolboxServices(std::shared_ptr<ToolboxServices> services);
};

} // namespace tbv::views
