#include "platform/ProcessObjects.h"

#include <QCoreApplication>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace tbv::ProcessObjects {

namespace {

struct Owned {
    const void *key;
    std::function<void()> release;
};

// Never destroyed: releases that run at the very end of the process still find it.
struct Table {
    std::mutex lock;
    std::vector<Owned> owned; // oldest first
    bool hooked = false;
};

Table &table()
{
    static Table *t = new Table;
    return *t;
}

void releaseAtEnd()
{
    releaseAll();
}

} // namespace

void own(const void *key, std::function<void()> release)
{
    Table &t = table();
    bool hook = false;
    {
        std::lock_guard l(t.lock);
        std::erase_if(t.owned, [key](const Owned &o) { return o.key == key; });
        t.owned.push_back({key, std::move(release)});
        hook = !std::exchange(t.hooked, true);
    }
    if (hook) {
        // The application object's end comes first, while every other object of the process is
        // still there; the end of the process serves one that has none (or exits without ending it).
        qAddPostRoutine(&releaseAtEnd);
        std::atexit(&releaseAtEnd);
    }
}

void disown(const void *key)
{
    Table &t = table();
    std::lock_guard l(t.lock);
    std::erase_if(t.owned, [key](const Owned &o) { return o.key == key; });
}

void releaseAll()
{
    Table &t = table();
    for (;;) {
        Owned newest;
        {
            std::lock_guard l(t.lock);
            if (t.owned.empty())
                return;
            newest = std::move(t.owned.back());
            t.owned.pop_back();
        }
        newest.release();
    }
}

} // namespace tbv::ProcessObjects
