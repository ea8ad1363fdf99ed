/*
 * Maps a widget's own timer numbers to process-wide ids by adding a base reserved at construction.
 * Calls go to the given scheduler, or else to an event loop one made on first use.
 */
#include "compose/WidgetTimers.h"

namespace tbv::compose {

namespace {

int s_nextBase = 0;

} // namespace

WidgetTimers::WidgetTimers(int count) : m_base(s_nextBase), m_count(count)
{
    s_nextBase += count;
}

WidgetTimers::~WidgetTimers()
{
    // A given scheduler outlives the widget: nothing of it may call back.
    cancelAll();
}

void WidgetTimers::setScheduler(shell::TimerScheduler *given)
{
    // Must come before m_given changes, because cancel() reaches only the current scheduler.
    cancelAll();
    m_given = given;
}

shell::TimerScheduler &WidgetTimers::scheduler()
{
    if (m_given)
        return *m_given;
    if (!m_own)
        m_own = std::make_unique<shell::EventLoopTimers>();
    return *m_own;
}

void WidgetTimers::schedule(int which, double seconds, bool repeating, std::function<void()> fire)
{
    scheduler().schedule(m_base + which, seconds, repeating, std::move(fire));
}

void WidgetTimers::cancel(int which)
{
    scheduler().cancel(m_base + which);
}

void WidgetTimers::cancelAll()
{
    // Without this test, scheduler() would create one just to cancel nothing.
    if (!m_given && !m_own)
        return;
    for (int i = 0; i < m_count; ++i)
        cancel(i);
}

} // namespace tbv::compose
