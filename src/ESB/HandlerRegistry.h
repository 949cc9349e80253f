#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <kmr/KMsgHandler.h>

#include "ESB/AppendList.h"
#include "ESB/PerThread.h"

namespace kmr {

/// The handlers that take each message name, in the order subscribed.
class Subscriptions {
public:
    using Subscribers = AppendList<KMsgHandler*>;

    void Add(std::string_view name, KMsgHandler* handler);
    /// Null when there are none.
    const Subscribers* Find(std::string_view name) const;

private:
    struct Topic {
        Topic(std::string_view topic, KMsgHandler* first);

        const std::string name;
        Subscribers subscribers;
    };

    static constexpr std::size_t kBuckets = 256;

    static std::size_t BucketOf(std::string_view name);
    Topic* FindTopic(std::string_view name) const;

    std::array<AppendList<Topic>, kBuckets> m_buckets;
};

/// The handlers of a bus and their subscriptions. Every message reads them, from any thread and in
/// any state of the bus, so reading takes no lock. One thread at a time adds to them or resets
/// them.
class HandlerRegistry {
public:
    struct Contents {
        AppendList<KRef<KMsgHandler>> handlers;  // in the order registered
        Subscriptions requests;
        Subscriptions responses;
    };

    /// Keeps the contents, and with them the handlers, alive until the end of the scope.
    class Reader {
    public:
        explicit Reader(HandlerRegistry& registry);
        ~Reader() { --m_readers; }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const Contents* operator->() const { return m_pContents; }

    private:
        std::atomic<int>& m_readers;
        const Contents* m_pContents;
    };

    ~HandlerRegistry() { delete m_pContents; }

    /// For the thread that drives the bus, which needs no Reader, and for the threads that it joins
    /// before it calls Reset().
    Contents* operator->() { return m_pContents; }
    /// Starts afresh, and hands out the old contents once their last Reader has gone.
    std::unique_ptr<Contents> Reset();

private:
    PerThread<std::atomic<int>> m_readers;
    std::atomic<Contents*> m_pContents{new Contents};
};

}  // namespace kmr
