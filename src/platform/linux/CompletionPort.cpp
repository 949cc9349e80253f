// A completion port on epoll.
//
// Sockets are registered edge-triggered, and the thread that takes an event makes the call that a
// pending operation asks for. A message then costs one wait and one read: a read that does not fill
// its buffer has emptied the socket, so the next receive just waits for the next edge. Whenever
// input may be left, posting re-arms the socket instead of reading on, which sends it to the back
// of epoll's ready list, so that a busy peer cannot starve the others. A listener is the exception:
// the connections waiting for it cannot ask for a turn until they are accepted, and behind a
// thousand busy peers a turn of its own for each of them would leave them in the backlog for
// seconds. So posting an accept while connections may be waiting accepts the next at once, and
// what has already completed is taken before the sets are polled, a few in a row at most.
//
// Under load a wait for each event and a re-arm for each full read cost more than the reads. So
// while every worker that holds a share is awake, a poll takes several events, and a receive that
// may find input left reads on a few times in a row before it re-arms. What a worker does not serve
// at once goes to a queue of the port, first in, first out, which every worker takes from before it
// polls, a few in a row at most: a worker that then blocks in a callback holds none of it, and the
// sockets keep the order in which epoll found them ready. While a worker sleeps, a poll takes one
// event and a receive re-arms, as epoll then hands each event straight to a sleeper. A worker that
// queues reads the count of sleepers after the queue's, and one about to sleep the queue's after
// its own, so that when they cross one of them sees the other, and a sleeper is called to what
// waits.
//
// Each wait and each re-arm takes the lock of the epoll set, on which many threads would queue
// under load. So the sockets are split among several sets, and a worker that comes back from a
// completion first looks at the set it came from, which no other lock of the port stands in front
// of, and after a few events in a row at the next one, so that a set that keeps every worker busy
// cannot keep them from the others. A worker belongs to no set: one that finds nothing sleeps in
// the set with the fewest sleepers, and the last sleeper to leave a set has one of another set's
// come over, so that a set never lacks a sleeper while a worker is idle. A sleeper that is the only
// one left for several sets looks at the others in turn.
//
// A Windows port lets no more threads run completions than there are processors, but lets another
// one run when a thread blocks inside a callback. Here a worker needs a share to wait on a set or
// to run a completion, and there are as many shares as processors that the process may use. It
// keeps its share from one completion to the next. Workers without one wait for one, and one of
// them looks now and then for a worker that has been inside the same callback since its last look
// and that the system shows asleep: that one has blocked, and loses its share to the waiting
// worker. A worker that only waits for a processor keeps its share, or every preemption under load
// would let one more worker run. The common path touches nothing that the workers share but the
// epoll set and the queue, and reads the count of completed operations, which only rare ones
// change.

#include "platform/CompletionPort.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "platform/Check.h"
#include "platform/Condition.h"
#include "platform/SystemSocket.h"
#include "platform/Thread.h"

