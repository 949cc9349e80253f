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
// Each share of the port (see below) has an epoll set of its own, and a socket stays on one set. A
// worker takes events from the set of the share it holds, and sleeps on it, so that a connection
// keeps being served on one processor, with its state, its locks and its socket's timers in that
// processor's cache. It takes up to 16 events at once and leaves those that it does not serve at
// once with the set, where any worker that looks at the set takes them first. A set whose own
// worker has been away from it for a quarter of a millisecond, in a callback or waiting for a
// processor, is held, and still has its turn: a busy worker looks at another set every fourth
// wait. A timer that every set reports wakes one sleeper to look at all of them, since the events
// of a held set wake no one: 0.1 ms after a look that found a held set, for 16 looks in a row if
// that set has no event, and twice as long after each other one, up to 16 ms; it stops while the
// other workers all sleep on their sets, until one comes back from its set with an event, and a
// port with one set has none. The worker that finds a held set with an event serves it for a
// while, every other event, so that its own set keeps its turn; a share taken from a blocked
// worker brings its set to the worker that takes it.
//
// A Windows port lets no more threads run completions than there are processors, but lets another
// one run when a thread blocks inside a callback. Here a worker needs a share to wait on a set or
// to run a completion, and there are as many shares as processors that the process may use. It
// keeps its share from one completion to the next. Workers without one wait for one, and one of
// them looks now and then for a worker that has been inside the same callback since its last look
// and that the system shows asleep: that one has blocked, and loses its share to the waiting
// worker. A worker that only waits for a processor keeps its share, or every preemption under load
// would let one more worker run. The common path touches nothing that the workers share but the
// count of completed operations, which only rare ones change, and now and then the time at which
// another set's worker came back from it.

#include "platform/CompletionPort.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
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

/// How often a worker that waits for a share looks for a worker blocked in a callback. A worker
/// held from one look to the next has been in its callback at least this long.
constexpr int kLookMs = 5;
/// The most operations that had already completed that a worker takes in a row before it polls.
constexpr unsigned kStreak = 8;
/// A busy worker looks at another set once in this many waits.
constexpr unsigned kLookEvery = 4;
/// A set whose own worker has been away from it this long is held, in nanoseconds.
constexpr std::int64_t kHeldNs = 250'000;
/// The events that a worker that finds a set held takes from it, every other one that it serves.
constexpr unsigned kAdoptedTurn = 8;
/// How long after its last look the tick comes that has a sleeper look at the held sets, in
/// microseconds: after a look that found one with an event, which is likely to have more, and at
/// most.
constexpr int kFirstTickUs = 100;
constexpr int kLongestTickUs = 16'000;
/// The looks in a row that find a set held but without an event before the tick comes later each
/// time: its peers may be about to send, but a callback blocked for good must not cost a wake-up
/// every 0.1 ms.
constexpr int kHeldLooks = 16;
/// How long a thread without a share sleeps before it looks at the sets again.
constexpr int kUnsharedLookMs = 1;

/// The most events that a worker takes from epoll at once.
constexpr unsigned kTaken = 16;

constexpr std::uint32_t kBroken = EPOLLERR | EPOLLHUP;
/// A read stops short at each of these although more is to be had.
constexpr std::uint32_t kReadStoppers = EPOLLRDHUP | EPOLLPRI | kBroken;
constexpr std::uint32_t kInputEvents = EPOLLIN | kReadStoppers;
constexpr std::uint32_t kOutputEvents = EPOLLOUT | kBroken;

/// An event names its channel by the key in the low half of its tag and the generation in the high.
constexpr int kGenerationShift = 32;
constexpr std::uint64_t kCompletedTag = ~std::uint64_t{0};
constexpr std::uint64_t kTickTag = kCompletedTag - 1;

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
    // What the socket has shown that stops a read short. Each lasts, but for urgent data.
    std::uint32_t stoppers KMR_GUARDED_BY(lock) = 0;
};

/// One epoll set.
struct alignas(64) WaitSet {
    WaitSet() = default;
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    ~WaitSet() {
        if (epoll >= 0) close(epoll);
    }

    int Control(int action, int descriptor, std::uint32_t events, std::uint64_t tag) const {
        epoll_event event{};
        event.events = events;
        event.data.u64 = tag;
        return CountOrError(epoll_ctl(epoll, action, descriptor, &event));
    }

