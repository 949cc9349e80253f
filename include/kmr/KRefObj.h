#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <kmr/KExport.h>

namespace kmr {

class KRefPoolBase;
class KStr;

/// The base of every reference-counted class; inherit it virtually, so that an object has one
/// count.
///
/// An object starts with count 0. The KRef that brings the count back to 0 deletes the object or,
/// when a KRefPool made it, returns it to that pool; so whatever a KRef may hold is created with
/// `new`. Only the pool that made an object takes it back: a copy, or an object assigned from a
/// pooled one, is deleted at its end like any other.
class KMR_API KRefObj {
public:
    /// Lets a class describe itself into `info`. The library's classes append nothing.
    virtual void GetObjInfo(KStr* info) const;
    /// Returns the object to its initial state. A pool calls it before handing an object out again.
    virtual void Reset();

    /// The number of KRefs that hold the object.
    int GetRefCount() const { return m_nRef.load(std::memory_order_acquire); }

protected:
    KRefObj() = default;
    /// The same as the default constructor.
    explicit KRefObj(KRefObj* /*unused*/) {}
    /// A copy has a count of its own and belongs to no pool.
    KRefObj(const KRefObj& other);
    /// Leaves the count and the pool membership alone.
    KRefObj& operator=(const KRefObj& other);
    virtual ~KRefObj();

    /// Runs on the thread that drops the last reference.
    virtual void destroy();

private:
    template <class T>
    friend class KRef;
    friend class KRefPoolBase;

    int addref() { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    int release();
    void setpool(KRefPoolBase* pool, KRefObj* owner);

    std::atomic<int> m_nRef{0};
    KRefObj* m_pPoolOwner = nullptr;  // counted: keeps the pool alive while this object is out
    KRefPoolBase* m_pPool = nullptr;
};

/// A counted pointer to a KRefObj, or null. Different KRefs to one object may be copied and dropped
/// on any threads at once; one KRef is not safe to assign while another thread reads it.
template <class T>
class KRef {
public:
    KRef() = default;
    KRef(T* object) : m_pObject(object) {
        if (m_pObject) Base(m_pObject)->addref();
    }
    KRef(const KRef& other) : KRef(other.m_pObject) {}
    KRef(KRef&& other) noexcept : m_pObject(std::exchange(other.m_pObject, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    KRef(const KRef<U>& other) : KRef(other.get()) {}

    ~KRef() {
        if (m_pObject) Base(std::exchange(m_pObject, nullptr))->release();
    }

    /// The new object is held before the old one is released, so `p = p->next` is safe.
    KRef& operator=(KRef other) noexcept {
        std::swap(m_pObject, other.m_pObject);
        return *this;
    }

    T* get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }

    friend bool operator==(const KRef& a, const KRef& b) { return a.m_pObject == b.m_pObject; }
    friend bool operator!=(const KRef& a, const KRef& b) { return a.m_pObject != b.m_pObject; }
    /// A pointer is compared as it is, so an object that nothing holds yet survives the comparison.
    friend bool operator==(const KRef& a, const T* b) { return a.m_pObject == b; }
    friend bool operator==(const T* a, const KRef& b) { return a == b.m_pObject; }
    friend bool operator!=(const KRef& a, const T* b) { return a.m_pObject != b; }
    friend bool operator!=(const T* a, const KRef& b) { return a != b.m_pObject; }

private:
    static KRefObj* Base(T* object) { return object; }

    T* m_pObject = nullptr;
};

}  // namespace kmr
