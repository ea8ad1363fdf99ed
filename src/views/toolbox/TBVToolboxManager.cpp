/*
 * Keeps the toolbox panels in step with the selected messages and carries out what their buttons
 * ask. setMessages records a selection and refreshes the filing, reply and search panels at once,
 * or when the toolbox is next shown. Filing and reply requests go to ToolboxServices and come back
 * as notifications, which are matched against tables of waiting messages so that stale or repeated
 * answers are dropped. Find Similar instead runs on m_worker and queues its result to the main
 * thread, where a selection generation decides whether it still applies. The width, floating and
 * open-panel preferences are handled here too.
 */
#include "views/toolbox/TBVToolboxManager.h"

#include "core/ModelNotifications.h"
#include "core/WindowNotifications.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "views/toolbox/TBVSQLQueryContentController.h"
#include "views/toolbox/TBVToolboxContentController.h"
#include "views/toolbox/TBVToolboxPanelView.h"
#include "views/toolbox/TBVToolboxView.h"
#include "views/toolbox/TokenButton.h"
#include "views/toolbox/ToolboxServices.h"

#include <QApplication>
#include <QIcon>
#include <QSet>
#include <QStyle>

namespace tbv::views {

namespace {
// The four panel identifiers are also the keys of the state that defaultsDictionary builds and
// restoreWithDefaults reads. Changing one makes a state saved earlier miss that panel.
const QString kAutoFiler = QStringLiteral("autofiler");
const QString kAutoReply = QStringLiteral("autoreply");
const QString kAutoFind = QStringLiteral("autofind");
const QString kQuery = QStringLiteral("query");
const QString kToolboxWidth = QStringLiteral("ToolboxWidth");
const QString kToolboxIsFloating = QStringLiteral("ToolboxIsFloating");

// Key of the waiting tables. Requests and answers must both go through it, as an answer is matched
// to its message by this text alone.
QString key(qint64 uid)
{
    return QString::number(uid);
}

UserDefaults &store(UserDefaults *defaults)
{
    return defaults ? *defaults : UserDefaults::standard();
}

QPixmap smallIcon(const QString &themeName, QStyle::StandardPixmap fallback)
{
    const QIcon icon = QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
    return icon.pixmap(QSize(12, 12));
}
} // namespace

TBVToolboxManager::TBVToolboxManager(QObject *parent) : QObject(parent)
{
    m_toolboxView = new TBVToolboxView;
    m_toolboxView->setToolboxManager(this);
    awakeFromNib();
}

// The observers go first, because their callbacks use this object and the panels' contents. The
// view may outlive the manager inside a host's widgets, so its back pointer is cleared before
// anything else happens to it.
TBVToolboxManager::~TBVToolboxManager()
{
    m_observers.clear();
    m_worker.stop();
    if (m_toolboxView) {
        m_toolboxView->setToolboxManager(nullptr);
        // Not yet taken into a host's widgets: it is ours.
        if (!m_toolboxView->parentWidget())
            delete m_toolboxView.data();
    }
}

void TBVToolboxManager::awakeFromNib()
{
    // The panel takes ownership of the controller; the raw pointer stored through the last
    // argument is only borrowed, and is good for as long as the panel keeps that controller.
    auto addStandard = [this](const char *titleKey, const char *title, const QString &identifier,
                              TBVStandardContentController **content) {
        TBVToolboxPanel *panel = m_toolboxView->addPanelWithTitle(L(titleKey, title), identifier);
        auto controller = std::make_unique<TBVStandardContentController>();
        *content = controller.get();
        panel->setContentController(std::move(controller));
        return panel;
    };
    const QString noMessage = L("noMessageSelectedMessage", "No Message Selected");
    m_autoFilingPanel = addStandard("autoFilingPanelTitle", "Auto-Filing", kAutoFiler, &m_autoFilingContent);
    m_autoFilingContent->content()->clearUIWithText(noMessage);
    m_autoReplyPanel = addStandard("autoReplyPanelTitle", "Auto-Reply", kAutoReply, &m_autoReplyContent);
    m_autoReplyContent->content()->clearUIWithText(noMessage);
    m_autoFindPanel = addStandard("autoFindPanelTitle", "Auto-Search", kAutoFind, &m_autoFindContent);
    m_findSimilarButton = m_autoFindContent->content()->addButtonWithTitle(L("findSimilarButtonTitle", "Find Similar"),
                                                                          [this](TokenButton *) { findSimilar(); });
    m_findSimilarButton->setObjectName(QStringLiteral("findSimilarButton"));
    m_findSimilarButton->setEnabled(false);
    m_queryPanel = m_toolboxView->addPanelWithTitle(L("quickSearchPanelTitle", "Quick Search"), kQuery);
    auto query = std::make_unique<TBVSQLQueryContentController>();
    m_queryContent = query.get();
    m_queryPanel->setContentController(std::move(query));

    // The pipeline posts its answers on the main thread.
    m_observers.push_back(std::make_unique<ScopedObserver>(
        QString::fromLatin1(kAutofilerClassifyMessageNotification), nullptr,
        [this](const Notification &n) { autoFileNotification(n.userInfo); }));
    m_observers.push_back(std::make_unique<ScopedObserver>(
        QString::fromLatin1(kAutoReplyToMessageNotification), nullptr,
        [this](const Notification &n) { autoReplyNotification(n.userInfo); }));
}

TBVToolboxWindow *TBVToolboxManager::window()
{
    // The window is made on first use, so toolboxShouldSetFrame creates it too if nothing has
    // asked for it before.
    if (!m_toolboxWindow)
        m_toolboxWindow = std::make_unique<TBVToolboxWindow>();
    return m_toolboxWindow.get();
}

void TBVToolboxManager::toolboxShouldSetFrame(const QRect &frame)
{
    window()->setGeometry(frame);
}

QList<TBVToolboxPanel *> TBVToolboxManager::panels() const
{
    return m_toolboxView ? m_toolboxView->panels() : QList<TBVToolboxPanel *>();
}

TBVToolboxPanel *TBVToolboxManager::panel(const QString &identifier) const
{
    for (TBVToolboxPanel *p : panels())
        if (p->identifier() == identifier)
            return p;
    return nullptr;
}

// ---------------------------------------------------------------- defaults

double TBVToolboxManager::toolboxDefaultWidthPref(UserDefaults *defaults)
{
    // A stored 0, which is also what an unset value reads as, gives the default of 250. Other
    // values are raised to at least 100: 40 gives 100, 320 stays 320.
    const double stored = store(defaults).doubleValue(kToolboxWidth);
    return stored == 0 ? 250.0 : std::max(100.0, stored);
}

void TBVToolboxManager::setToolboxDefaultWidthPref(double width, UserDefaults *defaults)
{
    // The lower bound of 100 also means that 0 is never written here, which leaves 0 free to mean
    // "not set" when the width is read.
    store(defaults).setObject(kToolboxWidth, std::max(100.0, width));
}

bool TBVToolboxManager::toolboxIsFloatingPref(UserDefaults *defaults)
{
    return store(defaults).boolValue(kToolboxIsFloating);
}

void TBVToolboxManager::setToolboxIsFloatingPref(bool floating, UserDefaults *defaults)
{
    // The value is stored before the notification is posted, so an observer that reads the
    // preference in response gets the new one. The post goes out even when the value is the same
    // as before.
    store(defaults).setObject(kToolboxIsFloating, floating);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kToolboxIsFloatingNotification), nullptr);
}