    /// Takes one event, from those taken before or else from epoll, waiting for at most `ms`
    /// milliseconds for one. Sets `failed` when the set itself has failed. Only the set's own
    /// worker takes several from epoll at once and keeps the others: any other taker may be at
    /// epoll beside it, and both keeping some could overrun the queue.
    bool Take(int ms, unsigned most, epoll_event& event, bool& failed) KMR_EXCLUDES(lock) {
        failed = false;
        if (queued.load(std::memory_order_relaxed) > 0) {
            const Locked guard(lock);
            if (first < last) {
                event = taken[first++ % kTaken];
                queued.store(last - first, std::memory_order_relaxed);
                return true;
            }
        }
        std::array<epoll_event, kTaken> events;
        const int count = epoll_wait(epoll, events.data(), static_cast<int>(most), ms);
        failed = count < 0 && errno != EINTR;
        if (count <= 0) return false;
        // The tick, or else the signal of completed operations, goes first: kept here behind a
        // long callback it would wake no other sleeper, as it has woken one already.
        auto ahead = events.begin();
        for (auto it = ahead; it != events.begin() + count; ++it) {
            if (Rank(*it) > Rank(*ahead)) ahead = it;
        }
        std::rotate(events.begin(), ahead, ahead + 1);
        event = events[0];
        // The worker serves the events in turn, and the channel of each is the first thing that it
        // touches: its lines come while the worker serves the events before it.
        for (int i = 0; i < count; ++i) {
            if (Rank(events[i]) != 0) continue;
            const auto* channel = reinterpret_cast<const char*>(
                &channels[static_cast<std::uint32_t>(events[i].data.u64)]);
            for (std::size_t line = 0; line < sizeof(Channel); line += alignof(Channel))
                __builtin_prefetch(channel + line, 1);
        }
        if (count > 1) {
            const Locked guard(lock);
            for (int i = 1; i < count; ++i) taken[last++ % kTaken] = events[i];
            queued.store(last - first, std::memory_order_relaxed);
        }
        return true;
    }

    static int Rank(const epoll_event& event) {
        return event.data.u64 == kTickTag ? 2 : event.data.u64 == kCompletedTag ? 1 : 0;
    }

    int epoll = -1;
    const Channel* channels = nullptr;  // of the port, by key
    // Events taken from epoll at once, which any worker that looks at the set takes first. The own
    // worker only adds to them, and only when it has found them gone.
    Mutex lock;
    std::array<epoll_event, kTaken> taken KMR_GUARDED_BY(lock);
    unsigned first KMR_GUARDED_BY(lock) = 0;
    unsigned last KMR_GUARDED_BY(lock) = 0;
    std::atomic<unsigned> queued{0};  // how many, for a look without the lock
    // Twice the time at which the set's own worker last came back from it or went to sleep on it,
    // in nanoseconds of the steady clock, and one more while it sleeps there. Only that worker
    // writes it.
    std::atomic<std::int64_t> lookedAt{0};
};

/// Counts the completions of one worker, which the workers waiting for a share read.
struct alignas(64) Turns {
    /// Odd while the worker runs a completion on its share. Only the worker makes it odd; the
    /// worker at its next wait, or a waiting one that takes the share, makes it even.
    std::atomic<std::uint64_t> count{0};
    std::atomic<int> thread{0};      // the system's id of the worker
    std::atomic<unsigned> share{0};  // the number of the share it holds or held last

