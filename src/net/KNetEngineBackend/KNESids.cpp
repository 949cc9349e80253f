#include "net/KNetEngineBackend/KNESids.h"

#include <numeric>

#include <kmr/KSocketHandler.h>

#include "base/Mutex.h"

namespace kmr {

void KNESids::Reset(unsigned count) {
    KMutexGuard guard(&m_lockFree);
    m_free.resize(count);
    std::iota(m_free.begin(), m_free.end(), 0U);
}

unsigned KNESids::Reserve() {
    KMutexGuard guard(&m_lockFree);
    if (m_free.size() < kSpare) return KNE_INVALID_SID;
    const unsigned sid = m_free.front();
    m_free.pop_front();
    return sid;
}

void KNESids::Return(unsigned sid) {
    KMutexGuard guard(&m_lockFree);
    m_free.push_back(sid);
}

void KNESids::QueueRelease(unsigned sid) {
    const Locked lock(m_wake);
    m_queued.push_back(sid);
    m_wake.SetEventInLock();
}

std::vector<unsigned> KNESids::TakeQueued() {
    std::vector<unsigned> sids;
    const Locked lock(m_wake);
    sids.swap(m_queued);
    return sids;
}

}  // namespace kmr
