// The reference-counted object base of the application core.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace Object {

// A reference-counted object: it is created with one reference and destroys
// itself when the last one is released.
class IObject {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;  // the count after the release

protected:
    virtual void Destroy() = 0;
    virtual ~IObject() = default;
};

// The reference count of an object implementing `Interface`. Such objects
// live on the heap; make them with Create.
template <class Interface>
class CObjectImpl : public Interface {
public:
    long AddRef() override { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    long Release() override {
        const long count = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) Destroy();
        return count;
    }

    ~CObjectImpl() override = default;
    CObjectImpl(const CObjectImpl&) = delete;
    CObjectImpl& operator=(const CObjectImpl&) = delete;

protected:
    CObjectImpl() = default;

    // The last release hands the object back to the owner that made it.
    void Destroy() override { std::unique_ptr<CObjectImpl> last(this); }

private:
    std::atomic<long> m_nRefCount{1};
};

// Holds one reference of an object and releases it when it goes.
template <class T>
class CRelease {
public:
    CRelease() = default;
    // Takes over the reference the caller holds.
    explicit CRelease(T* object) : m_p(object) {}
    CRelease(const CRelease& other) : m_p(other.m_p) {
        if (m_p != nullptr) m_p->AddRef();
    }
    CRelease(CRelease&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CRelease& operator=(CRelease other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~CRelease() { Reset(); }

    void Reset() {
        if (m_p != nullptr) std::exchange(m_p, nullptr)->Release();
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Makes an object with its first reference held by the result.
template <class T, class Interface = T, class... Args>
CRelease<Interface> Create(Args&&... args) {
    return CRelease<Interface>(std::make_unique<T>(std::forward<Args>(args)...).release());
}

}  // namespace Object