    /// Only this worker writes the count while it is even, and a waiting worker acts on it only
    /// once it has stayed odd from one look to the next, so an odd count that shows late costs
    /// nothing and needs no fence. Released, so that the worker that takes the share back reads
    /// its number.
    void Begin() {
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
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

/// The port's concurrency: as many shares as processors, numbered, and the workers that wait for
/// one.
class Shares {
public:
    Shares(unsigned count, std::vector<Turns>& turns) : m_turns(turns), m_seen(turns.size()) {
        for (unsigned share = count; share-- > 0;) m_free.push_back(share);
    }

    /// Returns the number of a share once the calling worker has one. Meanwhile one of the waiting
    /// workers looks for workers that have blocked inside a callback and takes their shares away.
    /// One that the system has only set aside keeps its share, as it would on Windows.
    unsigned Take() KMR_EXCLUDES(m_lock) {
        Locked guard(m_lock);
        while (m_free.empty()) {
            if (m_bLooking) {
                m_freed.Wait(guard, -1,
                             [&]() KMR_REQUIRES(m_lock) { return !m_free.empty() || !m_bLooking; });
                continue;
            }
            m_bLooking = true;
            const bool freed = m_freed.Wait(guard, kLookMs,
                                            [&]() KMR_REQUIRES(m_lock) { return !m_free.empty(); });
            m_bLooking = false;
            if (!freed) TakeBackHeld();
        }
        const unsigned share = m_free.back();
        m_free.pop_back();
        // The next waiting worker takes another share, or the looking over.
        if (m_freed.HasWaiters()) m_freed.NotifyOne();
        return share;
    }

    void Give(unsigned share) KMR_EXCLUDES(m_lock) {
        const Locked guard(m_lock);
        m_free.push_back(share);
        m_freed.NotifyOne();
    }

private:
    void TakeBackHeld() KMR_REQUIRES(m_lock) {
        for (std::size_t worker = 0; worker < m_turns.size(); ++worker) {
            std::uint64_t count = m_turns[worker].count.load();
            const bool held =
                (count & 1) != 0 && count == m_seen[worker] && IsAsleep(m_turns[worker].thread);
            m_seen[worker] = count;
            if (held && m_turns[worker].count.compare_exchange_strong(count, count + 1))
                m_free.push_back(m_turns[worker].share);
        }
    }

    std::vector<Turns>& m_turns;
    Mutex m_lock;
    platform::Condition m_freed;
    std::vector<unsigned> m_free KMR_GUARDED_BY(m_lock);  // the numbers of the free shares
    bool m_bLooking KMR_GUARDED_BY(m_lock) = false;       // a waiting worker looks for held ones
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
    return done;
}

}  // namespace

struct CompletionPort::Impl {
    /// What a worker thread remembers between its waits on one port.
    struct Worker {
        std::uint64_t port = 0;
        std::size_t index = 0;     // of its turns
        std::size_t home = 0;      // the set of its share
        std::size_t away = 0;      // how far from its own set the one lies that it looked at last
        unsigned streak = 0;       // counts its waits, for its looks at other sets
        std::int64_t now = 0;      // the time at which it came back from its own set last
        unsigned early = 0;        // completed operations taken ahead of the sets in a row
        std::size_t adopted = 0;   // a set whose own worker it found held in a callback
        unsigned adoptedLeft = 0;  // the events that it takes from that set still
        bool hasShare = false;
        bool running = false;  // a completion, since its last wait
    };

    Impl(unsigned keyCount, unsigned threadCount, unsigned concurrency)
        : channels(keyCount), turns(threadCount), shares(concurrency, turns), sets(concurrency) {}

    ~Impl() {
        if (completedSignal >= 0) close(completedSignal);
        if (tick >= 0) close(tick);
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
        return result;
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
        if (completed.empty()) {
            eventfd_t ignored = 0;
            eventfd_read(completedSignal, &ignored);
        } else {
            // A signal wakes one sleeper, who takes one operation: the next one wakes another.
            eventfd_write(completedSignal, 1);
        }
        return operation;
    }

    /// An operation that has completed already, unless the worker has taken enough of those in a
    /// row for the sockets of the sets to have their turn. The signal that the sets report would
    /// give it one only when its own set has no event ahead of it.
    IoOperation* TakeEarly(Worker& worker) {
        if (completedCount.load(std::memory_order_relaxed) == 0) return nullptr;
        if (++worker.early > kStreak) {
            worker.early = 0;
            return nullptr;
        }
        return PopCompleted();
    }

    /// Serves an event taken from a set, for `worker` if a worker took it.
    IoOperation* Handle(const epoll_event& event, Worker* worker, bool& failed) {
        switch (event.data.u64) {
            case kCompletedTag:
                return PopCompleted();
            case kTickTag:
                return OnTick(worker, failed);
            default:
                return Serve(event.data.u64, event.events);
        }
    }

    /// Takes one event from `set`, if it has one, and serves it. Sets `failed` when the port
    /// itself has failed.
    IoOperation* Poll(WaitSet& set, Worker* worker, bool& failed) {
        epoll_event event;
        return set.Take(0, 1, event, failed) ? Handle(event, worker, failed) : nullptr;
    }

    /// Has the tick come once more in `us` microseconds.
    void ArmTick(int us) const {
        itimerspec when{};
        when.it_value.tv_sec = us / 1'000'000;
        when.it_value.tv_nsec = static_cast<long>(us % 1'000'000) * 1'000;
        timerfd_settime(tick, 0, &when, nullptr);
    }