// ---------------------------------------------------------------- the selection

void TBVToolboxManager::setMessages(const QList<qint64> &uids)
{
    // A cheap test for being handed the very same list again: it compares the shared storage, not
    // the elements. An equal list that was built separately therefore counts as a new selection,
    // and so does an empty one.
    if (uids.isSharedWith(m_messages) && uids.size() == m_messages.size() && !uids.isEmpty())
        return;
    m_messages = uids;
    // Each accepted selection gets a new number. A Find Similar request carries the number current
    // when it was made, and similarFound drops the answer if the number has changed since.
    ++m_selectionGeneration;
    if (m_toolboxView && m_toolboxView->isVisible()) {
        m_messageLoaded = true;
        switchPanels();
    } else {
        m_messageLoaded = false;
    }
}

void TBVToolboxManager::toolboxViewWillMoveToWindow(bool shown)
{
    // Catches up on a selection that was made while the toolbox was hidden. The flag makes this
    // happen once per selection, so hiding and showing the toolbox again does not repeat the
    // requests.
    if (shown && !m_messageLoaded) {
        m_messageLoaded = true;
        switchPanels();
    }
}

void TBVToolboxManager::switchPanels()
{
    switchAutoFilingPanelToMessages(m_messages);
    switchAutoReplyPanelToMessages(m_messages);
    switchAutoFindPanelToMessages(m_messages);
}

