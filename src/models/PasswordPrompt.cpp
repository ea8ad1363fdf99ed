#include "models/PasswordPrompt.h"

#include "platform/MainThread.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_lock;
PasswordPrompt::Factory s_factory;
} // namespace

std::unique_ptr<PasswordPrompt> PasswordPrompt::enterPasswordController()
{
    Factory f;
    {
        std::lock_guard l(s_lock);
        f = s_factory;
    }
    return f ? f() : nullptr;
}

void PasswordPrompt::setFactory(Factory factory)
{
    std::lock_guard l(s_lock);
    s_factory = std::move(factory);
}

PasswordPrompt::Answer PasswordPrompt::askOnMainThread(const Request &request)
{
    // The answer is shared with the main-thread call: a worker that gave up at shutdown must not
    // leave the call writing into its stack.
    auto answer = std::make_shared<Answer>();
    bool ran = runOnMainThread(
        [request, answer] {
            if (isShuttingDown())
                return;
            if (auto prompt = enterPasswordController())
                *answer = prompt->askUserToEnterPassword(request);
        },
        true);
    if (!ran)
        return Answer{};
    return *answer;
}

} // namespace tbv
