#pragma once
// A process-wide, replaceable service object (registered by a higher layer or by a test).
#include <mutex>
#include <memory>

namespace tbv {

template <typename T>
class SharedSlot
{
public:
    std::shared_ptr<T> get() const
    {
        std::lock_guard l(m_lock);
        return m_value;
    }
    void set(std::shared_ptr<T> value)
    {
        std::lock_guard l(m_lock);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<T> m_value;
};

} // namespace tbv
