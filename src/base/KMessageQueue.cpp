#include <kmr/KMessageQueue.h>

#include "base/Mutex.h"
#include "platform/Condition.h"

// Messages are always released outside the lock, because their destructors may use the queue.

namespace kmr {
namespace {

constexpr int kErrStopped = -1;
constexpr int kErrQueueFull = -2;
constexpr int kErrUnknownLevel = -2;
constexpr int kErrLevelFull = -3;

constexpr unsigned kPriorityLevels = QUEUE_LEVEL_LOW + 1;

/// Stopping the queue wakes its workers at once. This is how soon one notices that its thread
/// alone was asked to stop.
constexpr int kLongestWaitMs = 500;

}  // namespace

KMessageQueueBase::KMessageQueueBase(unsigned threadNum, unsigned levels, unsigned maxQueue,
                                     Deliver deliver)
    : m_nLimit(maxQueue),
      m_nThreads(threadNum),
      m_deliver(deliver),
      m_pChanged(std::make_unique<platform::Condition>()),
      m_levels(levels) {}

KMessageQueueBase::~KMessageQueueBase() {
    ShutDown();
}

int KMessageQueueBase::Start() {
    if (m_bRunning) return 0;
    m_workers.clear();  // joins those that SignalStop() has only asked to end
    m_workers.resize(m_nThreads);
    for (unsigned i = 0; i < m_nThreads; ++i) {
        auto& worker = m_workers[i];
        if (!m_strNamePrefix.empty()) {
            worker.SetThreadName((m_strNamePrefix + std::to_string(i)).c_str());
        }
        worker.SetRunner(&KMessageQueueBase::driver_engine, this);
    }
    // Held until the last worker has started, since the first message may end the queue.
    const Locked lock(m_lock);
    m_bRunning = true;
    for (auto& worker : m_workers) worker.Start();
    return 0;
}

int KMessageQueueBase::SignalStop() {
    const Locked lock(m_lock);
    m_bRunning = false;
    m_pChanged->NotifyAll();
    return 0;
}

int KMessageQueueBase::Stop() {
    KMessageQueueBase::SignalStop();
    m_workers.clear();
    m_strNamePrefix.clear();
    return 0;
}

void KMessageQueueBase::ShutDown() {
    KMessageQueueBase::SignalStop();
    for (unsigned level = 0; DropLevel(level) == 0; ++level) continue;
    m_workers.clear();
}

void KMessageQueueBase::SetThreadName(const char* name) {
    if (name) m_strNamePrefix = std::string(name) + '_';
}

int KMessageQueueBase::driver_engine(KThread* thread) {
    // The message may hold the last reference to the queue, or processMsg() drop it.
    const KThread::Abandonment abandoned = thread->OwnAbandonment();
    while (m_bRunning && !thread->IsStopping()) {
        if (const KRef<KMessage> msg = AwaitMessage()) m_deliver(*this, msg.get());
        if (*abandoned) break;
    }
    return 0;
}

int KMessageQueueBase::Enqueue(KMessage* msg, unsigned level, int errFull) {
    const Locked lock(m_lock);
    if (!m_bRunning) return kErrStopped;
    if (level >= m_levels.size()) return kErrUnknownLevel;
    if (m_levels[level].size() >= m_nLimit) return errFull;
    m_levels[level].emplace_back(msg);
    m_pChanged->NotifyOne();
    return 0;
}

/// The next message, or null when the queue stops or stays empty for one wait.
KRef<KMessage> KMessageQueueBase::AwaitMessage() {
    KRef<KMessage> msg;
    Locked lock(m_lock);
    // The condition tests it with the lock held.
    m_pChanged->Wait(lock, kLongestWaitMs,
                     [&]() KMR_REQUIRES(m_lock) { return !m_bRunning || (msg = DequeueInLock()); });
    return msg;
}

KRef<KMessage> KMessageQueueBase::Dequeue() {
    const Locked lock(m_lock);
    return DequeueInLock();
}

KRef<KMessage> KMessageQueueBase::DequeueInLock() {
    for (Level& level : m_levels) {
        if (level.empty()) continue;
        KRef<KMessage> msg = std::move(level.front());
        level.pop_front();
        return msg;
    }
    return nullptr;
}

int KMessageQueueBase::CountQueued() {
    const Locked lock(m_lock);
    std::size_t count = 0;
    for (const Level& level : m_levels) count += level.size();
    return static_cast<int>(count);
}

int KMessageQueueBase::DropLevel(unsigned level) {
    Level dropped;  // destroyed outside the lock
    const Locked lock(m_lock);
    if (level >= m_levels.size()) return -1;
    dropped.swap(m_levels[level]);
    return 0;
}

KMessageQueue::KMessageQueue(unsigned threadNum, unsigned maxQueue)
    : KMessageQueueBase(threadNum, 1, maxQueue, [](KMessageQueueBase& queue, KMessage* msg) {
          static_cast<KMessageQueue&>(queue).processMsg(msg);
      }) {}

int KMessageQueue::PushMsg(KMessage* msg) {
    return Enqueue(msg, 0, kErrQueueFull);
}

int KMessageQueue::QueueSize() {
    return CountQueued();
}

KMessageQueueEx::KMessageQueueEx(unsigned /*threadNum*/, unsigned maxQueue)
    : KMessageQueueBase(1, kPriorityLevels, maxQueue, [](KMessageQueueBase& queue, KMessage* msg) {
          static_cast<KMessageQueueEx&>(queue).processMsg(msg);
      }) {}

int KMessageQueueEx::PushMsg(KMessage* msg, _EnumQueueLevel_ level) {
    return Enqueue(msg, level, kErrLevelFull);
}

int KMessageQueueEx::QueueSize() {
    return CountQueued();
}

int KMessageQueueEx::HeartBeat() {
    const KRef<KMessage> msg = Dequeue();
    if (!msg) return 0;
    processMsg(msg.get());
    return 1;
}

int KMessageQueueEx::ClearMsg(_EnumQueueLevel_ level) {
    return DropLevel(level);
}

}  // namespace kmr