    /// The worker that the tick wakes, or that finds it, looks at the sets whose own workers are
    /// held, and the tick comes soon again while it finds one, since the events of a held set wake
    /// no sleeper, for a while if that set has no event; and later each time if not.
    /// While every other set's own worker sleeps on it, none can be held, and the tick stops
    /// until a worker comes back from its set (see Rest()).
    IoOperation* OnTick(Worker* worker, bool& failed) {
        std::uint64_t expirations = 0;
        // Another sleeper may have taken it meanwhile.
        if (read(tick, &expirations, sizeof expirations) != sizeof expirations) return nullptr;
        bool held = false;
        IoOperation* done = worker ? LookAround(*worker, held, failed) : nullptr;
        if (!held && worker) {
            ticking.store(false);
            if (OthersAsleep(*worker) || ticking.exchange(true)) return nullptr;
        }
        fruitless = done || !held ? 0 : fruitless + 1;
        const int next = done || (held && fruitless < kHeldLooks)
                             ? kFirstTickUs
                             : std::min(2 * tickUs, kLongestTickUs);
        tickUs = next;
        ArmTick(next);
        return done;
    }

    static std::int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    /// Whether the own worker of `set` has been away from it for a while by `now`. One that has
    /// slept on it that long counts if `asleep`: the system may have set it aside after it went to
    /// sleep or woke up, which a look at the set finds.
    static bool IsHeld(const WaitSet& set, std::int64_t now, bool asleep) {
        const std::int64_t lookedAt = set.lookedAt.load(std::memory_order_relaxed);
        return (asleep || lookedAt % 2 == 0) && now - lookedAt / 2 > kHeldNs;
    }

    /// Whether the own workers of the sets other than that of `worker` all sleep on them.
    bool OthersAsleep(const Worker& worker) const {
        for (std::size_t away = 1; away < sets.size(); ++away) {
            const WaitSet& set = sets[(worker.home + away) % sets.size()];
            if (set.lookedAt.load() % 2 == 0 || set.queued.load() > 0) return false;
        }
        return true;
    }

    /// Waits on the worker's own set for at most `ms` milliseconds. A worker that comes back with
    /// an event starts the tick if it has stopped: its set may be held from now on.
    IoOperation* Rest(Worker& worker, int ms, bool& failed) {
        WaitSet& home = sets[worker.home];
        home.lookedAt.store(2 * worker.now + 1, std::memory_order_relaxed);
        epoll_event event;
        const bool took = home.Take(ms, kTaken, event, failed);
        worker.now = Now();
        // Ordered with the tick's stop, which clears `ticking` before it reads the sets.
        home.lookedAt.store(2 * worker.now);
        if (took && tick >= 0 && !ticking.load() && !ticking.exchange(true)) {
            tickUs = kLongestTickUs;
            ArmTick(kLongestTickUs);
        }
        return took ? Handle(event, &worker, failed) : nullptr;
    }

    /// Takes an event from the held set `other`, if it has one, and has the worker serve that set
    /// for a while, every other event.
    IoOperation* Adopt(Worker& worker, std::size_t other, bool& failed) {
        IoOperation* done = Poll(sets[other], &worker, failed);
        if (done) {
            worker.adopted = other;
            worker.adoptedLeft = kAdoptedTurn;
        }
        return done;
    }

    /// Takes an event from the first held set that has one, and has the worker serve that set
    /// for a while. Sets `held` if it finds any set held.
    IoOperation* LookAround(Worker& worker, bool& held, bool& failed) {
        for (std::size_t away = 1; away < sets.size() && !failed; ++away) {
            const std::size_t other = (worker.home + away) % sets.size();
            if (!IsHeld(sets[other], worker.now, false)) continue;
            held = true;
            if (IoOperation* done = Adopt(worker, other, failed)) return done;
        }
        return nullptr;
    }

    /// Waits, on the worker's share, until an operation ends. Returns null when the port has
    /// failed.
    IoOperation* TakeOnShare(Worker& worker) {
        if (IoOperation* done = TakeEarly(worker)) return done;
        worker.early = 0;
        for (bool failed = false; !failed;) {
            ++worker.streak;
            // Another set's own worker may be held in a callback, or wait for a processor. A busy
            // worker looks at the other sets in turn now and then, and serves one that it finds
            // so for a while, every other event, so that its own set keeps its turn.
            if (worker.streak % kLookEvery == 0 && sets.size() > 1) {
                worker.away = worker.away % (sets.size() - 1) + 1;
                const std::size_t other = (worker.home + worker.away) % sets.size();
                if (IsHeld(sets[other], worker.now, true)) {
                    if (IoOperation* done = Adopt(worker, other, failed)) return done;
                    if (failed) break;
                }
            }
            if (worker.adoptedLeft > 0 && worker.streak % 2 != 0) {
                --worker.adoptedLeft;
                if (IoOperation* done = Poll(sets[worker.adopted], &worker, failed)) return done;
                if (failed) break;
                worker.adoptedLeft = 0;
            }
            if (IoOperation* done = Rest(worker, worker.adoptedLeft > 0 ? 0 : -1, failed))
                return done;
        }
        return nullptr;
    }

