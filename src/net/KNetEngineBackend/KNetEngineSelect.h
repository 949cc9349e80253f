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
    int SendWhole(unsigned sid, std::initializer_list<std::string_view> pieces) override;

private:
    /// What a send that gave `result` returns to its caller.
    int Sent(KNESocketSelect& socket, int result) KMR_REQUIRES(m_heldStripe);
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

    int AwaitInput(KNESocket& socket) override KMR_REQUIRES(m_heldStripe);
    void AbandonIo(KNESocket& socket) override KMR_REQUIRES(m_heldStripe);
    /// The one use of m_selector that needs no m_lockPass: its Close() may come from any thread.
    void CloseWatched(KNESocketSelect& socket) KMR_NO_THREAD_SAFETY_ANALYSIS;

    /// Puts the socket into exactly the watch sets that it needs; called after every change to it.
    void UpdateWatch(KNESocketSelect& socket) KMR_REQUIRES(m_heldStripe);
    void SetWatched(KNESocketSelect& socket, Watch watch, bool watched) KMR_REQUIRES(m_heldStripe)
        KMR_EXCLUDES(m_lockWatch);

    int run_select(KThread* thread) KMR_EXCLUDES(m_lockPass);
    void ListWatched() KMR_REQUIRES(m_lockPass) KMR_EXCLUDES(m_lockWatch);
    bool Select() KMR_REQUIRES(m_lockPass);
    void Serve(const Report& report) KMR_EXCLUDES(m_heldStripe);
    void ServeConnect(KNESocketSelect& socket, bool failed) KMR_REQUIRES(m_heldStripe);
    void ServeListener(KNESocketSelect& listener) KMR_REQUIRES(m_heldStripe);
    void ServeReceiver(KNESocketSelect& socket) KMR_REQUIRES(m_heldStripe);
    void OnPendingTaken(KNESocket& socket) override KMR_REQUIRES(m_heldStripe);

    std::deque<KRunner<KNetEngineSelect>> m_queRunner;

    KMutex m_lockWatch;
    std::array<std::set<WatchEntry>, kWatchCount> m_watchSets KMR_GUARDED_BY(m_lockWatch);

    KMutex m_lockPass;
    platform::Selector m_selector KMR_GUARDED_BY(m_lockPass);
    std::vector<Report> m_reports KMR_GUARDED_BY(m_lockPass);  // of the last select()
    std::size_t m_nTaken KMR_GUARDED_BY(m_lockPass) = 0;       // of m_reports
};

}  // namespace kmr
