#pragma once
// The Edit menu's Undo, Cut, Copy, Paste and Select All act on the keyboard's focus, whatever widget
// holds it: a text field, a text view, a list, the message's web view. Main thread only.
#include <QString>

class QWidget;

namespace tbv::shell {

// "undo:", "cut:", "copy:", "paste:", "selectAll:".
bool isEditAction(const QString &action);
// Whether the focus widget can do it now (copy needs a selection, paste an editable field, ...).
bool canPerformEditAction(const QString &action, const QWidget *focus);
// Hands the command to the focus widget as its own key would (so each widget does what its key
// does); false without a focus widget.
bool performEditAction(const QString &action, QWidget *focus);

} // namespace tbv::shell
