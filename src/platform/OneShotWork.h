#pragma once
// One-shot work a window hands off (a read of the store, a message's text from its provider, which
// may wait for the server): it runs on the process's one-shot worker, a SerialWorker of a few
// threads so that one slow piece does not hold up the others, and the answer comes back on the main
// thread while the asking object lives. The composition root starts the worker and stops it at quit
// (Drop: work not begun is dropped, its answer never comes).
#include "platform/MainThread.h"
#include "platform/SerialWorker.h"

#include <QObject>
#include <QPointer>

#include <utility>

namespace tbv {

SerialWorker &oneShotWorker();

// work() runs on the one-shot worker; answer(result) then runs on the main thread unless context
// is gone by then. False when the worker is stopped (nothing runs).
template <typename Work, typename Answer>
bool runOneShot(QObject *context, Work work, Answer answer)
{
    QPointer<QObject> alive(context);
    return oneShotWorker().post([alive, work = std::move(work), answer = std::move(answer)]() mutable {
        runOnMainThread(
            [alive, answer = std::move(answer), result = work()]() mutable {
                if (alive)
                    answer(std::move(result));
            },
            false);
    });
}

} // namespace tbv
