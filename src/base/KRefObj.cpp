#include <kmr/KRefObj.h>
#include <kmr/KRefPool.h>

namespace kmr {

// A pool hands out only what it made, so that what it hands out is of the class that it resets and
// of code that stays loaded.
KRefObj::KRefObj(const KRefObj& /*other*/) {}

// It changes nothing, so assigning an object to itself is as safe as any other assignment.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
KRefObj& KRefObj::operator=(const KRefObj& /*other*/) {
    return *this;
}

KRefObj::~KRefObj() {
    setpool(nullptr, nullptr);
}

void KRefObj::GetObjInfo(KStr* /*info*/) const {}

void KRefObj::Reset() {}

int KRefObj::release() {
    const int count = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) destroy();
    return count;
}

void KRefObj::destroy() {
    if (!m_pPool) {
        delete this;
        return;
    }
    // This may be the last reference to the pool, which has to outlive the put-back.
    KRefObj* owner = std::exchange(m_pPoolOwner, nullptr);
    std::exchange(m_pPool, nullptr)->PutBack(this);
    owner->release();
}

void KRefObj::setpool(KRefPoolBase* pool, KRefObj* owner) {
    m_pPool = pool;
    if (owner == m_pPoolOwner) return;
    if (owner) owner->addref();
    if (KRefObj* previous = std::exchange(m_pPoolOwner, owner)) previous->release();
}

KRefPoolBase::~KRefPoolBase() {
    Clear();
}

int KRefPoolBase::Clear() {
    KMutexGuard guard(&m_lock);
    TrimTo(0);
    return 0;
}

KRefObj* KRefPoolBase::Take(KRefObj* (*create)()) {
    KRefObj* object = nullptr;
    bool reused = false;
    {
        KMutexGuard guard(&m_lock);
        reused = m_nCount > 0;
        object = reused ? m_slots[--m_nCount] : create();
        for (; !reused && m_nCount < kCapacity / 2; ++m_nCount) m_slots[m_nCount] = create();
    }
    if (reused) object->Reset();
    object->setpool(this, this);
    return object;
}

void KRefPoolBase::PutBack(KRefObj* object) {
    {
        KMutexGuard guard(&m_lock);
        if (m_nCount < kCapacity) {
            m_slots[m_nCount++] = object;
            return;
        }
        TrimTo(kCapacity / 2);
    }
    delete object;
}

void KRefPoolBase::TrimTo(unsigned count) {
    while (m_nCount > count) delete m_slots[--m_nCount];
}

}  // namespace kmr
