// One value guarded by its own lock: a semaphore of count 1 in effect. A
// mutex serves as that lock because taking and giving it back costs no
// system call when nobody else holds it.
#pragma once

#include <mutex>
#include <utility>

namespace TOLMLibV2 {

template <class T>
class CSemaphoreValue {
public:
    CSemaphoreValue() : m_value() {}
    explicit CSemaphoreValue(T initial) : m_value(std::move(initial)) {}
    CSemaphoreValue(const CSemaphoreValue&) = delete;
    CSemaphoreValue& operator=(const CSemaphoreValue&) = delete;

    T Get() const {
        Guard g(m_semaphore);
        return m_value;
    }
    void Set(T value) {
        Guard g(m_semaphore);
        m_value = std::move(value);
    }
    // Runs f(value&) with the guard held: a test-and-set in one step.
    template <class F>
    auto Update(F&& f) {
        Guard g(m_semaphore);
        return f(m_value);
    }

private:
    using Guard = std::lock_guard<std::mutex>;
    mutable std::mutex m_semaphore;
    T m_value;
};

}  // namespace TOLMLibV2