QHash<qint64, bool> TBVToolboxManager::filingEntries() const
{
    // Maps each message in the filing table to whether its answer has arrived: status 1 gives
    // true, a message still waiting gives false.
    QHash<qint64, bool> out;
    for (const FilingRequestEntry &entry : m_autoFilerWaiting)
        out.insert(entry.uid, entry.status == 1);
    return out;
}

// Works on the difference between the old and new selections. Going from messages 1 and 2 to 2 and
// 3 keeps the entry and buttons of 2, drops 1 and asks for 3 alone. Answers already shown for
// messages that stay selected are thus not requested again.
void TBVToolboxManager::switchAutoFilingPanelToMessages(const QList<qint64> &uids)
{
    TBVToolboxPanelContent *content = m_autoFilingContent->content();
    const QString text = uids.isEmpty() ? L("noMessageSelectedMessage", "No Message Selected")
                                        : L("panelLoadingContentMessage", "Loading...");
    QSet<QString> selected;
    for (qint64 uid : uids)
        selected.insert(key(uid));
    QSet<QString> kept;
    QList<QString> gone;
    // The keys to drop are only collected here and removed in the next loop, since removing
    // entries during this walk would invalidate the iterator.
    for (auto it = m_autoFilerWaiting.cbegin(); it != m_autoFilerWaiting.cend(); ++it) {
        if (selected.contains(it.key()))
            kept.insert(it.key());
        else
            gone.append(it.key());
    }
    // A button goes with its last entry: a mailbox suggested for a message still selected stays.
    for (const QString &goneKey : gone) {
        for (const QPointer<TokenButton> &button : m_autoFilerWaiting.value(goneKey).buttons) {
            if (!button)
                continue;
            // If messages 1 and 2 both suggested the same mailbox, they share one button. Dropping
            // 1 finds that button in the entry of 2 and leaves it in the panel; a button listed by
            // 1 alone is removed.
            bool stillListed = false;
            for (const QString &keptKey : kept)
                stillListed |= m_autoFilerWaiting.value(keptKey).buttons.contains(button);
            if (!stillListed)
                content->removeButton(button);
        }
        m_autoFilerWaiting.remove(goneKey);
    }
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    for (qint64 uid : uids) {
        const QString k = key(uid);
        // The second test skips a uid that occurs twice in the selection, since its first
        // occurrence has already made an entry.
        if (kept.contains(k) || m_autoFilerWaiting.contains(k))
            continue;
        FilingRequestEntry entry;
        entry.uid = uid;
        // The entry goes in before the request, because autoFileNotification ignores an answer
        // that has no entry. The size tested next includes this entry and the kept ones; a message
        // beyond the limit keeps status 0 and is not sent for classification.
        m_autoFilerWaiting.insert(k, entry);
        // A large selection does not flood the auto-filer's queue.
        if (m_autoFilerWaiting.size() <= kMaxClassificationRequests && services)
            services->classify(uid, kMaxClassifications, kClassificationThreshold);
    }
    // With no message carried over, the panel starts afresh with the text. Otherwise the kept
    // messages' text and buttons remain while the new answers come in.
    if (kept.isEmpty())
        content->clearUIWithText(text);
}

void TBVToolboxManager::autoFileNotification(const QVariantMap &userInfo)
{
    if (userInfo.isEmpty())
        return;
    const QString k = key(userInfo.value(QString::fromLatin1(kAutofilerClassifiedMessageKey)).toLongLong());
    // An entry is answered once: status goes from 0 to 1, and a second answer is ignored. An
    // answer for a message that has left the selection finds no entry.
    auto entry = m_autoFilerWaiting.find(k);
    if (entry == m_autoFilerWaiting.end() || entry->status != 0)
        return;
    entry->status = 1;
    m_autoFileResponse = userInfo;
    TBVToolboxPanelContent *content = m_autoFilingContent->content();
    const bool several = m_messages.size() > 1;
    const QVariantList mailboxes = userInfo.value(QString::fromLatin1(kAutofilerMailboxesKey)).toList();
    // The text may change only until the first button appears. If the first message has no
    // suggestions and the second has some, the "no suggestions" text gives way to the heading; in
    // the reverse order, the heading stays.
    if (content->buttons().isEmpty()) {
        if (userInfo.contains(QStringLiteral("text")))
            content->setContentText(userInfo.value(QStringLiteral("text")).toString());
        else if (!mailboxes.isEmpty())
            content->setContentText(several ? L("autoFilingSuggestionsMultipleStr", "Suggestions for these messages:")
                                            : L("autoFilingSuggestionsStr", "Suggestions for this message:"));
        else
            content->setContentText(several ? L("autoFilingNoSuggestionsMultipleStr", "No suggestions for these messages")
                                            : L("autoFilingNoSuggestionsStr", "No suggestions for this message"));
    }
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    for (const QVariant &value : mailboxes) {
        const qint64 mailbox = value.toLongLong();
        // Buttons are looked up by mailbox, so a mailbox suggested for several messages gets one
        // button. It is still added to this message's entry below, which is how the panel switch
        // knows who else needs it.
        TokenButton *button = content->buttonForRepresentedObject(QVariant(mailbox));
        if (!button) {
            button = content->addButtonWithTitle(services ? services->mailboxName(mailbox) : QString(),
                                                 smallIcon(QStringLiteral("folder"), QStyle::SP_DirIcon),
                                                 int(content->buttons().size()),
                                                 [this](TokenButton *sender) { autoFileCommand(sender); },
                                                 services ? services->accountNameForMailbox(mailbox) : QString(),
                                                 QVariant(mailbox));
            button->setObjectName(QStringLiteral("autoFileButton"));
        }
        entry->buttons.append(button);
    }
}

