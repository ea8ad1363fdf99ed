#include "database/MailQueueService.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_mutex;
std::shared_ptr<MailQueueService> s_default;
} // namespace

int MailQueueService::queueID(int index)
{
    static const int ids[] = {10, 14, 16, 20, 30, 40};
    return index >= 0 && index < 6 ? ids[index] : 0;
}

std::shared_ptr<MailQueueService> MailQueueService::defaultMailManager()
{
    std::lock_guard lock(s_mutex);
    return s_default;
}

void MailQueueService::setDefaultMailManager(std::shared_ptr<MailQueueService> manager)
{
    std::lock_guard lock(s_mutex);
    s_default = std::move(manager);
}

} // namespace tbv
