#pragma once
// Menu and toolbar items name an action ("replyToMessage:") instead of a target. The router offers
// each action to a chain of responders (window controller, three-pane controller, panes, application
// delegate); the first that answers it validates and performs it. An action nobody answers is
// disabled. Items are validated when their menu opens and when the selection or focus changes.
#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QWidget;

namespace tbv::shell {

class Responder {
public:
    virtual ~Responder() = default;
    virtual bool respondsTo(const QString &action) const = 0;
    // Asked only of the responder that answers the item's action; may change its title, state and
    // key equivalent.
    virtual bool validateMenuItem(QAction *item) { Q_UNUSED(item); return true; }
    virtual void perform(const QString &action, QAction *sender) = 0;
};

class ActionRouter : public QObject {
    Q_OBJECT
public:
    using Chain = std::function<QList<Responder *>()>;

    static ActionRouter &shared();
    explicit ActionRouter(QObject *parent = nullptr);

    void setChain(Chain chain) { m_chain = std::move(chain); }
    // The responders an action is offered to now, in order.
    QList<Responder *> responders() const { return m_chain ? m_chain() : QList<Responder *>(); }
    // The modifier keys held now (tests inject them); our own modifier bits (platform/KeyEquivalent.h).
    void setModifierSource(std::function<unsigned()> source) { m_modifiers = std::move(source); }
    unsigned currentModifiers() const;

    // An item that sends `action`; `tag` as the menus describe it. Triggering routes it.
    QAction *makeAction(QObject *parent, const QString &action, const QString &title, int tag = 0);
    static QString actionOf(const QAction *item);
    static int tagOf(const QAction *item);
    static void setTag(QAction *item, int tag);

    Responder *targetFor(const QString &action) const;
    // The window of the item being validated or triggered (null outside that): each window's items
    // follow that window's own state, not the one in front.
    QWidget *contextWindow() const { return m_context; }
    // The window an item was made for (through its parents), menus skipped; null for none.
    static QWidget *windowOf(const QAction *item);
    // Enables or disables the item (and lets its responder adjust it); answers the result.
    bool validate(QAction *item);
    void validateMenu(QMenu *menu);
    // Validates every item made here that still exists (focus or selection changed).
    void validateAll();
    // Coalesces validateAll into one pass on the next turn of the event loop.
    void setNeedsValidation();
    // False, doing nothing, for an action already being performed: a command can start others, never
    // itself again (a key it hands on could come back as its own shortcut).
    bool trigger(QAction *item);
    // Routes by name without an item (the toolbar's search field, tests).
    bool perform(const QString &action);

    // Validates the menu's items each time it opens.
    void watchMenu(QMenu *menu);

signals:
    // After every pass of validateAll (controls that are not items follow it).
    void validatedAll();

private:
    void performOnce(Responder *target, const QString &action, QAction *sender);

    Chain m_chain;
    std::function<unsigned()> m_modifiers;
    QList<QPointer<QAction>> m_actions;
    bool m_pending = false;
    QPointer<QWidget> m_context;
    QStringList m_performing; // the actions being performed now, outermost first
};

} // namespace tbv::shell