void TBVToolboxManager::autoFileCommand(TokenButton *sender)
{
    // A button files the whole current selection, not just the message whose answer suggested the
    // mailbox.
    if (sender)
        autoFileMessages(m_messages, sender->representedObject().toLongLong());
}

void TBVToolboxManager::autoFileMessages(const QList<qint64> &uids, qint64 mailbox)
{
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    if (!services || uids.isEmpty())
        return;
    services->moveMessages(uids, mailbox);
    // The active three-pane view's list, also from a viewer window.
    services->selectNextMessage();
}

void TBVToolboxManager::switchAutoReplyPanelToMessages(const QList<qint64> &uids)
{
    m_autoReplyWaiting.clear(); // an answer under way is then ignored
    QString text;
    if (uids.isEmpty()) {
        text = L("noMessageSelectedMessage", "No Message Selected");
    } else if (uids.size() > 1) {
        text = L("multipleMessagesSelectedMessage", "Multiple Messages Selected");
    } else {
        text = L("panelLoadingContentMessage", "Loading...");
        m_autoReplyWaiting.insert(key(uids.first()), uids.first());
        if (const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared())
            services->replyCandidates(uids.first(), kMaxReplyCandidates);
    }
    m_autoReplyContent->content()->clearUIWithText(text);
}

void TBVToolboxManager::autoReplyNotification(const QVariantMap &userInfo)
{
    if (userInfo.isEmpty())
        return;
    const QString k = key(userInfo.value(QString::fromLatin1(kAutoRepliedMessageKey)).toLongLong());
    // The removal is both test and consumption: it fails for a message that is not awaited, and a
    // repeated answer finds nothing left to remove.
    if (!m_autoReplyWaiting.remove(k))
        return;
    // autoReplyCommand uses a button's tag as an index into this list, so the list and the buttons
    // are replaced together and filled in the same order.
    m_autoReplyCandidates.clear();
    for (const QVariant &uid : userInfo.value(QString::fromLatin1(kReplyCandidatesKey)).toList())
        m_autoReplyCandidates << uid.toLongLong();
    TBVToolboxPanelContent *content = m_autoReplyContent->content();
    content->removeAllButtons();
    content->setContentText(m_autoReplyCandidates.isEmpty() ? L("autoReplyNoSuggestionsStr", "No suggestions for this message")
                                                            : L("autoReplySuggestionsStr", "Suggestions for this message:"));
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    const QVariantList subjects = userInfo.value(QString::fromLatin1(kReplyCandidateSubjectsKey)).toList();
    // Subjects are matched to candidates by position, which makes sense only for equal counts.
    // With 3 candidates and 2 subjects, all three buttons get an empty title instead of a possibly
    // wrong one.
    const bool subjectsGiven = subjects.size() == m_autoReplyCandidates.size();
    for (qsizetype i = 0; i < m_autoReplyCandidates.size(); ++i) {
        const qint64 candidate = m_autoReplyCandidates[i];
        TokenButton *button = content->addButtonWithTitle(
            subjectsGiven ? subjects[i].toString() : QString(),
            smallIcon(QStringLiteral("mail-reply-sender"), QStyle::SP_ArrowBack), int(content->buttons().size()),
            [this](TokenButton *sender) { autoReplyCommand(sender); }, QString(), QVariant());
        button->setObjectName(QStringLiteral("autoReplyButton"));
        // The candidate's text is made only when its tip is about to show.
        button->setToolTipProvider([candidate] {
            // The services are fetched anew when the tip is shown, and the candidate is captured
            // by value, so the provider depends on neither the manager nor its current candidate
            // list.
            const std::shared_ptr<ToolboxServices> s = ToolboxServices::shared();
            return s ? s->replyToolTip(candidate) : QString();
        });
    }
}

