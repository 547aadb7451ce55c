// One value guarded by its own binary semaphore.
#pragma once

#include <semaphore>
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
    struct Guard {
        explicit Guard(std::binary_semaphore& s) : sem(s) { sem.acquire(); }
        ~Guard() { sem.release(); }
        std::binary_semaphore& sem;
    };
    mutable std::binary_semaphore m_semaphore{1};
    T m_value;
};

}  // namespace TOLMLibV2