namespace kmr::platform {
namespace {

constexpr int kErrCancelled = -995;

/// The fewest shares for each epoll set, so that a set's lock is not queued on by more running
/// workers than that.
constexpr unsigned kSharesPerSet = 4;
/// How often a worker that waits for a share looks for a worker blocked in a callback, and one that
/// is the only sleeper for several sets looks at the others. A worker held from one look to the
/// next has been in its callback at least this long.
constexpr int kLookMs = 5;
/// The most events in a row that a worker takes from one set before it looks at the next first, the
/// most operations that had already completed, or events from the port's queue, that it takes in a
/// row before it polls, the most events that a poll takes, and the most reads in a row from a
/// socket that may have input left before it goes to the back of epoll's ready list.
constexpr unsigned kStreak = 8;

constexpr std::uint32_t kBroken = EPOLLERR | EPOLLHUP;
/// A read stops short at each of these although more is to be had.
constexpr std::uint32_t kReadStoppers = EPOLLRDHUP | EPOLLPRI | kBroken;
constexpr std::uint32_t kInputEvents = EPOLLIN | kReadStoppers;
constexpr std::uint32_t kOutputEvents = EPOLLOUT | kBroken;

/// An event names its channel by the key in the low half of its tag and the generation in the high.
constexpr int kGenerationShift = 32;
constexpr std::uint64_t kCompletedTag = ~std::uint64_t{0};
constexpr std::uint64_t kCallTag = kCompletedTag - 1;

/// What the port knows about one key. Aligned so that two sockets share no cache line.
struct alignas(64) Channel {
    Mutex lock;  // guards the fields and keeps the socket open during a call on it
    const Socket* socket KMR_GUARDED_BY(lock) = nullptr;
    IoOperation* reader KMR_GUARDED_BY(lock) = nullptr;
    IoOperation* writer KMR_GUARDED_BY(lock) = nullptr;
    // Tells the events of an earlier socket from this one's.
    std::uint32_t generation KMR_GUARDED_BY(lock) = 0;
    bool registered KMR_GUARDED_BY(lock) = false;
    // Input may be waiting that no further edge will announce.
    bool inputLeft KMR_GUARDED_BY(lock) = true;
    // Reads in a row that found input left, without a re-arm between them.
    unsigned readsOn KMR_GUARDED_BY(lock) = 0;
    // What the socket has shown that stops a read short. Each lasts, but for urgent data, and a
    // read on has no event of its own to tell it.
    std::uint32_t stoppers KMR_GUARDED_BY(lock) = 0;
};

/// One epoll set and the count of the workers asleep in it.
struct alignas(64) WaitSet {
    WaitSet() = default;
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    ~WaitSet() {
        if (epoll >= 0) close(epoll);
        if (call >= 0) close(call);
    }

    int Control(int action, int descriptor, std::uint32_t events, std::uint64_t tag) const {
        epoll_event event{};
        event.events = events;
        event.data.u64 = tag;
        return CountOrError(epoll_ctl(epoll, action, descriptor, &event));
    }

    /// Wakes one worker that sleeps here, or else the next to look, to choose its set again.
    void Call() const { eventfd_write(call, 1); }

    int epoll = -1;
    int call = -1;  // an eventfd that the set watches edge-triggered
    std::atomic<int> sleepers{0};
};

/// An event for any worker of the port to serve: one that a poll took beyond the one its worker
/// served, or the input that a receive reads on.
struct Handed {
    std::uint64_t tag = 0;
    std::uint32_t events = 0;
};

/// The events that the workers serve before they poll, first in, first out. Every busy worker
/// takes from it for each event, so it has no lock: a worker that waited for one would sleep and be
/// woken at a cost above that of the wait it saves. Each slot says by its number whether it holds
/// an event, or is free, for the turn that comes to it.
class HandedEvents {
public:
    /// Queues `event` unless there is no room.
    bool Push(const Handed& event) {
        std::uint64_t tail = m_nTail.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_slots[tail % kRoom];
            const std::uint64_t turn = slot.turn.load(std::memory_order_acquire);
            if (turn == tail) {
                if (m_nTail.compare_exchange_weak(tail, tail + 1, std::memory_order_relaxed)) {
                    slot.event = event;
                    // Ordered before the push's look for sleepers, as a sleeper's look here is
                    // ordered after it counts itself.
                    slot.turn.store(tail + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (turn < tail) {
                return false;
            } else {
                tail = m_nTail.load(std::memory_order_relaxed);
            }
        }
    }

    /// Takes the first event, unless none is queued or it is still being written.
    bool Pop(Handed& event) {
        std::uint64_t head = m_nHead.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_slots[head % kRoom];
            const std::uint64_t turn = slot.turn.load(std::memory_order_seq_cst);
            if (turn == head + 1) {
                if (m_nHead.compare_exchange_weak(head, head + 1, std::memory_order_relaxed)) {
                    event = slot.event;
                    slot.turn.store(head + kRoom, std::memory_order_release);
                    return true;
                }
            } else if (turn < head + 1) {
                return false;
            } else {
                head = m_nHead.load(std::memory_order_relaxed);
            }
        }
    }

    /// The count of events queued or being written, for a look that takes nothing.
    std::size_t Size() const {
        const std::uint64_t head = m_nHead.load(std::memory_order_relaxed);
        return static_cast<std::size_t>(m_nTail.load(std::memory_order_relaxed) - head);
    }

private:
    /// Beyond this a poll's events go back to epoll, and a receive re-arms.
    static constexpr std::size_t kRoom = 1024;

    struct Slot {
        std::atomic<std::uint64_t> turn;  // 64 bits, so that the count never wraps
        Handed event;
    };

    static std::unique_ptr<Slot[]> MakeSlots() {
        auto slots = std::make_unique<Slot[]>(kRoom);
        for (std::size_t i = 0; i < kRoom; ++i) slots[i].turn.store(i, std::memory_order_relaxed);
        return slots;
    }

    const std::unique_ptr<Slot[]> m_slots = MakeSlots();
    alignas(64) std::atomic<std::uint64_t> m_nTail{0};
    alignas(64) std::atomic<std::uint64_t> m_nHead{0};
};

/// Counts the completions of one worker, which the workers waiting for a share read.
struct alignas(64) Turns {
    /// Odd while the worker runs a completion on its share. Only the worker makes it odd; the
    /// worker at its next wait, or a waiting one that takes the share, makes it even.
    std::atomic<std::uint64_t> count{0};
    std::atomic<int> thread{0};  // the system's id of the worker

