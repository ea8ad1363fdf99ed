/*
 * Shows a modal file dialog on the main thread for a caller on another thread and hands back the
 * picked paths, or nullopt when nothing was picked. A test answerer, once set, takes the dialog's
 * place inside the same main-thread call.
 */
#include "views/wizard/ImportOpenPanel.h"

#include "platform/Localized.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace tbv::views {

namespace {
std::function<std::optional<QStringList>(const QString &)> &answerer()
{
    static std::function<std::optional<QStringList>(const QString &)> a;
    return a;
}
} // namespace

void ImportOpenPanel::setAnswererForTesting(std::function<std::optional<QStringList>(const QString &)> a)
{
    answerer() = std::move(a);
}

std::optional<QStringList> ImportOpenPanel::choosePaths(const QString &startFolder)
{
    std::optional<QStringList> chosen;
    // The lambda writes to chosen by reference, so this call has to wait until it has run. When it
    // did not run, ran is false and the caller gets nullopt, the same as for a dismissed dialog.
    const bool ran = runOnMainThread(
        [&] {
            if (answerer()) {
                chosen = answerer()(startFolder);
                return;
            }
            QFileDialog panel(QApplication::activeWindow(), L("genericImportPanelTitle", "Choose Mail to Import"),
                              startFolder.isEmpty() ? QDir::homePath() : startFolder);
            panel.setObjectName(QStringLiteral("genericImportPanel"));
            panel.setFileMode(QFileDialog::ExistingFiles);
            panel.setAcceptMode(QFileDialog::AcceptOpen);
            panel.setNameFilters({L("genericImportPanelFilter", "Mail files (*.eml *.emlx *.mbox *)")});
            if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
                chosen = panel.selectedFiles();
        },
        true);
    return ran ? chosen : std::nullopt;
}

} // namespace tbv::views
