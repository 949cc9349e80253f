#pragma once

#include <array>

#include <kmr/KRefObj.h>
#include <kmr/KSync.h>

namespace kmr {

/// The part of KRefPool that does not depend on the element type.
class KMR_API KRefPoolBase : public virtual KRefObj {
public:
    KRefPoolBase(const KRefPoolBase&) = delete;
    KRefPoolBase& operator=(const KRefPoolBase&) = delete;

    /// Deletes the pooled objects, the most recently returned first. Returns the number left: 0.
    int Clear();

protected:
    KRefPoolBase() = default;
    ~KRefPoolBase() override;

    /// Hands out a pooled object after resetting it, or a new one after refilling the pool.
    KRefObj* Take(KRefObj* (*create)());

private:
    friend class KRefObj;

    static constexpr unsigned kCapacity = 256;

    void PutBack(KRefObj* object) KMR_EXCLUDES(m_lock);
    void TrimTo(unsigned count) KMR_REQUIRES(m_lock);

    std::array<KRefObj*, kCapacity> m_slots KMR_GUARDED_BY(m_lock){};
    unsigned m_nCount KMR_GUARDED_BY(m_lock) = 0;
    KMutex m_lock;
};

/// A pool of up to 256 reusable objects. An object that it made returns to it when its last KRef
/// goes; a copy of one is not the pool's.
///
/// An empty pool refills itself to 128 objects and a full one trims itself to 128. The pool lives
/// on the heap, in a KRef, and stays alive while any of its objects is out. `T` is constructed
/// from three zeros, and its Reset() makes a used object as good as new.
template <class T>
class KRefPool : public KRefPoolBase {
public:
    /// Hands out the most recently returned object. Any thread may call it.
    KRef<T> Get() {
        return dynamic_cast<T*>(Take([]() -> KRefObj* { return new T(0, 0, 0); }));
    }
};

}  // namespace kmr