    void Begin() { count.store(count.load(std::memory_order_relaxed) + 1); }
    /// Whether the worker still has its share.
    bool End() {
        std::uint64_t running = count.load(std::memory_order_relaxed);
        return (running & 1) != 0 && count.compare_exchange_strong(running, running + 1);
    }
};

/// The processors that the calling thread, and so the threads that it starts, may run on.
unsigned UsableProcessors() {
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof(usable), &usable) == 0) return std::max(CPU_COUNT(&usable), 1);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

/// Whether a thread of this process is asleep, or gone, rather than running or ready to run.
bool IsAsleep(int thread) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", thread);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return true;
    char stat[512];
    const ssize_t length = read(file, stat, sizeof(stat) - 1);
    close(file);
    if (length <= 0) return true;
    stat[length] = '\0';
    // The state follows the name, which may itself hold parentheses.
    const char* nameEnd = std::strrchr(stat, ')');
    return !nameEnd || nameEnd[1] != ' ' || nameEnd[2] != 'R';
}

/// The port's concurrency: as many shares as processors, and the workers that wait for one.
class Shares {
public:
    Shares(unsigned count, std::vector<Turns>& turns)
        : m_turns(turns), m_nFree(count), m_seen(turns.size()) {}

    /// Returns once the calling worker has a share. Meanwhile one of the waiting workers looks for
    /// workers that have blocked inside a callback and takes their shares away. One that the
    /// system has only set aside keeps its share, as it would on Windows.
    void Take() KMR_EXCLUDES(m_lock) {
        Locked guard(m_lock);
        while (m_nFree == 0) {
            if (m_bLooking) {
                m_freed.Wait(guard, -1,
                             [&]() KMR_REQUIRES(m_lock) { return m_nFree > 0 || !m_bLooking; });
                continue;
            }
            m_bLooking = true;
            const bool freed =
                m_freed.Wait(guard, kLookMs, [&]() KMR_REQUIRES(m_lock) { return m_nFree > 0; });
            m_bLooking = false;
            if (!freed) TakeBackHeld();
        }
        --m_nFree;
        // The next waiting worker takes another share, or the looking over.
        if (m_freed.HasWaiters()) m_freed.NotifyOne();
    }

    void Give() KMR_EXCLUDES(m_lock) {
        const Locked guard(m_lock);
        ++m_nFree;
        m_freed.NotifyOne();
    }

private:
    void TakeBackHeld() KMR_REQUIRES(m_lock) {
        for (std::size_t worker = 0; worker < m_turns.size(); ++worker) {
            std::uint64_t count = m_turns[worker].count.load();
            const bool held =
                (count & 1) != 0 && count == m_seen[worker] && IsAsleep(m_turns[worker].thread);
            m_seen[worker] = count;
            if (held && m_turns[worker].count.compare_exchange_strong(count, count + 1)) ++m_nFree;
        }
    }

