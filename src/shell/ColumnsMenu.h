#pragma once
// The Columns submenu of the main menu shows the column-header menu of the active message list. The
// list registers itself as the provider while it is active; without one the submenu stays as it is.
class QMenu;

namespace tbv::shell {

class ColumnsMenuProvider {
public:
    virtual ~ColumnsMenuProvider() = default;
    // The header's menu (its items show and hide columns), or null when there is none now.
    virtual QMenu *columnHeaderMenu() = 0;

    // Not owned; the provider unregisters itself (nullptr) before it goes away.
    static void setActive(ColumnsMenuProvider *provider);
    static ColumnsMenuProvider *active();
};

// Replaces the items of `menu` by copies of the header menu's items (choosing a copy triggers the
// original); false, leaving `menu` alone, without a provider or a header menu.
bool copyColumnsMenu(QMenu *menu);

} // namespace tbv::shell