    IoOperation* WaitOnShare() {
        Worker& worker = ThisWorker();
        if (std::exchange(worker.running, false) && !turns[worker.index].End())
            worker.hasShare = false;
        if (!std::exchange(worker.hasShare, true)) {
            const unsigned share = shares.Take();
            turns[worker.index].share = share;
            worker.home = share;
        }

        IoOperation* done = TakeOnShare(worker);
        // A worker told to stop ends, and one that fails waits no more.
        if (!done || done->kind == IOCP_OP_QUIT) {
            worker.hasShare = false;
            shares.Give(turns[worker.index].share);
        } else {
            worker.running = true;
            turns[worker.index].Begin();
        }
        return done;
    }

    /// Waits without a share, as a thread does that takes what the workers have left. Nothing
    /// tells such a thread of an event in the sets, so it looks at them all every millisecond.
    IoOperation* WaitUntil(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (bool failed = false;;) {
            if (IoOperation* done = PopCompleted()) return done;
            for (WaitSet& set : sets) {
                if (IoOperation* done = Poll(set, nullptr, failed)) return done;
                if (failed) return nullptr;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            epoll_event event;
            if (sets.front().Take(std::min<int>(static_cast<int>(left.count()), kUnsharedLookMs), 1,
                                  event, failed)) {
                if (IoOperation* done = Handle(event, nullptr, failed)) return done;
            }
            if (failed) return nullptr;
        }
    }

    std::vector<Channel> channels;  // by key
    std::vector<Turns> turns;       // by worker
    Shares shares;
    std::vector<WaitSet> sets;  // by share; a key is on the one at its remainder by their count
    const std::uint64_t serial = ++g_portSerial;
    std::atomic<std::size_t> nextWorker{0};  // counts the threads that have waited on a share

    // Operations that ended with no event of a set to bring them, for any worker to take: those
    // cancelled or completed as they are, and accepts of connections that were waiting. Steady
    // traffic between peers never comes here.
    Mutex completedLock;  // taken inside a channel's lock; keeps the signal in step
    std::deque<IoOperation*> completed KMR_GUARDED_BY(completedLock);
    std::atomic<std::size_t> completedCount{0};  // its size, for a look without the lock
    int completedSignal = -1;                    // readable while `completed` is not empty
    // A timer that every set reports, for one sleeper to look at the held sets now and then.
    int tick = -1;
    std::atomic<int> tickUs{kFirstTickUs};  // how long it took to come last
    std::atomic<int> fruitless{0};          // looks in a row that found a set held but no event
    std::atomic<bool> ticking{false};       // whether it is set to come
};

CompletionPort::CompletionPort() = default;

CompletionPort::~CompletionPort() = default;

int CompletionPort::Open(unsigned keyCount, unsigned threadCount) {
    const unsigned threads = std::max(threadCount, 1U);
    auto impl = std::make_unique<Impl>(keyCount, threads, std::min(UsableProcessors(), threads));
    impl->completedSignal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->completedSignal < 0) return LastSocketError();
    // With one set there is no other one to look at, and a tick would only wake its sleeper.
    const bool ticks = impl->sets.size() > 1;
    if (ticks) {
        impl->tick = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (impl->tick < 0) return LastSocketError();
    }
    for (WaitSet& set : impl->sets) {
        set.channels = impl->channels.data();
        set.epoll = epoll_create1(EPOLL_CLOEXEC);
        if (set.epoll < 0) return LastSocketError();
        // Every set reports the completed operations and the tick; each wakes one sleeper of all.
        for (const auto& [descriptor, tag] :
             {std::pair{impl->completedSignal, kCompletedTag}, std::pair{impl->tick, kTickTag}}) {
            if (descriptor < 0) continue;
            if (const int failure =
                    set.Control(EPOLL_CTL_ADD, descriptor, EPOLLIN | EPOLLEXCLUSIVE, tag))
                return failure;
        }
    }
    if (ticks) {
        impl->ticking = true;
        impl->ArmTick(kFirstTickUs);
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