    std::vector<Turns>& m_turns;
    Mutex m_lock;
    platform::Condition m_freed;
    unsigned m_nFree KMR_GUARDED_BY(m_lock);
    bool m_bLooking KMR_GUARDED_BY(m_lock) = false;  // a waiting worker looks for held ones
    std::vector<std::uint64_t> m_seen KMR_GUARDED_BY(m_lock);  // the turns at the last look
};

/// Tells the ports apart for the threads that remember what they were doing on one.
std::atomic<std::uint64_t> g_portSerial{0};

int Attempt(const Socket& socket, IoOperation& operation) {
    switch (operation.kind) {
        case IOCP_OP_SEND:
            return socket.Send(operation.data, operation.size);
        case IOCP_OP_ACCEPT:
            return socket.Accept(&operation.accepted, &operation.address);
        case IOCP_OP_CONNECT:
            return socket.PendingError();
        default:
            return socket.IsDatagram()
                       ? socket.ReceiveFrom(operation.data, operation.size, &operation.address)
                       : socket.Receive(operation.data, operation.size);
    }
}

/// Takes the operation out of `pending` if it can be completed now.
IoOperation* TryComplete(const Socket& socket, IoOperation*& pending) {
    if (!pending) return nullptr;
    pending->result = Attempt(socket, *pending);
    return pending->result == kErrWouldBlock ? nullptr : std::exchange(pending, nullptr);
}

IoOperation* ServeInput(Channel& channel, std::uint32_t events) KMR_REQUIRES(channel.lock) {
    channel.stoppers |= events & kReadStoppers;
    IoOperation* done = TryComplete(*channel.socket, channel.reader);
    const bool readShort = done && done->kind == IOCP_OP_RECV && !channel.socket->IsDatagram() &&
                           done->result < done->size;
    const bool emptied = readShort && channel.stoppers == 0;
    // Urgent data stops a read at its mark, and the next read goes past it.
    if (readShort) channel.stoppers &= ~static_cast<std::uint32_t>(EPOLLPRI);
    const bool wouldBlock = channel.reader != nullptr;
    channel.inputLeft = !emptied && !wouldBlock;
    if (!channel.inputLeft) channel.readsOn = 0;
    return done;
}

}  // namespace

struct CompletionPort::Impl {
    /// What a worker thread remembers between its waits on one port.
    struct Worker {
        std::uint64_t port = 0;
        std::size_t index = 0;  // of its turns
        std::size_t set = 0;    // the last it took an event from
        unsigned streak = 0;    // events that it has polled from that set in a row
        unsigned early = 0;     // completed operations taken ahead of the sets in a row
        unsigned handed = 0;    // events taken from the port's queue in a row
        bool idle = false;      // it found nothing at its last look, and slept
        bool hasShare = false;
        bool running = false;  // a completion, since its last wait
    };

    Impl(unsigned keyCount, unsigned threadCount, unsigned concurrency)
        : channels(keyCount),
          turns(threadCount),
          shares(concurrency, turns),
          sets(std::max(concurrency / kSharesPerSet, 1U)) {}

    ~Impl() {
        if (completedSignal >= 0) close(completedSignal);
    }

    WaitSet& SetOf(unsigned key) { return sets[key % sets.size()]; }

    Worker& ThisWorker() {
        thread_local Worker worker;
        if (worker.port != serial) {
            worker = Worker{serial, nextWorker.fetch_add(1, std::memory_order_relaxed)};
            // More threads than Open() was told of would share turns, and lose shares unseen.
            KMR_CHECK(worker.index < turns.size());
            turns[worker.index].thread = CurrentThreadId();
        }
        return worker;
    }

    /// Has epoll look at the socket afresh, and report it if it is ready now.
    int Arm(Channel& channel, const Socket& socket, unsigned key) KMR_REQUIRES(channel.lock) {
        const int result =
            SetOf(key).Control(channel.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket.Handle(),
                               EPOLLET | kInputEvents | (channel.writer ? kOutputEvents : 0),
                               std::uint64_t{channel.generation} << kGenerationShift | key);
        if (result == 0) channel.registered = true;
        channel.readsOn = 0;
        return result;
    }

