#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <set>
#include <vector>

#include "net/KNetEngineBackend/KNESocketSelect.h"
#include "net/KNetEngineBackend/KNetEngineBackend.h"
#include "platform/Selector.h"

namespace kmr {

/// The backend whose runners take turns at one select() over all sockets, and then share out its
/// reports: connects first, then writable sockets, then readable ones, each by ascending id.
///
/// Locks: m_lockWatch is taken inside m_lockPass or inside a stripe; those two never nest.
class KNetEngineSelect final : public KNetEngineBackend {
public:
    int Start(int socketCount, int threadCount) override;
    int Stop() override;

    unsigned CreateSocket(const KRef<KSocketHandler>& handler, int* err) override;
    int StartTcpClient(unsigned sid, const char* ip, int port, int timeoutMs) override;
    int Send(unsigned sid, const char* data, int len) override;
    int SendTo(unsigned sid, const char* data, int len, const char* ip, int port) override;

private:
    struct WatchEntry {
        unsigned sid;
        unsigned serial;
        KSocketHandle handle;

        bool operator<(const WatchEntry& other) const { return sid < other.sid; }
    };

    struct Report {
        WatchEntry entry;
        Watch watch;
        bool connectFailed;
    };

    int AwaitInput(KNESocket& socket) override;
    void AbandonIo(KNESocket& socket) override;

    /// Puts the socket into exactly the watch sets that it needs; called after every change to it.
    void UpdateWatch(KNESocketSelect& socket);
    void SetWatched(KNESocketSelect& socket, Watch watch, bool watched);

    int run_select(KThread* thread);
    void ListWatched();
    bool Select();
    void Serve(const Report& report);
    void ServeConnect(KNESocketSelect& socket, bool failed);
    void ServeListener(KNESocketSelect& listener);
    void ServeReceiver(KNESocketSelect& socket);
    void OnPendingTaken(KNESocket& socket) override;

    std::deque<KRunner<KNetEngineSelect>> m_queRunner;

    KMutex m_lockWatch;  // guards m_watchSets
    std::array<std::set<WatchEntry>, kWatchCount> m_watchSets;

    KMutex m_lockPass;  // guards the three below, except m_selector.Close()
    platform::Selector m_selector;
    std::vector<Report> m_reports;  // of the last select()
    std::size_t m_nTaken = 0;       // of m_reports
};

}  // namespace kmr
