#pragma once
// The tabs of a viewer window, each a three-pane view: add a copy of the selected tab, close (never
// the last), label and count from the folder shown, archive and restore.
#include "shell/ViewerWindowManager.h"

#include <QTabWidget>

#include <functional>

namespace tbv::views {

class ThreePaneManager;

class ThreePaneTabView : public QTabWidget, public shell::ViewerContent
{
    Q_OBJECT
public:
    // Called for every new three-pane view (the window wires its seams to the model).
    using Setup = std::function<void(ThreePaneManager *)>;
    explicit ThreePaneTabView(QWidget *parent = nullptr, Setup setup = {});
    ~ThreePaneTabView() override;

    ThreePaneManager *activeThreePaneManager() const;
    ThreePaneManager *managerAt(int index) const;
    // A tab from an archive; without one the new tab is selected.
    ThreePaneManager *addNewTabWithDictionary(const QVariantMap &archive);
    void removeTab(int index);
    void removeAllTabs();

    QWidget *widget() override { return this; }
    QVariantMap tabViewArchive() const override;
    void restoreTabView(const QVariantMap &archive) override;
    void addNewTab() override;
    int tabCount() const override { return count(); }
    void closeTab() override;
    void performSearch(const QString &text, int scope) override;
    QList<QWidget *> focusRing() const override;
    bool respondsTo(const QString &action) const override;
    bool validateMenuItem(QAction *item) override;
    void perform(const QString &action, QAction *sender) override;

private:
    void updateLabelAndObjectCount(ThreePaneManager *manager);
    void updateWindowTitle();
    Setup m_setup;
    QString m_searchText;
    int m_searchScope = 0x50;
};

} // namespace tbv::views
