#pragma once
// The windows of the whole application as the in-process tests reach them: the main viewer window
// and the three-pane view of its selected tab.
#include "app/DesktopApplication.h"
#include "shell/AppDelegate.h"
#include "shell/ViewerWindowManager.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"

namespace tbv::test {

inline shell::ViewerWindowManager *mainViewer(const app::DesktopApplication *app)
{
    return app && app->delegate() ? qobject_cast<shell::ViewerWindowManager *>(app->delegate()->mainWindowController())
                                  : nullptr;
}

inline views::ThreePaneManager *activeThreePane(const app::DesktopApplication *app)
{
    shell::ViewerWindowManager *viewer = mainViewer(app);
    auto *tabs = viewer ? dynamic_cast<views::ThreePaneTabView *>(viewer->content()) : nullptr;
    return tabs ? tabs->activeThreePaneManager() : nullptr;
}

} // namespace tbv::test
