#pragma once
// Hands a notification from any thread to a notification queue on the main thread. The caller never
// waits; the observers run on the main thread afterwards. The database layer announces its commits
// this way.
#include "platform/NotificationQueue.h"

#include <QVariantMap>

namespace tbv {

// Packs the arguments under "notification", "postingStyle", "coalesceMask" and (when given) "modes"
// and has the main thread call enqueueNotificationWithParameters.
void enqueueNotificationOnMainThread(NotificationQueue &queue, const Notification &n,
                                     NotificationQueue::PostingStyle style, int coalesceMask,
                                     const std::optional<QStringList> &modes);
// Coalescing on name and sender, no modes.
void enqueueNotificationOnMainThread(NotificationQueue &queue, const Notification &n,
                                     NotificationQueue::PostingStyle style);
// Unpacks the dictionary and enqueues on the queue (on the calling thread, the queue's own).
void enqueueNotificationWithParameters(NotificationQueue &queue, const QVariantMap &parameters);

} // namespace tbv