    /// Has a worker read from a socket that may have input left, instead of sending it to the back
    /// of epoll's ready list, while every worker is busy and it has not read on too often in a row.
    bool ReadOn(Channel& channel, unsigned key) KMR_REQUIRES(channel.lock) {
        if (channel.readsOn >= kStreak || !NoneAsleep()) return false;
        if (!Hand({std::uint64_t{channel.generation} << kGenerationShift | key,
                   EPOLLIN | channel.stoppers}))
            return false;
        ++channel.readsOn;
        return true;
    }

    /// Has epoll report again a socket whose event found no room in the port's queue.
    void Rearm(std::uint64_t tag) {
        const auto key = static_cast<std::uint32_t>(tag);
        Channel& channel = channels[key];
        const Locked guard(channel.lock);
        if (channel.generation == tag >> kGenerationShift && channel.registered)
            Arm(channel, *channel.socket, key);
    }

    IoOperation* Serve(std::uint64_t tag, std::uint32_t events) {
        Channel& channel = channels[static_cast<std::uint32_t>(tag)];
        const Locked guard(channel.lock);
        if (channel.generation != tag >> kGenerationShift) return nullptr;
        // Only Associate() gives an event of this generation a socket, and only Cancel() takes it.
        KMR_CHECK(channel.socket != nullptr);

        IoOperation* read = events & kInputEvents ? ServeInput(channel, events) : nullptr;
        IoOperation* written =
            events & kOutputEvents ? TryComplete(*channel.socket, channel.writer) : nullptr;
        if (read && written) PushCompleted(written);
        return read ? read : written;
    }

    void PushCompleted(IoOperation* operation) KMR_EXCLUDES(completedLock) {
        const Locked guard(completedLock);
        if (completed.empty()) eventfd_write(completedSignal, 1);
        completed.push_back(operation);
        completedCount.store(completed.size(), std::memory_order_relaxed);
    }

    IoOperation* PopCompleted() KMR_EXCLUDES(completedLock) {
        const Locked guard(completedLock);
        if (completed.empty()) return nullptr;
        IoOperation* operation = completed.front();
        completed.pop_front();
        completedCount.store(completed.size(), std::memory_order_relaxed);
        eventfd_t ignored = 0;
        if (completed.empty()) eventfd_read(completedSignal, &ignored);
        return operation;
    }

    /// An operation that has completed already, unless the worker has taken enough of those in a
    /// row for the sockets of the sets to have their turn. The signal in the sets would give it
    /// one only behind every socket that is ready.
    IoOperation* TakeEarly(Worker& worker) {
        if (completedCount.load(std::memory_order_relaxed) == 0) return nullptr;
        if (++worker.early > kStreak) {
            worker.early = 0;
            return nullptr;
        }
        return PopCompleted();
    }

    /// Whether no worker sleeps in a set, as when every one that holds a share is busy.
    bool NoneAsleep() const {
        return std::all_of(sets.begin(), sets.end(),
                           [](const WaitSet& set) { return set.sleepers == 0; });
    }

    /// Calls a sleeper, if there is one, to the events that wait in the port's queue.
    void CallSleeper() const {
        for (const WaitSet& set : sets) {
            if (set.sleepers > 0) return set.Call();
        }
    }

    /// Queues an event for any worker, and calls a sleeper if one went to sleep meanwhile.
    /// Returns false when the queue has no room.
    bool Hand(const Handed& event) {
        if (!handed.Push(event)) return false;
        CallSleeper();
        return true;
    }

    /// The operation that `event`, or those after it in the port's queue, bring, if any. Calls
    /// another sleeper while some remain, so that none waits while a worker idles.
    IoOperation* ServeFrom(Handed event) {
        for (;;) {
            if (handed.Size() > 0) CallSleeper();
            if (IoOperation* done = Serve(event.tag, event.events)) return done;
            if (!handed.Pop(event)) return nullptr;
        }
    }

    IoOperation* ServeHanded() {
        Handed event;
        return handed.Pop(event) ? ServeFrom(event) : nullptr;
    }

