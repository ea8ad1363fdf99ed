#include "core/MainThreadNotifications.h"

#include "platform/MainThread.h"

namespace tbv {

void enqueueNotificationOnMainThread(NotificationQueue &queue, const Notification &n,
                                     NotificationQueue::PostingStyle style, int coalesceMask,
                                     const std::optional<QStringList> &modes)
{
    QVariantMap parameters{
        {QStringLiteral("notification"), QVariant::fromValue(n)},
        {QStringLiteral("postingStyle"), int(style)},
        {QStringLiteral("coalesceMask"), coalesceMask},
    };
    if (modes)
        parameters.insert(QStringLiteral("modes"), *modes);
    runOnMainThread([&queue, parameters] { enqueueNotificationWithParameters(queue, parameters); }, false);
}

void enqueueNotificationOnMainThread(NotificationQueue &queue, const Notification &n,
                                     NotificationQueue::PostingStyle style)
{
    enqueueNotificationOnMainThread(queue, n, style,
                                    NotificationQueue::CoalescingOnName | NotificationQueue::CoalescingOnSender,
                                    std::nullopt);
}

void enqueueNotificationWithParameters(NotificationQueue &queue, const QVariantMap &parameters)
{
    const auto n = parameters.value(QStringLiteral("notification")).value<Notification>();
    const auto style = NotificationQueue::PostingStyle(parameters.value(QStringLiteral("postingStyle")).toInt());
    const int mask = parameters.value(QStringLiteral("coalesceMask")).toInt();
    std::optional<QStringList> modes;
    if (parameters.contains(QStringLiteral("modes")))
        modes = parameters.value(QStringLiteral("modes")).toStringList();
    queue.enqueue(n, style, mask, modes);
}

} // namespace tbv
