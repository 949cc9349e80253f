// A completion port on epoll.
//
// Sockets are registered edge-triggered, and the thread that takes an event makes the call that a
// pending operation asks for. A message then costs one wait and one read: a read that does not fill
// its buffer has emptied the socket, so the next receive just waits for the next edge. Whenever
// input may be left, posting re-arms the socket instead of reading on, which sends it to the back
// of epoll's ready list, so that a busy peer cannot starve the others.
//
// Each wait and each re-arm takes the lock of the epoll set, on which many threads would queue
// under load. So the threads are split among several sets, each socket on one of them, and a set
// keeps enough threads that a slow handler does not hold up its sockets.

#include "platform/CompletionPort.h"

#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "platform/Check.h"
#include "platform/SystemSocket.h"

namespace kmr::platform {
namespace {

constexpr int kErrCancelled = -995;

/// The idle threads of a set that sleep in epoll itself; the others take their places as they wake.
/// With all of them there, each event would wake a thread although a busy one is about to come back
/// for it.
constexpr unsigned kMaxSleepers = 1;
/// The fewest threads that share an epoll set, so that a slow handler leaves others to serve its
/// sockets.
constexpr unsigned kThreadsPerSet = 4;

constexpr std::uint32_t kBroken = EPOLLERR | EPOLLHUP;
/// A read stops short at each of these although more is to be had.
constexpr std::uint32_t kReadStoppers = EPOLLRDHUP | EPOLLPRI | kBroken;
constexpr std::uint32_t kInputEvents = EPOLLIN | kReadStoppers;
constexpr std::uint32_t kOutputEvents = EPOLLOUT | kBroken;

/// An event names its channel by the key in the low half of its tag and the generation in the high.
constexpr int kGenerationShift = 32;
constexpr std::uint64_t kCompletedTag = ~std::uint64_t{0};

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
};

/// One epoll set and the threads that wait on it.
struct alignas(64) WaitSet {
    WaitSet() { sem_init(&sleepers, 0, kMaxSleepers); }
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    ~WaitSet() {
        sem_destroy(&sleepers);
        if (epoll >= 0) close(epoll);
    }

    int Control(int action, int descriptor, std::uint32_t events, std::uint64_t tag) const {
        epoll_event event{};
        event.events = events;
        event.data.u64 = tag;
        return CountOrError(epoll_ctl(epoll, action, descriptor, &event));
    }

    /// One event at a time: any more would wait with this thread behind a slow handler. Returns 0
    /// when none has come within `ms`, unless that is negative.
    int TakeEvent(epoll_event* event, int ms) {
        if (const int count = epoll_wait(epoll, event, 1, 0)) return count;
        // A wait with a deadline is rare enough to need no place among the sleepers.
        if (ms >= 0) return epoll_wait(epoll, event, 1, ms);
        if (sem_wait(&sleepers) != 0) return -1;
        const int count = epoll_wait(epoll, event, 1, -1);
        sem_post(&sleepers);
        return count;
    }

    int epoll = -1;
    sem_t sleepers;  // the free places among the kMaxSleepers
};

/// Tells the ports apart for the threads that remember which set they wait on.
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
    IoOperation* done = TryComplete(*channel.socket, channel.reader);
    const bool readShort = done && done->kind == IOCP_OP_RECV && !channel.socket->IsDatagram() &&
                           done->result < done->size && (events & kReadStoppers) == 0;
    const bool wouldBlock = channel.reader != nullptr;
    channel.inputLeft = !readShort && !wouldBlock;
    return done;
}

}  // namespace

struct CompletionPort::Impl {
    Impl(unsigned keyCount, unsigned setCount) : channels(keyCount), sets(setCount) {}

    ~Impl() {
        if (completedSignal >= 0) close(completedSignal);
    }

    WaitSet& SetOf(unsigned key) { return sets[key % sets.size()]; }

    /// The set of the calling thread, which keeps it from its first wait on this port on. The
    /// threads take the sets in turn, so that each set has its share of them.
    WaitSet& SetOfThisThread() {
        thread_local std::uint64_t port = 0;
        thread_local std::size_t index = 0;
        if (port != serial) {
            port = serial;
            index = nextWaiter.fetch_add(1, std::memory_order_relaxed) % sets.size();
        }
        return sets[index];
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
    }

    IoOperation* PopCompleted() KMR_EXCLUDES(completedLock) {
        const Locked guard(completedLock);
        if (completed.empty()) return nullptr;
        IoOperation* operation = completed.front();
        completed.pop_front();
        eventfd_t ignored = 0;
        if (completed.empty()) eventfd_read(completedSignal, &ignored);
        return operation;
    }

    std::vector<Channel> channels;  // by key
    std::vector<WaitSet> sets;      // a key is on the one at its remainder by their count
    const std::uint64_t serial = ++g_portSerial;
    std::atomic<unsigned> nextWaiter{0};  // counts the threads that have waited

    // Operations that ended with no thread at hand to take them, for any set to take. Steady
    // traffic never comes here.
    Mutex completedLock;  // taken inside a channel's lock; keeps the signal in step
    std::deque<IoOperation*> completed KMR_GUARDED_BY(completedLock);
    int completedSignal = -1;  // readable while `completed` is not empty
};

CompletionPort::CompletionPort() = default;

CompletionPort::~CompletionPort() = default;

int CompletionPort::Open(unsigned keyCount, unsigned threadCount) {
    auto impl = std::make_unique<Impl>(keyCount, std::max(threadCount / kThreadsPerSet, 1U));
    impl->completedSignal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->completedSignal < 0) return LastSocketError();
    for (WaitSet& set : impl->sets) {
        set.epoll = epoll_create1(EPOLL_CLOEXEC);
        if (set.epoll < 0) return LastSocketError();
        if (const int failure =
                set.Control(EPOLL_CTL_ADD, impl->completedSignal, EPOLLIN, kCompletedTag))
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

    const int result = m_pImpl->Arm(channel, socket, operation->key);
    if (result != 0) pending = nullptr;
    return result;
}

void CompletionPort::PostCompleted(IoOperation* operation) {
    m_pImpl->PushCompleted(operation);
}

IoOperation* CompletionPort::Wait(int ms) {
    WaitSet& set = m_pImpl->SetOfThisThread();
    for (;;) {
        epoll_event event;
        const int count = set.TakeEvent(&event, ms);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return nullptr;
        IoOperation* done = event.data.u64 == kCompletedTag
                                ? m_pImpl->PopCompleted()
                                : m_pImpl->Serve(event.data.u64, event.events);
        if (done) return done;
    }
}

int CompletionPort::FinishAccept(const Socket& /*listener*/, IoOperation* /*operation*/) {
    return 0;
}

int CompletionPort::FinishConnect(const Socket& /*socket*/) {
    return 0;
}

}  // namespace kmr::platform
