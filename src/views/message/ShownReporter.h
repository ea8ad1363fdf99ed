#pragma once

// For the reading benchmark only (the pane calls it when TBV_REPORT_SHOWN_MESSAGES is set): prints
// "message-shown MS UID" at the engine's first paint of the loaded message, and "list-rows" with
// the message list's rows in sight, which the benchmark clicks. Main thread only.

#include <QtGlobal>

namespace tbv::views {

class MessageWebView;

void reportWhenShown(MessageWebView *view, qint64 uid);

} // namespace tbv::views
