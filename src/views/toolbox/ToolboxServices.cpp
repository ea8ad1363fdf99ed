/*
 * Keeps one shared services pointer, null until set, behind a mutex.
 */
#include "views/toolbox/ToolboxServices.h"

#include <mutex>

namespace tbv::views {

namespace {
std::mutex s_lock; // a search worker reads it too
std::shared_ptr<ToolboxServices> s_services;
} // namespace

std::shared_ptr<ToolboxServices> ToolboxServices::shared()
{
    std::lock_guard<std::mutex> lock(s_lock);
    // The caller gets its own reference, so the object outlives a replacement made while a worker
    // uses it.
    return s_services;
}

void ToolboxServices::setToolboxServices(std::shared_ptr<ToolboxServices> services)
{
    std::lock_guard<std::mutex> lock(s_lock);
    s_services = std::move(services);
}

} // namespace tbv::views
