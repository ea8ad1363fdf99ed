#pragma once
// What each step of starting the application costs, from main() to its first painted window. The
// steps are recorded as they end; the start-up benchmark has the application print them, so that a
// slow start says which step to look at. Cheap enough to record always. Main thread only.
#include <QList>
#include <QString>

namespace tbv::StartupTimes {

struct Step {
    QString name;
    double ms = 0; // the step's own duration
};

// The clock's zero: main() calls it first (otherwise the first recorded step starts it).
void begin();
// Milliseconds since begin().
double elapsedMs();
// The machine's monotonic clock (steady_clock) in nanoseconds, now and at begin(): another process
// reads the same clock, so the start-up benchmark tells the time before main() from its own reading
// at the program's start.
qint64 monotonicNs();
qint64 beganAtNs();
// Records a step that ran from `startMs` (an elapsedMs() value) until now.
void record(const QString &name, double startMs);
QList<Step> steps();
// Tests: forgets the steps and the zero.
void reset();

// Records the step from its construction to its destruction.
class Scope {
public:
    explicit Scope(QString name) : m_name(std::move(name)), m_start(elapsedMs()) {}
    ~Scope() { record(m_name, m_start); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    QString m_name;
    double m_start;
};

} // namespace tbv::StartupTimes
