#pragma once
// The delegate of a main window test wired to the windows as the application wires it: the menus act
// on the front list, the autosave keeps the last message viewer's state, and message viewers opened
// from the lists join the delegate's windows.
#include "PaneTestSupport.h"

#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "views/main/MainWindowContent.h"
#include "views/message/MessageViewerManager.h"

#include <QPointer>

namespace listtest {

inline void wireDelegateToViews(tbv::shell::AppDelegate &delegate, tbv::UserDefaults &defaults)
{
    using namespace tbv::views;
    tbv::shell::AppDelegate *d = &delegate;
    delegate.setSelectionSource([d] { return activeListSelection(*d); });
    delegate.setSelectionSummarySource([d] { return activeListSelectionSummary(*d); });
    delegate.setMessagePaneAccess(activeMessagePaneAccess(delegate));
    delegate.setAutosaveHook([](tbv::UserDefaults &u) { MessageViewerManager::saveActiveDefaults(&u); });
    MessageViewerHooks hooks;
    hooks.defaults = &defaults;
    hooks.keep = [keeper = QPointer(d)](tbv::shell::WindowController *viewer) {
        if (keeper)
            keeper->addWindowController(viewer);
    };
    hooks.open = [](const tbv::TBVMessagePtr &message, tbv::UserDefaults *u) -> tbv::shell::WindowController * {
        return MessageViewerManager::openMessagerViewerWithMessage(message, u);
    };
    setMessageViewerHooks(std::move(hooks));
}

} // namespace listtest
