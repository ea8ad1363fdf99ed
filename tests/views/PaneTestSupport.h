#pragma once
// What the main window's tests read of the message pane: the plain text of the page it shows.
#include "support/EventLoop.h"
#include "support/WebTestSupport.h"

#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"

#include <QString>

#include <chrono>

namespace listtest {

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

} // namespace listtest