    /// An operation from the port's queue, unless the worker has taken enough of those in a row
    /// for its set to have a turn.
    IoOperation* TakeHanded(Worker& worker) {
        if (handed.Size() > 0 && ++worker.handed <= kStreak) {
            if (IoOperation* done = ServeHanded()) {
                worker.idle = false;
                return done;
            }
        }
        worker.handed = 0;
        return nullptr;
    }

    /// The operation that an event brings, if any.
    IoOperation* Take(const WaitSet& set, const epoll_event& event) {
        if (event.data.u64 == kCompletedTag) return PopCompleted();
        if (event.data.u64 != kCallTag) return Serve(event.data.u64, event.events);
        eventfd_t ignored = 0;
        eventfd_read(set.call, &ignored);
        return nullptr;
    }

    /// Takes the first operation that `events` bring. The events after the first are queued for
    /// any worker before it is served, while a worker that would sleep has most likely not yet
    /// counted itself. Completed operations are taken ahead of the sets anyway.
    IoOperation* TakeFirst(const WaitSet& set, const epoll_event* events, int count) {
        bool queued = false;
        for (int i = 1; i < count; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kCallTag) {
                Take(set, events[i]);
            } else if (tag != kCompletedTag) {
                if (handed.Push({tag, events[i].events})) {
                    queued = true;
                } else {
                    Rearm(tag);
                }
            }
        }
        if (queued) CallSleeper();
        if (IoOperation* done = Take(set, events[0])) return done;
        return queued ? ServeHanded() : nullptr;
    }

    /// Polls `set` once, for several events when every worker is busy and none wait in the queue.
    /// Sets `failed` when the port itself has failed.
    IoOperation* Poll(const WaitSet& set, bool& failed) {
        epoll_event events[kStreak];
        const int most = handed.Size() == 0 && NoneAsleep() ? static_cast<int>(kStreak) : 1;
        const int count = epoll_wait(set.epoll, events, most, 0);
        failed = count < 0 && errno != EINTR;
        return count > 0 ? TakeFirst(set, events, count) : nullptr;
    }

    /// Polls `set` once for one event, for a thread that may not come back for more.
    IoOperation* PollOne(const WaitSet& set, bool& failed) {
        epoll_event event;
        const int count = epoll_wait(set.epoll, &event, 1, 0);
        failed = count < 0 && errno != EINTR;
        return count > 0 ? Take(set, event) : nullptr;
    }

    bool AnyWithoutSleepers() const {
        return std::any_of(sets.begin(), sets.end(),
                           [](const WaitSet& set) { return set.sleepers == 0; });
    }

    /// The set with the fewest sleepers, `preferred` among equals.
    std::size_t QuietestSet(std::size_t preferred) const {
        std::size_t quietest = preferred;
        for (std::size_t set = 0; set < sets.size(); ++set)
            if (sets[set].sleepers < sets[quietest].sleepers) quietest = set;
        return quietest;
    }

    /// Has a sleeper of the busiest other set come over to `deserted`, which has none left.
    void CallOver(std::size_t deserted) {
        std::size_t busiest = deserted;
        for (std::size_t set = 0; set < sets.size(); ++set)
            if (sets[set].sleepers > sets[busiest].sleepers) busiest = set;
        if (busiest != deserted) sets[busiest].Call();
    }

    /// Sleeps in the set `worker` has chosen. Returns null when it is to look again.
    IoOperation* Sleep(Worker& worker, bool& failed) {
        WaitSet& set = sets[worker.set];
        ++set.sleepers;
        // A worker that queued this before it could see this one counted calls no sleeper.
        Handed first;
        if (handed.Pop(first)) {
            --set.sleepers;
            worker.idle = false;
            return ServeFrom(first);
        }
        // When others lack sleepers, this one may be the only idle worker left to look at them.
        const bool alone = AnyWithoutSleepers();
        epoll_event event;
        const int count = epoll_wait(set.epoll, &event, 1, alone ? kLookMs : -1);
        const bool deserted = --set.sleepers == 0;
        failed = count < 0 && errno != EINTR;
        if (count > 0) {
            if (deserted && event.data.u64 != kCallTag) CallOver(worker.set);
            return Take(set, event);
        }
        if (count < 0) return nullptr;
        for (std::size_t other = 0; other < sets.size() && !failed; ++other) {
            if (sets[other].sleepers > 0) continue;
            worker.set = other;
            if (IoOperation* done = Poll(sets[other], failed)) return done;
        }
        return nullptr;
    }

    /// Waits, on the worker's share, until an operation ends. Returns null when the port has
    /// failed.
    IoOperation* TakeOnShare(Worker& worker) {
        if (IoOperation* done = TakeEarly(worker)) return done;
        worker.early = 0;
        for (bool failed = false; !failed;) {
            if (IoOperation* done = TakeHanded(worker)) return done;
            // A set that keeps every worker busy would otherwise keep them from the others.
            if (++worker.streak > kStreak && sets.size() > 1) {
                worker.streak = 0;
                const std::size_t next = (worker.set + 1) % sets.size();
                if (IoOperation* done = Poll(sets[next], failed)) {
                    worker.set = next;
                    return done;
                }
                if (failed) break;
            }
            if (!worker.idle || !SleepsAtOnce(worker)) {
                if (IoOperation* done = Poll(sets[worker.set], failed)) {
                    worker.idle = false;
                    return done;
                }
                if (failed) break;
                worker.set = QuietestSet(worker.set);
            }
            worker.streak = 0;
            worker.idle = true;
            if (IoOperation* done = Sleep(worker, failed)) return done;
        }
        return nullptr;
    }

    /// Whether a worker that found nothing at its last look may sleep without looking first, as
    /// a look would most likely find nothing again. Not when it would be its set's only sleeper:
    /// taking an event at once would then call another worker over for nothing.
    bool SleepsAtOnce(const Worker& worker) const {
        return sets[worker.set].sleepers > 0 && QuietestSet(worker.set) == worker.set;
    }

    IoOperation* WaitOnShare() {
        Worker& worker = ThisWorker();
        if (std::exchange(worker.running, false) && !turns[worker.index].End())
            worker.hasShare = false;
        if (!std::exchange(worker.hasShare, true)) shares.Take();

        IoOperation* done = TakeOnShare(worker);
        // A worker told to stop ends, and one that fails waits no more.
        if (!done || done->kind == IOCP_OP_QUIT) {
            worker.hasShare = false;
            shares.Give();
        } else {
            worker.running = true;
            turns[worker.index].Begin();
        }
        return done;
    }

    /// Waits without a share, as a thread does that takes what the workers have left.
    IoOperation* WaitUntil(int ms) {
        bool failed = false;
        for (const WaitSet& set : sets) {
            if (IoOperation* done = PollOne(set, failed)) return done;
        }
        WaitSet& set = sets.front();
        for (;;) {
            // Counted as a sleeper before it looks at the port's queue, as a worker is, so that
            // what is queued meanwhile calls it.
            ++set.sleepers;
            if (IoOperation* done = ServeHanded()) {
                --set.sleepers;
                return done;
            }
            epoll_event event;
            const int count = epoll_wait(set.epoll, &event, 1, ms);
            --set.sleepers;
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return nullptr;
            if (IoOperation* done = Take(set, event)) return done;
        }
    }

    std::vector<Channel> channels;  // by key
    std::vector<Turns> turns;       // by worker
    Shares shares;
    std::vector<WaitSet> sets;  // a key is on the one at its remainder by their count
    const std::uint64_t serial = ++g_portSerial;
    std::atomic<std::size_t> nextWorker{0};  // counts the threads that have waited on a share
    HandedEvents handed;  // taken inside a channel's lock by a receive that reads on

    // Operations that ended with no event of a set to bring them, for any worker to take: those
    // cancelled or completed as they are, and accepts of connections that were waiting. Steady
    // traffic between peers never comes here.
    Mutex completedLock;  // taken inside a channel's lock; keeps the signal in step
    std::deque<IoOperation*> completed KMR_GUARDED_BY(completedLock);
    std::atomic<std::size_t> completedCount{0};  // its size, for a look without the lock
    int completedSignal = -1;                    // readable while `completed` is not empty
};

