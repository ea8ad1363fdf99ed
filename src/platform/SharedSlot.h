#pragma once
// A process-wide, replaceable service object (registered by the composition root, or by a test).
// What it holds is owned through ProcessObjects: released in the process's one order at the end
// when nobody emptied the slot before. Thread-safe.
#include "platform/ProcessObjects.h"

#include <memory>
#include <mutex>

namespace tbv {

template <typename T>
class SharedSlot
{
public:
    SharedSlot() = default;
    // A slot of an object (not of the process) goes with it.
    ~SharedSlot() { ProcessObjects::disown(this); }
    SharedSlot(const SharedSlot &) = delete;
    SharedSlot &operator=(const SharedSlot &) = delete;

    std::shared_ptr<T> get() const
    {
        std::lock_guard l(m_lock);
        return m_value;
    }
    void set(std::shared_ptr<T> value)
    {
        if (value)
            ProcessObjects::own(this, [this] { set(nullptr); });
        std::lock_guard l(m_lock);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<T> m_value;
};

} // namespace tbv
