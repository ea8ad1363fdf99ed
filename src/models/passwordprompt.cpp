#include "models/passwordprompt.h"

#include "platform/MainThread.h"

#include <QMutex>
#include <QMutexLocker>

namespace tbv {

namespace {
QMutex s_lock;
PasswordPrompt::Factory s_factory;
} // namespace

std::unique_ptr<PasswordPrompt> PasswordPrompt::enterPasswordController()
{
    Factory f;
    {
        QMutexLocker l(&s_lock);
        f = s_factory;
    }
    return f ? f() : nullptr;
}

void PasswordPrompt::setFactory(Factory factory)
{
    QMutexLocker l(&s_lock);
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