void TBVToolboxManager::autoReplyCommand(TokenButton *sender)
{
    // A tag outside the current candidates is ignored, as the list may have been replaced by a
    // shorter one.
    if (sender && sender->tag() >= 0 && sender->tag() < m_autoReplyCandidates.size())
        autoReplyToMessageAs(m_autoReplyCandidates.at(sender->tag()));
}

void TBVToolboxManager::autoReplyToMessageAs(qint64 uid)
{
    if (const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared())
        services->replyToMessageAs(uid);
}

void TBVToolboxManager::switchAutoFindPanelToMessages(const QList<qint64> &uids)
{
    m_findSimilarButton->setEnabled(uids.size() == 1);
}

// ---------------------------------------------------------------- Find Similar

void TBVToolboxManager::findSimilar()
{
    if (m_messages.size() != 1)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The newest request replaces one still waiting: a single turn serves it.
        const bool waiting = m_similarRequest != 0;
        // Request and generation are written under one lock, so the worker reads a matching pair.
        // If 5 is waiting and 9 is asked for, the turn already posted serves 9; once the worker
        // has taken 5, a new turn is posted.
        m_similarRequest = m_messages.first();
        m_similarGeneration = m_selectionGeneration.load();
        if (waiting)
            return;
    }
    m_worker.post([this] { findSimilarNow(); });
}

void TBVToolboxManager::findSimilarNow()
{
    qint64 uid = 0;
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Taking the request resets it to 0, the mark for "none waiting", so a press of the button
        // during the slow search below posts a turn of its own.
        uid = std::exchange(m_similarRequest, 0);
        generation = m_similarGeneration;
    }
    if (!uid)
        return;
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    const QList<qint64> similar = services ? services->similarMessages(uid, kMaxSimilarMessages) : QList<qint64>();
    // The found list is named after the message: its subject is read here, not on the window's thread.
    const QString subject = services && !similar.isEmpty() ? services->messageSubject(uid) : QString();
    // The call is queued on the application object, and the manager may be gone by the time it
    // runs. The guarded pointer is tested there, on the main thread.
    QPointer<TBVToolboxManager> self(this);
    QMetaObject::invokeMethod(
        qApp, [self, generation, uid, subject, similar] {
            if (self)
                self->similarFound(generation, uid, subject, similar);
        },
        Qt::QueuedConnection);
}

// The uid alone would not reveal every change: going from message 5 to 6 and back to 5 matches the
// uid but not the generation, and the old answer is dropped. The answer is counted and
// similarAnswered emitted either way, also when nothing was found.
void TBVToolboxManager::similarFound(quint64 generation, qint64 uid, const QString &subject, const QList<qint64> &uids)
{
    assertMainThread("it shows the found messages in the window");
    ++m_similarAnswers;
    // The selection moved on meanwhile: the answer is for a message no longer shown.
    if (generation != m_selectionGeneration.load() || m_messages.size() != 1 || m_messages.first() != uid) {
        emit similarAnswered();
        return;
    }
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    if (!uids.isEmpty() && services)
        services->showFoundMessages(subject, uids);
    emit similarAnswered();
}

// ---------------------------------------------------------------- state

void TBVToolboxManager::restoreWithDefaults(const QVariant &state)
{
    // An invalid state means nothing was saved, and every closed panel is opened. Otherwise only
    // panels saved as true are opened; one saved as false or absent is left as it is, so nothing
    // is closed here.
    const QVariantMap saved = state.toMap();
    for (TBVToolboxPanel *p : panels())
        if (!state.isValid() || saved.value(p->identifier()).toBool())
            if (!p->panelOpen())
                p->toggleState();
}

QVariantMap TBVToolboxManager::defaultsDictionary() const
{
    QVariantMap state;
    // Closed panels are recorded too, as false, which gives restoreWithDefaults a valid state even
    // when no panel is open.
    for (TBVToolboxPanel *p : panels())
        state.insert(p->identifier(), p->panelOpen());
    return state;
}

} // namespace tbv::views
