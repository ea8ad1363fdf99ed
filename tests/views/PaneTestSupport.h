#pragma once
// The main window's tests make their three-pane views without the application's root: their message
// panes are the message views' own, registered once per test program. What the tests read of a pane:
// its controller and the plain text of the page it shows.
#include "support/EventLoop.h"
#include "support/WebTestSupport.h"

#include "views/main/ThreePaneManager.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"

#include <QString>

#include <chrono>

namespace listtest {

inline const bool kMessagePanesRegistered = [] {
    using tbv::views::MessagePaneManager;
    tbv::views::ThreePaneManager::setMessagePaneFactory([](QWidget *box) -> std::unique_ptr<tbv::views::MessagePane> {
        return std::make_unique<MessagePaneManager>(box, nullptr, MessagePaneManager::ViewCreation::Now);
    });
    return true;
}();

// The three-pane view's pane controller (made now when it was not yet).
inline tbv::views::MessagePaneManager *paneOf(tbv::views::ThreePaneManager &manager)
{
    return static_cast<tbv::views::MessagePaneManager *>(manager.messagePane());
}

inline QString paneText(tbv::views::MessagePaneManager *pane)
{
    QString text;
    bool done = false;
    pane->messageView()->page()->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    tbv::test::pumpUntil([&] { return done; }, std::chrono::seconds(5));
    return text;
}

inline QString paneText(tbv::views::ThreePaneManager &manager)
{
    return paneText(paneOf(manager));
}

} // namespace listtest
