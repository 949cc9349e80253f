#include "ESB/HandlerRegistry.h"

#include <kmr/KThread.h>

namespace kmr {

Subscriptions::Topic::Topic(std::string_view topic, KMsgHandler* first) : name(topic) {
    subscribers.Append(first);
}

void Subscriptions::Add(std::string_view name, KMsgHandler* handler) {
    if (Topic* topic = FindTopic(name)) {
        topic->subscribers.Append(handler);
    } else {
        m_buckets[BucketOf(name)].Append(name, handler);
    }
}

const Subscriptions::Subscribers* Subscriptions::Find(std::string_view name) const {
    const Topic* topic = FindTopic(name);
    return topic ? &topic->subscribers : nullptr;
}

std::size_t Subscriptions::BucketOf(std::string_view name) {
    return std::hash<std::string_view>()(name) % kBuckets;
}

Subscriptions::Topic* Subscriptions::FindTopic(std::string_view name) const {
    for (Topic& topic : m_buckets[BucketOf(name)]) {
        if (topic.name == name) return &topic;
    }
    return nullptr;
}

HandlerRegistry::Reader::Reader(HandlerRegistry& registry) : m_readers(registry.m_readers.Mine()) {
    // Counted first: Reset() then either waits for this reader, or has given it the new contents.
    ++m_readers;
    m_pContents = registry.m_pContents;
}

std::unique_ptr<HandlerRegistry::Contents> HandlerRegistry::Reset() {
    std::unique_ptr<Contents> old(m_pContents.exchange(new Contents));
    for (const auto& count : m_readers.Slots()) {
        while (count.value > 0) KThread::SleepMs(1);
    }
    return old;
}

}  // namespace kmr
