#pragma once

#include <atomic>

#include <kmr/KExport.h>

namespace kmr {

/// A 32-bit integer that any number of threads may change at once. Arithmetic wraps.
class KMR_API KAtomic {
public:
    constexpr KAtomic() = default;
    /// A copy takes the value of that moment.
    KAtomic(const KAtomic& other) : m_nValue(other.Read()) {}
    KAtomic& operator=(const KAtomic& other) {
        Set(other.Read());
        return *this;
    }

    /// These four return the new value.
    int Inc() { return ++m_nValue; }
    int Dec() { return --m_nValue; }
    int Add(int n) { return m_nValue += n; }
    int Sub(int n) { return m_nValue -= n; }

    /// Stores `n` and returns the old value.
    int Xchg(int n) { return m_nValue.exchange(n); }
    /// Stores `exchange` if the value equals `comparand`. Returns the old value in either case.
    int XchgCmp(int exchange, int comparand) {
        m_nValue.compare_exchange_strong(comparand, exchange);
        return comparand;
    }

    void Set(int n) { m_nValue = n; }
    int Read() const { return m_nValue; }

private:
    std::atomic<int> m_nValue{0};
};

}  // namespace kmr
