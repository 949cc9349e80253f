// The road of a peer's bytes through a session, its trader and the ESB parser to a command's
// handler, travelled twice: in one piece, and cut at places that follow from the input.

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <kmr/kmr.h>

#include "Fuzz.h"

namespace kmr::fuzz {
namespace {

std::vector<std::string> g_seen;

void Note(const char* station, const KHttp& msg) {
    g_seen.push_back(station + std::string(msg.OutputHeader().c_str()) +
                     std::string(msg.GetBody(), msg.GetBodyLen()));
}

class FedSession : public KHttpSession {
public:
    void Feed(std::string_view piece) {
        // A copy of its own, so that a read beyond the piece shows.
        const std::vector<char> bytes(piece.begin(), piece.end());
        OnData(0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    }
    void End() { OnClose(KNE_INVALID_SID, 0); }
};

class NotingTrader : public KTrader {
public:
    using KTrader::KTrader;

    int OnHttp(const KRef<KHttpSession>& session, const KHttp& msg) override {
        Note("trader: ", msg);
        return KTrader::OnHttp(session, msg);
    }
};

class NotingHandler : public KMsgHandler {
    KMR_DECLARE_HANDLER(NotingHandler);

    void OnEcho(KMsg* msg) {
        Note("handler: ", msg->m_reqHttp ? *msg->m_reqHttp : *msg->m_rspHttp);
    }
};

KMR_DEFINE_HANDLER(NotingHandler) {
    map.Request("Echo", &NotingHandler::OnEcho);
}

struct Host {
    Host() {
        KMsg::BindKernel(&bus);
        bus.AddHandler(new ESBParser);
        bus.AddHandler(new NotingHandler);
        bus.InitKernel();
    }

    KMsgBus bus;
};

template <class NextCut>
std::vector<std::string> Deliver(std::string_view stream, NextCut nextCut) {
    static Host host;
    const KRef<FedSession> session = new FedSession;
    const KRef<KTrader> trader = new NotingTrader(&host.bus, 30);
    trader->SetTrader(session, "127.0.0.1", 1, 1, nullptr);
    session->SetHandler(trader);

    while (!stream.empty()) {
        const std::string_view piece = stream.substr(0, nextCut());
        session->Feed(piece);
        stream.remove_prefix(piece.size());
    }
    session->End();
    return std::exchange(g_seen, {});
}

}  // namespace

void Run(std::string_view input) {
    std::minstd_rand random(std::hash<std::string_view>()(input));
    const std::size_t longest = std::size_t{1} << random() % 8;
    Require(Deliver(input, [&] { return input.size(); }) ==
                Deliver(input, [&] { return 1 + random() % longest; }),
            "the messages do not depend on the cuts");
}

}  // namespace kmr::fuzz
