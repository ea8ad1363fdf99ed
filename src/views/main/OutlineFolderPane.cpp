#include "views/folders/FolderPaneController.h"
#include "views/folders/FolderPaneView.h"
#include "views/main/FolderPane.h"
#include "views/main/OutlineFolderPane.h"

namespace tbv::views {

namespace {
// The folder outline as the three-pane view's folder pane.
class OutlineFolderPane : public FolderPane
{
public:
    explicit OutlineFolderPane(QObject *parent) : FolderPane(parent), m_controller(new FolderPaneController(this))
    {
        connect(m_controller, &FolderPaneController::selectionChanged, this, &FolderPane::selectionChanged);
    }
    QWidget *view() const override { return m_controller->view(); }
    QStringList selectedMailboxURLs() const override { return m_controller->selectedMailboxURLs(); }
    void selectMailboxURLs(const QStringList &urls) override { m_controller->selectMailboxURLs(urls); }
    QVariantMap state() const override { return m_controller->state(); }
    void restoreState(const QVariantMap &state) override { m_controller->restoreState(state); }

private:
    FolderPaneController *m_controller;
};
} // namespace

FolderPane *makeOutlineFolderPane(QObject *parent)
{
    return new OutlineFolderPane(parent);
}

} // namespace tbv::views
