#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>

#include <kmr/KExport.h>

namespace kmr {

enum kmr_thread_state_e {
    THREAD_STATE_IDLE = 1,
    THREAD_STATE_RUNNING = 2,
    THREAD_STATE_STOPPING = 3,
};

/// A thread that calls heartbeat() until it is asked to stop.
///
/// One controlling thread calls Start() and Stop(). A derived class calls Stop() in its own
/// destructor, so that the thread has ended before its members go. The thread itself may destroy
/// the object at any time, even before Start() has returned on the controlling thread: the thread
/// is then let go, and it leaves the object alone once the function that it runs returns.
class KMR_API KThread {
public:
    KThread() = default;
    /// Copying copies the name. A running thread stays with the object that started it.
    KThread(const KThread& other);
    KThread& operator=(const KThread& other);
    /// Stops the thread and waits for it, unless this is the thread.
    virtual ~KThread();

    /// Starts the thread, which begins once Start() is done with the object. Returns 0, -1 when it
    /// is not idle, or -11 when the system refuses.
    virtual int Start();
    /// Asks the thread to stop and returns 0 at once. Any thread may call it.
    virtual int SignalStop();
    /// Asks the thread to stop and waits for it without limit; it is then idle. Returns 0.
    virtual int Stop();

    /// The name that a debugger shows from the next Start() on, cut to 15 characters.
    /// A null `name` changes nothing.
    void SetThreadName(const char* name);

    /// A thread that has ended by itself is not idle until Stop() has joined it.
    bool IsIdle() const { return m_nState == THREAD_STATE_IDLE; }
    bool IsRunning() const { return m_nState == THREAD_STATE_RUNNING; }
    bool IsStopping() const { return m_nState == THREAD_STATE_STOPPING; }

    /// Pauses the calling thread for `ms` milliseconds. Below 1 it only lets other threads run.
    static void SleepMs(int ms);

protected:
    /// The body of the thread: the heartbeat loop.
    virtual int run();
    /// One step of work. Return a positive value to be called again at once, 0 to be called again
    /// in 10 ms, or a negative value to end the thread.
    virtual int heartbeat();

    /// The body of the system thread once it has its name; `thread` is the KThread.
    static unsigned s_ThreadProc(void* thread);
    /// Announces `name` as that of the calling thread.
    void SetThreadNameInside(const char* name);

private:
    friend class KMessageQueueBase;
    friend class KTimerMgr;

    /// Becomes true when the object goes on its own thread, which must then leave it alone.
    using Abandonment = std::shared_ptr<const std::atomic<bool>>;

    void Join();
    /// The abandonment of the thread that calls it, which is this one.
    Abandonment OwnAbandonment() const { return m_pAbandoned; }

    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_pAbandoned;  // of the latest thread
    std::atomic<int> m_nState{THREAD_STATE_IDLE};
    char m_szName[16] = {};
};

enum kmr_runner_type_e {
    /// The target is called once, and loops by itself while the thread IsRunning().
    RUNNER_TYPE_ONCE = 1,
    /// The target is the thread's heartbeat.
    RUNNER_TYPE_HEARTBEAT = 2,
};

/// What a KRunner<T> runs: a member function of T or, for KRunner<void>, a plain function.
template <class T>
struct KRunnerTarget {
    using Type = int (T::*)(KThread* thread);
};
template <>
struct KRunnerTarget<void> {
    using Type = int (*)(void* arg, void* thread);
};

/// A thread that runs a function instead of being derived from. It does not own `object`.
template <class T>
class KRunner : public KThread {
public:
    using Target = typename KRunnerTarget<T>::Type;

    explicit KRunner(Target target = nullptr, T* object = nullptr,
                     kmr_runner_type_e type = RUNNER_TYPE_ONCE)
        : m_target(target), m_pObject(object), m_type(type) {}
    KRunner(const KRunner&) = default;
    KRunner& operator=(const KRunner&) = default;
    ~KRunner() override { KThread::Stop(); }

    /// Sets what the next Start() runs; call it while the runner is idle. Returns 0.
    int SetRunner(Target target, T* object, kmr_runner_type_e type = RUNNER_TYPE_ONCE) {
        m_target = target;
        m_pObject = object;
        m_type = type;
        return 0;
    }

protected:
    int run() override {
        if (!m_target) return -1;
        if (m_type == RUNNER_TYPE_ONCE) return CallTarget();
        return m_type == RUNNER_TYPE_HEARTBEAT ? KThread::run() : -1;
    }

    int heartbeat() override { return CallTarget(); }

private:
    int CallTarget() {
        KThread* thread = this;
        if constexpr (std::is_void_v<T>) {
            return m_target(m_pObject, thread);
        } else {
            return (m_pObject->*m_target)(thread);
        }
    }

    Target m_target;
    T* m_pObject;
    kmr_runner_type_e m_type;
};

}  // namespace kmr
