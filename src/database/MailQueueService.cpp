/*
 * Holds the registered mail manager in one shared slot and turns a worker stage into its queue
 * value, so stage 2 gives 16.
 */
#include "database/MailQueueService.h"

#include "platform/SharedSlot.h"

namespace tbv {

namespace {
SharedSlot<MailQueueService> s_default;
} // namespace

int MailQueueService::queueID(int index)
{
    static const int ids[] = {10, 14, 16, 20, 30, 40};
    // The bound must follow the table's length.
    return index >= 0 && index < 6 ? ids[index] : 0;
}

std::shared_ptr<MailQueueService> MailQueueService::defaultMailManager()
{
    return s_default.get();
}

void MailQueueService::setDefaultMailManager(std::shared_ptr<MailQueueService> manager)
{
    s_default.set(std::move(manager));
}

} // namespace tbv