CompletionPort::CompletionPort() = default;

CompletionPort::~CompletionPort() = default;

int CompletionPort::Open(unsigned keyCount, unsigned threadCount) {
    const unsigned threads = std::max(threadCount, 1U);
    auto impl = std::make_unique<Impl>(keyCount, threads, std::min(UsableProcessors(), threads));
    impl->completedSignal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->completedSignal < 0) return LastSocketError();
    for (WaitSet& set : impl->sets) {
        set.epoll = epoll_create1(EPOLL_CLOEXEC);
        set.call = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (set.epoll < 0 || set.call < 0) return LastSocketError();
        if (const int failure =
                set.Control(EPOLL_CTL_ADD, impl->completedSignal, EPOLLIN, kCompletedTag))
            return failure;
        if (const int failure = set.Control(EPOLL_CTL_ADD, set.call, EPOLLIN | EPOLLET, kCallTag))
            return failure;
    }
    m_pImpl = std::move(impl);
    return 0;
}

void CompletionPort::Close() {
    m_pImpl.reset();
}

int CompletionPort::Associate(const Socket& socket, unsigned key) {
    // Registering waits for the first post: until its connect starts, a socket reads as broken.
    Channel& channel = m_pImpl->channels[key];
    const Locked guard(channel.lock);
    channel.socket = &socket;
    channel.inputLeft = true;
    channel.stoppers = 0;
    return 0;
}

