#pragma once
// Shared pieces of the compose tests: timers the test fires itself, a previous-recipients source
// that answers from a table, and a contacts store filled in memory.
#include "core/ContactsStore.h"
#include "database/PreviousRecipientsQuery.h"
#include "shell/TimerScheduler.h"

#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

// Readable strings in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tbvtest {

inline QString str(const char *text)
{
    return QString::fromUtf8(text);
}

// Timers that run only when the test fires them.
class ManualTimers : public tbv::shell::TimerScheduler {
public:
    struct Timer {
        double seconds = 0;
        bool repeating = false;
        std::function<void()> fire;
    };

    void schedule(int timer, double seconds, bool repeating, std::function<void()> fire) override
    {
        m_timers[timer] = Timer{seconds, repeating, std::move(fire)};
    }
    void cancel(int timer) override { m_timers.remove(timer); }

    bool isPending(double seconds) const
    {
        for (const Timer &t : m_timers)
            if (qFuzzyCompare(t.seconds, seconds))
                return true;
        return false;
    }
    // Fires every timer scheduled with this delay (one-shot ones are gone afterwards); false when
    // there was none.
    bool fire(double seconds)
    {
        QList<std::function<void()>> due;
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (!qFuzzyCompare(it->seconds, seconds)) {
                ++it;
                continue;
            }
            due << it->fire;
            it = it->repeating ? std::next(it) : m_timers.erase(it);
        }
        for (const auto &fire : due)
            fire();
        return !due.isEmpty();
    }

private:
    QHash<int, Timer> m_timers;
};

// Answers each text with the rows the test gave for it (by the text as the field asks), from the
// event loop as the database's query does.
class TablePreviousRecipients : public tbv::PreviousRecipientsQuery {
public:
    QHash<QString, QList<tbv::PreviousRecipient>> rows;
    QStringList asked;

    void find(const QString &text, QObject *context, Answer answer) override
    {
        asked << text;
        const auto found = rows.value(text);
        QPointer<QObject> guard(context);
        QTimer::singleShot(0, [guard, answer, found] {
            if (guard)
                answer(found);
        });
    }
    QList<QList<tbv::PreviousRecipient>> findWaiting(const QStringList &texts, std::chrono::milliseconds) override
    {
        QList<QList<tbv::PreviousRecipient>> out;
        for (const QString &text : texts) {
            asked << text;
            out << rows.value(text);
        }
        return out;
    }
};

// A contacts store in a private folder, filled in memory.
struct ContactsFixture {
    QTemporaryDir folder;
    std::shared_ptr<tbv::ContactsStore> store = std::make_shared<tbv::ContactsStore>(folder.path());

    QString person(const QString &first, const QString &last, const QStringList &emails, const QByteArray &photo = {})
    {
        tbv::ContactRecord r;
        r.firstName = first;
        r.lastName = last;
        r.formattedName = QStringList{first, last}.join(u' ').trimmed();
        for (const QString &e : emails)
            r.emails << tbv::ContactRecord::Email{e, QStringLiteral("work")};
        r.photo = photo;
        return store->stage(r);
    }
    QString group(const QString &name, const QStringList &members)
    {
        tbv::ContactRecord r;
        r.isGroup = true;
        r.formattedName = name;
        r.memberUids = members;
        return store->stage(r);
    }
};

} // namespace tbvtest
