#pragma once
// What the preference panes reach of the compose windows without depending on them: the
// add-signature sheet, registered by the composition root. Unset: the pane's "Add a signature..."
// does nothing.
#include <functional>

class QWidget;

namespace tbv::views {

using AddSignatureSheetOpener = std::function<void(QWidget *window)>;
void setAddSignatureSheetOpener(AddSignatureSheetOpener opener);
void openAddSignatureSheet(QWidget *window);

} // namespace tbv::views
