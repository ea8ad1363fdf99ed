#include "platform/ThreadChecks.h"
#include "shell/EditCommands.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tbv::shell {

namespace {

constexpr const char *kEditActions[] = {"undo:", "cut:", "copy:", "paste:", "selectAll:"};

const char *find(const QString &action)
{
    for (const char *a : kEditActions)
        if (action == QLatin1String(a))
            return a;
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

// The view that does the commands itself: the focus widget or one of its ancestors in its window.
EditResponder *responderFor(const QWidget *focus)
{
    for (const QWidget *w = focus; w; w = w->parentWidget()) {
        if (auto *responder = dynamic_cast<EditResponder *>(const_cast<QWidget *>(w)))
            return responder;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

bool canInLineEdit(const QString &action, const QLineEdit *field)
{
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

// Text fields and text views answer the commands alike.
template <class Editable> void performInText(const QString &action, Editable *text)
{
    if (action == QLatin1String("undo:"))
        text->undo();
    else if (action == QLatin1String("cut:"))
        text->cut();
    else if (action == QLatin1String("copy:"))
        text->copy();
    else if (action == QLatin1String("paste:"))
        text->paste();
    else
        text->selectAll();
}

} // namespace

bool isEditAction(const QString &action)
{
    return find(action) != nullptr;
}

bool canPerformInItemView(const QString &action, const QAbstractItemView *view)
{
    if (action == QLatin1String("copy:"))
        return view->currentIndex().isValid();
    if (action == QLatin1String("selectAll:"))
        return view->selectionMode() == QAbstractItemView::ExtendedSelection
               || view->selectionMode() == QAbstractItemView::MultiSelection;
    return false;
}

void performInItemView(const QString &action, QAbstractItemView *view)
{
    if (action == QLatin1String("selectAll:")) {
        view->selectAll();
    } else if (action == QLatin1String("copy:")) {
        // What the view's own Copy key copies: the text of the current item.
        const QVariant text = view->currentIndex().data(Qt::DisplayRole);
        if (text.canConvert<QString>())
            QGuiApplication::clipboard()->setText(text.toString());
    }
}

bool canPerformEditAction(const QString &action, const QWidget *focus)
{
    assertMainThread("it reads the focus widget");
    if (!focus || !find(action))
        return false;
    if (const EditResponder *responder = responderFor(focus))
        return responder->canPerformEditAction(action);
    if (const auto *field = qobject_cast<const QLineEdit *>(focus))
        return canInLineEdit(action, field);
    if (const auto *text = qobject_cast<const QTextEdit *>(focus))
        return canInTextView(action, text);
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(focus))
        return canInTextView(action, text);
    if (const auto *view = qobject_cast<const QAbstractItemView *>(focus))
        return canPerformInItemView(action, view);
    // A spin box's text is its inner field's.
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(focus))
        if (const auto *field = spin->findChild<const QLineEdit *>())
            return canInLineEdit(action, field);
    return false;
}

bool performEditAction(const QString &action, QWidget *focus)
{
    assertMainThread("it acts in the focus widget");
    if (!canPerformEditAction(action, focus))
        return false;
    if (EditResponder *responder = responderFor(focus))
        responder->performEditAction(action);
    else if (auto *field = qobject_cast<QLineEdit *>(focus))
        performInText(action, field);
    else if (auto *text = qobject_cast<QTextEdit *>(focus))
        performInText(action, text);
    else if (auto *text = qobject_cast<QPlainTextEdit *>(focus))
        performInText(action, text);
    else if (auto *view = qobject_cast<QAbstractItemView *>(focus))
        performInItemView(action, view);
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(focus))
        performInText(action, spin->findChild<QLineEdit *>());
    return true;
}

} // namespace tbv::shell
