#include "net/KNetEngineBackend/KNESids.h"

#include <numeric>

#include <kmr/KSocketHandler.h>

#include "base/Mutex.h"

namespace kmr {

void KNESids::Reset(unsigned count) {
    KMutexGuard guard(&m_lockFree);
    m_queFree.resize(count);
    std::iota(m_queFree.begin(), m_queFree.end(), 0U);
}

unsigned KNESids::Reserve() {
    KMutexGuard guard(&m_lockFree);
    if (m_queFree.size() < kSpare) return KNE_INVALID_SID;
    const unsigned sid = m_queFree.front();
    m_queFree.pop_front();
    return sid;
}

void KNESids::Return(unsigned sid) {
    KMutexGuard guard(&m_lockFree);
    m_queFree.push_back(sid);
}

void KNESids::QueueRelease(unsigned sid) {
    const Locked lock(m_wake);
    m_vecRelease.push_back(sid);
    m_wake.SetEventInLock();
}

std::vector<unsigned> KNESids::TakeQueued() {
    std::vector<unsigned> sids;
    const Locked lock(m_wake);
    sids.swap(m_vecRelease);
    return sids;
}

}  // namespace kmr
