#include "platform/ThreadChecks.h"
#include "shell/EditCommands.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tbv::shell {

namespace {

struct EditAction {
    const char *action;
    QKeySequence::StandardKey key;
};
constexpr EditAction kEditActions[] = {
    {"undo:", QKeySequence::Undo},   {"cut:", QKeySequence::Cut},           {"copy:", QKeySequence::Copy},
    {"paste:", QKeySequence::Paste}, {"selectAll:", QKeySequence::SelectAll},
};

const EditAction *find(const QString &action)
{
    for (const EditAction &a : kEditActions)
        if (action == QLatin1String(a.action))
            return &a;
    return nullptr;
}

// The text view's state, for either kind of text view.
template <class TextView> bool canInTextView(const QString &action, const TextView *view)
{
    const bool selection = view->textCursor().hasSelection();
    if (action == QLatin1String("undo:"))
        return !view->isReadOnly() && view->document()->isUndoAvailable();
    if (action == QLatin1String("cut:"))
        return !view->isReadOnly() && selection;
    if (action == QLatin1String("copy:"))
        return selection;
    if (action == QLatin1String("paste:"))
        return !view->isReadOnly();
    return !view->document()->isEmpty();
}

} // namespace

bool isEditAction(const QString &action)
{
    return find(action) != nullptr;
}

bool canPerformEditAction(const QString &action, const QWidget *focus)
{
    assertMainThread("it reads the focus widget");
    if (!focus || !find(action))
        return false;
    if (const auto *field = qobject_cast<const QLineEdit *>(focus)) {
        if (action == QLatin1String("undo:"))
            return !field->isReadOnly() && field->isUndoAvailable();
        if (action == QLatin1String("cut:"))
            return !field->isReadOnly() && field->hasSelectedText() && field->echoMode() == QLineEdit::Normal;
        if (action == QLatin1String("copy:"))
            return field->hasSelectedText() && field->echoMode() == QLineEdit::Normal;
        if (action == QLatin1String("paste:"))
            return !field->isReadOnly();
        return !field->text().isEmpty();
    }
    if (const auto *text = qobject_cast<const QTextEdit *>(focus))
        return canInTextView(action, text);
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(focus))
        return canInTextView(action, text);
    if (const auto *view = qobject_cast<const QAbstractItemView *>(focus)) {
        if (action == QLatin1String("copy:"))
            return view->currentIndex().isValid();
        if (action == QLatin1String("selectAll:"))
            return view->selectionMode() == QAbstractItemView::ExtendedSelection
                   || view->selectionMode() == QAbstractItemView::MultiSelection;
        return false;
    }
    // Anything else (the message's web view): reading commands always, writing ones where text can
    // be typed.
    if (action == QLatin1String("copy:") || action == QLatin1String("selectAll:"))
        return true;
    return focus->testAttribute(Qt::WA_InputMethodEnabled);
}

bool performEditAction(const QString &action, QWidget *focus)
{
    assertMainThread("it hands a key to the focus widget");
    const EditAction *edit = find(action);
    if (!edit || !focus)
        return false;
    const QKeyCombination key = QKeySequence(edit->key)[0];
    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
    QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
    QApplication::sendEvent(focus, &press);
    QApplication::sendEvent(focus, &release);
    return true;
}

} // namespace tbv::shell