void CompletionPort::Cancel(const Socket& socket, unsigned key) {
    Channel& channel = m_pImpl->channels[key];
    const Locked guard(channel.lock);
    // Closing would leave the registration in place while a forked child shares the socket.
    if (std::exchange(channel.registered, false))
        m_pImpl->SetOf(key).Control(EPOLL_CTL_DEL, socket.Handle(), 0, 0);
    channel.socket = nullptr;
    ++channel.generation;

    for (IoOperation** pending : {&channel.reader, &channel.writer}) {
        if (!*pending) continue;
        (*pending)->result = kErrCancelled;
        m_pImpl->PushCompleted(std::exchange(*pending, nullptr));
    }
}

int CompletionPort::Post(const Socket& socket, IoOperation* operation) {
    if (operation->kind == IOCP_OP_CONNECT) {
        const int result = socket.Connect(operation->address);
        if (result != 0 && result != kErrWouldBlock) return result;
    }

    Channel& channel = m_pImpl->channels[operation->key];
    const Locked guard(channel.lock);
    // A post to a key that was cancelled, or that another socket holds, would arm a descriptor that
    // may belong to anything by now.
    KMR_CHECK(channel.socket == &socket);
    const bool reads = operation->kind == IOCP_OP_RECV || operation->kind == IOCP_OP_ACCEPT;
    IoOperation*& pending = reads ? channel.reader : channel.writer;
    pending = operation;
    if (reads && !channel.inputLeft) return 0;
    if (operation->kind == IOCP_OP_ACCEPT && channel.registered) {
        // No edge announces a connection that was waiting already, and none is missed: the lock
        // keeps an event that comes meanwhile until the accept is pending or done.
        if (IoOperation* done = TryComplete(socket, pending)) {
            m_pImpl->PushCompleted(done);
        } else {
            channel.inputLeft = false;
        }
        return 0;
    }
    if (operation->kind == IOCP_OP_RECV && channel.registered &&
        m_pImpl->ReadOn(channel, operation->key))
        return 0;

    const int result = m_pImpl->Arm(channel, socket, operation->key);
    if (result != 0) pending = nullptr;
    return result;
}

void CompletionPort::PostCompleted(IoOperation* operation) {
    m_pImpl->PushCompleted(operation);
}

IoOperation* CompletionPort::Wait(int ms) {
    return ms < 0 ? m_pImpl->WaitOnShare() : m_pImpl->WaitUntil(ms);
}

int CompletionPort::FinishAccept(const Socket& /*listener*/, IoOperation* /*operation*/) {
    return 0;
}

int CompletionPort::FinishConnect(const Socket& /*socket*/) {
    return 0;
}

}  // namespace kmr::platform
