#include "shell/TimerScheduler.h"

#include <QTimer>

namespace tbv::shell {

EventLoopTimers::~EventLoopTimers()
{
    qDeleteAll(m_timers);
}

void EventLoopTimers::schedule(int timer, double seconds, bool repeating, std::function<void()> fire)
{
    QTimer *&t = m_timers[timer];
    delete t;
    t = new QTimer;
    t->setSingleShot(!repeating);
    t->setInterval(int(seconds * 1000));
    QObject::connect(t, &QTimer::timeout, std::move(fire));
    t->start();
}

void EventLoopTimers::cancel(int timer)
{
    if (QTimer *t = m_timers.take(timer)) {
        t->stop();
        t->deleteLater(); // it may be the one firing
    }
}

} // namespace tbv::shell
