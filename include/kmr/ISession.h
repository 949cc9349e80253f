#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <kmr/KRefObj.h>
#include <kmr/KSync.h>

namespace kmr {

/// A map that any number of threads may use at once. Most keys share no lock, and a value is
/// destroyed outside the locks, so its destructor may use the map.
template <class K, class V>
class ISession : public virtual KRefObj {
public:
    /// Looking a text up does not copy it.
    using Key = std::conditional_t<std::is_same_v<K, std::string>, std::string_view, K>;

    ISession() = default;
    ~ISession() override = default;

    /// Returns 0, or -1 and keeps the stored value when `key` is present.
    int Add(Key key, const V& value) {
        Stripe& stripe = StripeOf(key);
        KMutexGuard guard(&stripe.lock);
        return stripe.entries.try_emplace(K(key), value).second ? 0 : -1;
    }

    /// Copies the value into `out`. Returns 0, or -1 and leaves `out` alone when `key` is absent.
    int Get(Key key, V& out) {
        Stripe& stripe = StripeOf(key);
        std::optional<V> value;
        {
            KMutexGuard guard(&stripe.lock);
            const auto entry = stripe.entries.find(key);
            if (entry == stripe.entries.end()) return -1;
            value.emplace(entry->second);
        }
        out = std::move(*value);
        return 0;
    }

    /// Returns 0, or -1 when `key` is absent.
    int Del(Key key) {
        return DelIf(key, [](const V&) { return true; });
    }

    /// Del() only when `matches` accepts the stored value. It is called inside a lock.
    template <class Predicate>
    int DelIf(Key key, Predicate matches) {
        typename Map::node_type removed;
        Stripe& stripe = StripeOf(key);
        KMutexGuard guard(&stripe.lock);
        const auto entry = stripe.entries.find(key);
        if (entry == stripe.entries.end() || !matches(entry->second)) return -1;
        removed = stripe.entries.extract(entry);
        return 0;
    }

    /// Removes every entry. Returns 0.
    int Clear() {
        for (std::size_t i = 0; i < kStripes; ++i) {
            Stripe& stripe = m_stripes[i];
            Map removed;
            KMutexGuard guard(&stripe.lock);
            removed.swap(stripe.entries);
        }
        return 0;
    }

private:
    using Map = std::map<K, V, std::less<>>;

    /// Aligned so that threads looking up keys of different stripes share no cache line.
    struct alignas(64) Stripe {
        KMutex lock;
        Map entries KMR_GUARDED_BY(lock);
    };

    /// About as many as a busy bus has traders, so that a lookup mostly takes a lock that no other
    /// thread took since its own thread last did. On the heap, as together they are large.
    static constexpr std::size_t kStripes = 1024;

    Stripe& StripeOf(Key key) { return m_stripes[std::hash<Key>()(key) % kStripes]; }

    const std::unique_ptr<Stripe[]> m_stripes = std::make_unique<Stripe[]>(kStripes);
};

}  // namespace kmr
