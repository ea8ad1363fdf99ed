/*
 * Finds the receiver of a named action at the moment it is needed, by asking the chain in order,
 * so no item stores a target. Validating and triggering an item take the same path: read the
 * action name, set the item's window as context, pick the responder, ask it. A performed action
 * requests a new validation pass, and requests are merged through a zero timer.
 */
#include "shell/ActionRouter.h"

#include "platform/KeyEquivalent.h"

#include <QApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QWidget>
#include <QTimer>

namespace tbv::shell {

namespace {
constexpr const char *kActionProperty = "tbvAction";
constexpr const char *kTagProperty = "tbvTag";

// Sets the context window for one validation or trigger and puts the previous one back.
class ContextScope {
public:
    // m_previous is read before the slot is overwritten, so scopes nest: an action that validates
    // another window's items gets its own window back afterwards.
    ContextScope(QPointer<QWidget> &slot, QWidget *window) : m_slot(slot), m_previous(slot) { m_slot = window; }
    ~ContextScope() { m_slot = m_previous; }

private:
    QPointer<QWidget> &m_slot;
    QPointer<QWidget> m_previous;
};
} // namespace

ActionRouter &ActionRouter::shared()
{
    static ActionRouter *router = [] {
        auto *r = new ActionRouter(qApp);
        if (qApp)
            QObject::connect(qApp, &QApplication::focusChanged, r, [r] { r->setNeedsValidation(); });
        return r;
    }();
    return *router;
}

ActionRouter::ActionRouter(QObject *parent) : QObject(parent) {}

unsigned ActionRouter::currentModifiers() const
{
    return m_modifiers ? m_modifiers() : keyModifiersFromQt(QGuiApplication::queryKeyboardModifiers());
}

QAction *ActionRouter::makeAction(QObject *parent, const QString &action, const QString &title, int tag)
{
    auto *item = new QAction(title, parent);
    item->setProperty(kActionProperty, action);
    setTag(item, tag);
    // Disabled until a validation finds a responder for it.
    item->setEnabled(false);
    connect(item, &QAction::triggered, this, [this, item] { trigger(item); });
    m_actions.append(item);
    return item;
}

QString ActionRouter::actionOf(const QAction *item)
{
    return item ? item->property(kActionProperty).toString() : QString();
}

int ActionRouter::tagOf(const QAction *item)
{
    return item ? item->property(kTagProperty).toInt() : 0;
}

void ActionRouter::setTag(QAction *item, int tag)
{
    item->setProperty(kTagProperty, tag);
}

Responder *ActionRouter::targetFor(const QString &action) const
{
    if (action.isEmpty() || !m_chain)
        return nullptr;
    // Ends at the first responder that knows the action, even if that one then refuses it in
    // validation; the next in the chain is not tried.
    for (Responder *responder : m_chain()) {
        if (responder && responder->respondsTo(action))
            return responder;
    }
    return nullptr;
}

QWidget *ActionRouter::windowOf(const QAction *item)
{
    for (QObject *o = item ? item->parent() : nullptr; o; o = o->parent()) {
        auto *widget = qobject_cast<QWidget *>(o);
        // A menu counts as a window in Qt, so it is passed over to reach the window that owns it.
        if (widget && widget->isWindow() && !qobject_cast<QMenu *>(widget))
            return widget;
    }
    return nullptr;
}

bool ActionRouter::validate(QAction *item)
{
    if (!item)
        return false;
    const QString action = actionOf(item);
    if (action.isEmpty())
        return item->isEnabled(); // a plain item (a submenu holder): left as it is
    ContextScope scope(m_context, windowOf(item));
    Responder *target = targetFor(action);
    const bool enabled = target && target->validateMenuItem(item);
    item->setEnabled(enabled);
    return enabled;
}

void ActionRouter::validateMenu(QMenu *menu)
{
    if (!menu)
        return;
    for (QAction *item : menu->actions()) {
        if (!item->isSeparator())
            validate(item);
    }
}

void ActionRouter::validateAll()
{
    // Cleared first: a request made during the pass schedules another, and a pass already queued
    // finds the flag down and does nothing.
    m_pending = false;
    m_actions.removeAll(QPointer<QAction>());
    // A copy, as a responder may make new actions while the loop runs; the QPointer test skips
    // items deleted on the way.
    const auto actions = m_actions;
    for (const QPointer<QAction> &item : actions) {
        if (item)
            validate(item);
    }
    emit validatedAll();
}

void ActionRouter::setNeedsValidation()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_pending)
            validateAll();
    });
}

bool ActionRouter::trigger(QAction *item)
{
    // A null item gives an empty name, which no responder is asked about.
    const QString action = actionOf(item);
    ContextScope scope(m_context, windowOf(item));
    Responder *target = targetFor(action);
    // A shortcut can fire before the next validation: check again rather than act on stale state.
    if (!target || m_performing.contains(action) || !target->validateMenuItem(item))
        return false;
    performOnce(target, action, item);
    return true;
}

bool ActionRouter::perform(const QString &action)
{
    Responder *target = targetFor(action);
    if (!target || m_performing.contains(action))
        return false;
    performOnce(target, action, nullptr);
    return true;
}

void ActionRouter::performOnce(Responder *target, const QString &action, QAction *sender)
{
    // Performing A, which starts B, makes the list A, B; removeLast undoes just the inner one, and
    // the guard does so on an exception too.
    m_performing.append(action);
    const auto done = qScopeGuard([this] { m_performing.removeLast(); });
    target->perform(action, sender);
    setNeedsValidation();
}

void ActionRouter::watchMenu(QMenu *menu)
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
}

} // namespace tbv::shell
