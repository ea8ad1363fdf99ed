#pragma once
// The Edit menu's Undo, Cut, Copy, Paste and Select All act on the keyboard's focus, whatever widget
// holds it: a text field, a text view, a list, the message's web view. Each command calls the
// widget's own operation; none is handed over as a key press, which the menu's own shortcut would
// catch again and again. Main thread only.
#include <QString>

class QAbstractItemView;
class QWidget;

namespace tbv::shell {

// A view that does the Edit commands itself (a web page, a list whose Select All means something
// else): the focus widget, or one of its ancestors, implements it, and is asked first.
class EditResponder {
public:
    virtual ~EditResponder() = default;
    virtual bool canPerformEditAction(const QString &action) const = 0;
    virtual void performEditAction(const QString &action) = 0;
};

// "undo:", "cut:", "copy:", "paste:", "selectAll:".
bool isEditAction(const QString &action);
// Whether the focus widget can do it now (copy needs a selection, paste an editable field, ...).
bool canPerformEditAction(const QString &action, const QWidget *focus);
// Does the command in the focus widget; false when it cannot be done there now.
bool performEditAction(const QString &action, QWidget *focus);

// A list's or an outline's own answers: Copy takes the current item's text, Select All every row
// where more than one row can be selected. For responders that keep part of them.
bool canPerformInItemView(const QString &action, const QAbstractItemView *view);
void performInItemView(const QString &action, QAbstractItemView *view);

} // namespace tbv::shell
