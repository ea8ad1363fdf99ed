/*
 * Runs a modal Qt file dialog in which files and folders can be chosen together, and returns the
 * chosen paths sorted. The dialog's own accept step is replaced: a click on the button reads the
 * selection out of the dialog's views, and an empty selection leaves the dialog open. If the
 * dialog is accepted in another way, its own answer is filtered instead. A handler kept for the
 * whole process can answer from inside the dialog's event loop.
 */
#include "compose/AttachPanel.h"

#include "platform/Localized.h"
#include "platform/ThreadChecks.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

namespace tbv::compose {

namespace {

// Stays in force for later runs until it is replaced, and must still be set when the timer in
// run() calls it.
std::function<std::optional<QStringList>(QFileDialog *)> s_handler;

// The paths selected in the dialog's views (files and folders alike), each once.
QStringList selectedPaths(QFileDialog *dialog)
{
    QStringList paths;
    for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>()) {
        // The cast gives null for a view over any other kind of model, so such views are skipped.
        auto *model = qobject_cast<QFileSystemModel *>(view->model());
        if (!model || !view->isVisible() || !view->selectionModel())
            continue;
        const QString shown = QDir(dialog->directory()).absolutePath();
        // One index per selected row, so a view with several columns does not give a path once per
        // column.
        QModelIndexList rows = view->selectionModel()->selectedRows();
        for (const QModelIndex &row : rows)
            if (row != view->rootIndex() && model->filePath(row) != shown && !paths.contains(model->filePath(row)))
                paths << model->filePath(row);
        if (!paths.isEmpty())
            break;
    }
    return paths;
}

} // namespace

void AttachPanel::setHandlerForTesting(std::function<std::optional<QStringList>(QFileDialog *)> handler)
{
    s_handler = std::move(handler);
}

QStringList AttachPanel::run(QWidget *parent, const QString &startFolder)
{
    assertMainThread("the panel is a modal dialog");
    QFileDialog dialog(parent, L("attachPanelTitle", "Attach Files"),
                       startFolder.isEmpty() ? QDir::homePath() : startFolder);
    // The steps below reach into the dialog's child widgets, which a native dialog does not offer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setLabelText(QFileDialog::Accept, L("attachPanelButton", "Attach"));
    for (QAbstractItemView *view : dialog.findChildren<QAbstractItemView *>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QStringList chosen;
    // The dialog's own Accept opens a selected folder instead of choosing it: ours takes the selection.
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>()) {
        // Still the box's standard Open button, although its label was changed above.
        if (QPushButton *accept = buttons->button(QDialogButtonBox::Open)) {
            QObject::disconnect(buttons, &QDialogButtonBox::accepted, &dialog, nullptr);
            QObject::connect(accept, &QPushButton::clicked, &dialog, [&dialog, &chosen] {
                chosen = selectedPaths(&dialog);
                if (!chosen.isEmpty())
                    dialog.QDialog::accept();
            });
        }
    }
    if (s_handler) {
        // exec() blocks, so the call is queued now and runs once the dialog's event loop has
        // started.
        QTimer::singleShot(0, &dialog, [&dialog, &chosen] {
            if (const std::optional<QStringList> answer = s_handler(&dialog)) {
                chosen = *answer;
                if (answer->isEmpty())
                    dialog.reject();
                else
                    dialog.QDialog::accept();
            }
        });
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Empty when the dialog was accepted without our button or a listed answer.
    if (chosen.isEmpty()) {
        // With nothing selected the dialog answers the folder on show: that is no choice.
        const QString shown = QDir(dialog.directory()).absolutePath();
        for (const QString &path : dialog.selectedFiles())
            if (QDir::cleanPath(path) != shown && QFileInfo(path).exists())
                chosen << path;
    }
    // Compares whole paths by character code, so /a/Z comes before /a/b.
    chosen.sort();
    return chosen;
}

} // namespace tbv::compose
