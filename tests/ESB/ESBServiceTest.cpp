/*
 * Runs ESBService on a real bus and talks to it through loopback sockets, from reading its
 * configuration to shutting down. Bytes from a Peer become a KMsg, pass the parser and reach the
 * probe's onWork, whose reply travels back through KMsg::Send by trader id. A test writes the
 * configuration, registers the handlers, sets onWork and only then runs the bus. Library threads
 * call the handlers, so results are awaited through notes, logs, reference counts or the socket,
 * and shared data is locked or atomic.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ESB/Bus.h"

namespace kmr::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr char kEndOfHeader[] = "\r\n\r\n";

class EsbService : public testing::Test {
protected:
    // The next test must not find this test's configuration, since the file has the same name for
    // each of them.
    ~EsbService() override { std::filesystem::remove(m_config); }

    void Configure(const std::string& port) const { WriteFile(m_config, ConfigText(port)); }

    /// Registers a service, a parser and a probe that answers Work.
    KRef<ESBService> Equip(BoundBus& bus, int workers = 0) {
        // The service reads its file while it is being registered, so the file must exist before
        // AddHandler.
        Configure(std::to_string(m_port));
        KRef<ESBService> service = new ESBService;
        EXPECT_EQ(bus.AddHandler(service), 0);
        bus.AddHandler(new ESBParser);
        m_probe = bus.AddProbe(m_notes, "p", workers);
        m_probe->onWork = Answer;
        return service;
    }

    // Reads the reply's header and nothing beyond it. A body would stay in the stream and be taken
    // for the start of the next reply. It needs a handler that answers Work.
    static bool IsServed(const Peer& peer) {
        return peer.Send(RequestText("Work")) &&
               peer.ReceiveThrough(kEndOfHeader).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    }

    const std::string m_config = BesideProgram("ESB.xml");
    const int m_port = FreePort();
    Notes m_notes;
    KRef<Probe> m_probe;
};

TEST_F(EsbService, ReadsItsConfiguration) {
    // Reading starts at the first Item and then takes the later siblings whatever their names.
    // Early comes before it and is ignored, the Item without an ip is dropped, and Late is kept
    // with an empty port, which gives "1:2 4:".
    WriteFile(m_config,
              "<ESB><GeneralConfig><port><![CDATA[80]]></port><log>a&amp;b</log></GeneralConfig>"
              "<Interconnection><Early><ip>0</ip></Early><Item><ip>1</ip><port>2</port></Item>"
              "<Item><port>3</port></Item><Late><ip>4</ip></Late></Interconnection></ESB>");
    const KRef<ESBProfiles> profiles = new ESBProfiles;
    const KRef<KMsgHandler> handler = new KMsgHandler;
    handler->AddProfiles(profiles.get());
    // Registration is what fills the profiles attached to a handler, so a temporary bus that never
    // runs is enough.
    ASSERT_EQ(KMsgBus().AddHandler(handler), 0);

    KStr read = profiles->m_strPort + " " + profiles->m_strLog;
    for (const auto& item : profiles->m_vecInterconnection) read += " " + item.ip + ":" + item.port;
    EXPECT_STREQ(read.c_str(), "80 a&b 1:2 4:");
}

TEST_F(EsbService, IsNotRegisteredWithoutAReadableConfiguration) {
    const LogCapture log;
    KMsgBus bus;
    std::filesystem::remove(m_config);
    EXPECT_EQ(bus.AddHandler(new ESBService), -1);
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("[ERR] 配置文件[")));
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("/ESB.xml]，错误[1]")));
    EXPECT_THAT(log.Text(), HasSubstr("[ESBService:"));
    EXPECT_THAT(log.Text(), HasSubstr("InitHandler failed, className[ESBService]"));

    // The file now exists, but its root element is never closed.
    WriteFile(m_config, "<ESB>");
    EXPECT_EQ(bus.AddHandler(new ESBService), -1);
}

TEST_F(EsbService, ABadPortFailsTheStart) {
    const Peer taken = Peer::Listen("0.0.0.0");
    // 65536 + m_port catches a port cut to 16 bits: with m_port 40000, 105536 would become 40000,
    // which is free, and the start would succeed. The last entry is a valid number that another
    // socket already listens on.
    for (const std::string& port : std::vector<std::string>{
             "", "0", "-1", "x80", std::to_string(65536 + m_port), std::to_string(taken.Port())}) {
        const LogCapture log;
        Configure(port);
        KMsgBus bus;
        // The port is not judged at registration. The failure comes when the kernel starts.
        EXPECT_EQ(bus.AddHandler(new ESBService), 0);
        EXPECT_EQ(bus.InitKernel(), -1) << port;
        EXPECT_THAT(log.Text(), HasSubstr("ESB StartTcpServer failed, port[" + port + "]"));
    }
}

TEST_F(EsbService, ServesAPeerAndForgetsItWhenItLeaves) {
    const LogCapture log;
    BoundBus bus;
    const KRef<ESBService> service = Equip(bus);
    ASSERT_TRUE(bus.Run());
    // Taken before any peer connects, as the count to which the service must return.
    const int holders = service->GetRefCount();

    Peer peer = Peer::Connect(m_port);
    // Has none of the headers that the parser requires, but can be read as HTTP, so it comes back
    // whole, including its two bytes of body.
    const std::string malformed = "POST x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
    const std::string echoed = malformed + RequestText("EsbParser");
    // Three messages go out in one piece and must be told apart by their lengths. Nothing comes
    // back for Unknown, so the first bytes received already belong to the malformed one.
    peer.Send(RequestText("Unknown") + echoed);
    EXPECT_EQ(peer.Receive(echoed.size()), echoed);
    EXPECT_TRUE(IsServed(peer));

    const std::string address = "127.0.0.1:" + std::to_string(peer.Port()) + ":";
    peer.Close();
    const auto notes = m_notes.Await(2);
    ASSERT_THAT(notes,
                ElementsAre(StartsWith("p:work " + address), StartsWith("p:quit " + address)));
    const std::string id = notes[0].substr(notes[0].find(' ') + 1);
    EXPECT_TRUE(log.Await(Gbk("[INFO] [Client] 删除 TraderId[" + id + "]")));
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("[INFO] [Client] 新增 ip[127.0.0.1]")));
    // The trader and its timer each hold the service.
    EXPECT_TRUE(Eventually([&] { return service->GetRefCount() == holders; }));
}

TEST_F(EsbService, SendsNothingBackForAMessageThatCannotBeRead) {
    const LogCapture log;
    BoundBus bus;
    Equip(bus);
    ASSERT_TRUE(bus.Run());
    const Peer peer = Peer::Connect(m_port);
    // A header line without a colon fails the HTTP parse itself, before there is a message to send
    // back. The 599 text goes to the log, and the peer just sees the connection close.
    peer.Send("POST x HTTP/1.1\r\nno colon\r\n\r\n");
    EXPECT_EQ(peer.ReceiveUntilClosed(), "");
    EXPECT_TRUE(log.Await(Gbk("[Client] 解析失败 TraderId[127.0.0.1:")));
    EXPECT_THAT(log.Text(), HasSubstr("header[HTTP/1.1 599 Msg Parse Error\r\nVia: libkmr\r\n"));
}

TEST_F(EsbService, SendsBackARefusedMessageUnlessAHandlerKeepsIt) {
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps ? "kept" : "let go");
        const LogCapture log;
        BoundBus bus;
        Equip(bus);
        KRef<KHttp> kept;
        std::atomic<int> arrived{0};
        // The first message is refused and later ones are answered, so the same connection shows
        // that a refusal does not end it.
        m_probe->onWork = [&](KMsg* msg) {
            if (arrived++ > 0) return Answer(msg);
            if (keeps) kept = msg->m_reqHttp;
            msg->SetResult(KMSG_RESULT_BAD_FORMAT);
        };
        ASSERT_TRUE(bus.Run());
        const Peer peer = Peer::Connect(m_port);
        const std::string refused = RequestText("Work");
        peer.Send(refused);
        if (!keeps) {
            EXPECT_EQ(peer.Receive(refused.size()), refused);
        }
        // If a kept message were sent back all the same, its "POST Work" would arrive before the
        // reply and fail this check.
        EXPECT_TRUE(IsServed(peer));
        EXPECT_TRUE(log.Await(Gbk("[Client] 解析失败 TraderId[127.0.0.1:")));
        EXPECT_EQ(log.Text().find("header[POST Work") != std::string::npos, !keeps);
        // The handler's message is still the one that it kept.
        EXPECT_STREQ(keeps ? kept->GetHeader("Cmd") : "Work", "Work");
    }
}

TEST_F(EsbService, ClosesAPeerOneLimitAfterItsLastMessage) {
    const LogCapture log;
    BoundBus bus;
    Equip(bus)->SetTimeout(2);
    ASSERT_TRUE(bus.Run());
    const Peer peer = Peer::Connect(m_port);
    // Separates the two possible starts of the limit. Counted from the connection, the peer would
    // be closed about 1900 ms after the message; counted from the message, after 2000 ms. The
    // bound of 1980 ms lies between them.
    std::this_thread::sleep_for(100ms);

    const Stopwatch silence;
    EXPECT_TRUE(IsServed(peer));
    EXPECT_EQ(peer.ReceiveUntilClosed(), "");
    EXPECT_GE(silence.Elapsed(), 1980ms);
    EXPECT_THAT(log.Text(), HasSubstr(Gbk("[ERR] [Client] 超时 TraderId[127.0.0.1:")));
    EXPECT_THAT(m_notes.Await(2).back(), StartsWith("p:quit"));
}

TEST_F(EsbService, KeepsAPeerThatReadsALongReplySlowly) {
    BoundBus bus;
    // Between the request and the first change in what is queued lie the making of the reply and
    // the peer's reading of what the kernel took at once: about half a second under a sanitizer.
    Equip(bus)->SetTimeout(2);
    const std::string body = Pattern(16 << 20);
    m_probe->onWork = [&](KMsg* msg) {
        KRef<KHttp> response;
        ESBProtoHelper::CreateResponseHttp(response, msg->m_reqHttp.get(), 0, "OK");
        response->SetBody(body.data(), static_cast<int>(body.size()));
        EXPECT_EQ(KMsg::Send(msg->m_strTraderId.c_str(), response.get()), 0);
    };
    ASSERT_TRUE(bus.Run());
    constexpr std::size_t kPiece = 64 << 10;
    // This peer asks for the same long reply but never reads, so it must be dropped while the slow
    // reader is kept.
    const Peer stalled = Peer::Connect(m_port, kLoopback, kPiece);
    stalled.Send(RequestText("Work"));
    const Peer peer = Peer::Connect(m_port, kLoopback, kPiece);
    peer.Send(RequestText("Work"));
    EXPECT_THAT(peer.ReceiveThrough(kEndOfHeader), HasSubstr("Content-Length: 16777216\r\n"));

    // About 4 MiB a second, so that the reply takes several idle limits to leave.
    std::string received;
    // The "-" just lets the loop start; an empty piece means that nothing more came and ends it.
    // At 64 KiB a turn the body takes at least 256 turns, and their pauses alone add up to 3.84 s,
    // well past the limit of 2 s.
    for (std::string piece = "-"; !piece.empty() && received.size() < body.size();) {
        piece = peer.Receive(std::min(kPiece, body.size() - received.size()));
        received += piece;
        std::this_thread::sleep_for(15ms);
    }
    EXPECT_EQ(received.size(), body.size());
    // EXPECT_TRUE keeps a mismatch from printing 16 MiB of text twice.
    EXPECT_TRUE(received == body);
    // A peer that reads nothing is idle all the same.
    const std::string quit = "p:quit 127.0.0.1:" + std::to_string(stalled.Port()) + ":";
    EXPECT_TRUE(Eventually([&] {
        const auto notes = m_notes.Entries();
        return std::any_of(notes.begin(), notes.end(),
                           [&](const std::string& note) { return note.rfind(quit, 0) == 0; });
    }));
}

/// The body of the peer's message of CSeq `seq`. Their lengths differ, and each fits in the
/// storage of an earlier one.
/// Mostly short, but two pass the sizes at which a connection reserves room for a body at once and
/// keeps it for its next message.
std::size_t BodySize(int seq) {
    static constexpr std::size_t kPassingBounds[] = {100 << 10, (1 << 20) + 1};
    // Message 4 gets 4 / 5 = 0, the 100 KiB entry, and message 9 gets 9 / 5 = 1, the one just over
    // 1 MiB. The others cycle from 100 to 700 bytes: 6 gives 700 and 7 gives 100 again.
    return seq == 4 || seq == 9 ? kPassingBounds[seq / 5] : 100 * (seq % 7 + 1);
}

std::string BodyOf(int seq) {
    // BodyOf(3) is "3:" followed by 400 times 'd'. Number and letter both tell whose bytes these
    // are, so a body overwritten by a later message is noticed.
    return std::to_string(seq) + ":" + std::string(BodySize(seq), char('a' + seq % 26));
}

/// The peer's request, or its response, of CSeq `seq`.
std::string PeerMessage(bool request, int seq) {
    const std::string body = BodyOf(seq);
    return std::string(request ? "POST Work HTTP/1.1\r\nAction: Request"
                               : "HTTP/1.1 200 OK\r\nAction: Response") +
           "\r\nCmd: Work\r\nCSeq: " + std::to_string(seq) +
           "\r\nDispatch: d\r\nFrom: f\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

/// The number in the header line of that name.
int HeaderNumber(const std::string& header, const std::string& name) {
    // The leading line break makes the name match only at the start of a line. The 4 skips that
    // break and the ": ". A missing header gives -1.
    const std::size_t at = header.find("\r\n" + name + ": ");
    return at == std::string::npos ? -1 : std::stoi(header.substr(at + name.size() + 4));
}

/// What a handler keeps of the messages that reach it, from any thread.
class Kept {
public:
    void Keep(std::initializer_list<KRef<KHttp>> http) {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_http.insert(m_http.end(), http);
    }
    /// To be answered by the test, after the handler has returned.
    void Later(const KStr& traderId, KRef<KHttp> http) {
        const std::lock_guard<std::mutex> guard(m_lock);
        // The reference is copied here before the next line moves it away. It goes into both
        // lists, so the message stays held, and its body is checked again, after the test has
        // answered it.
        m_later.emplace_back(traderId.c_str(), http);
        m_http.push_back(std::move(http));
    }
    std::vector<std::pair<std::string, KRef<KHttp>>> TakeLater() {
        // Empties the list under the lock, so that the caller can send its answers without holding
        // it.
        const std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_later, {});
    }
    std::vector<KRef<KHttp>> All() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_http;
    }

private:
    std::mutex m_lock;
    std::vector<KRef<KHttp>> m_http;
    std::vector<std::pair<std::string, KRef<KHttp>>> m_later;
};

/// The member that carries what the peer has sent.
KRef<KHttp>& Carried(KMsg& msg) {
    // Returns a reference to the member itself, so a handler can move the message out or put
    // another in its place. Without a request it gives the response member, even if that is null.
    return msg.m_reqHttp ? msg.m_reqHttp : msg.m_rspHttp;
}

/// Sends the peer a reply with the CSeq and the body of `http`.
KRef<KHttp> AnswerWith(const char* traderId, KHttp& http) {
    // The caller gets the same object that was sent, so it can keep it or send it again while the
    // library may still be writing it.
    KRef<KHttp> reply;
    ESBProtoHelper::CreateResponseHttp(reply, &http, 0, "OK");
    reply->AppendBody(http.GetBody(), http.GetBodyLen());
    KMsg::Send(traderId, reply.get());
    return reply;
}

KRef<KHttp> Echo(KMsg& msg) {
    return AnswerWith(msg.m_strTraderId.c_str(), *Carried(msg));
}

TEST_F(EsbService, AHandlerMayDoWithItsMessageWhatItLikes) {
    using Handling = void (*)(KMsg&, Kept&);
    // `replies` is how many replies the peer must receive for each message that it sends.
    const struct {
        const char* what;
        int replies;
        Handling handle;
    } handlings[] = {
        {"keeps its message and its reply", 1,
         [](KMsg& msg, Kept& kept) {
             kept.Keep({Carried(msg), Echo(msg)});
         }},
        {"moves its message out, to be answered later", 1,
         [](KMsg& msg, Kept& kept) { kept.Later(msg.m_strTraderId, std::move(Carried(msg))); }},
        {"clears both members", 1,
         [](KMsg& msg, Kept& /*kept*/) {
             // The reply has to be made first, because it takes its CSeq and body from the member
             // cleared next. The same order holds for the two handlers below.
             Echo(msg);
             msg.m_reqHttp = msg.m_rspHttp = nullptr;
         }},
        {"resets its message", 1,
         [](KMsg& msg, Kept& /*kept*/) {
             Echo(msg);
             msg.Reset();
             // The trader reads the parser's verdict from the message, and would send back one
             // that it takes for refused.
             msg.SetResult(KMSG_RESULT_OK);
         }},
        {"puts a message of its own in place", 1,
         [](KMsg& msg, Kept& /*kept*/) {
             Echo(msg);
             // The Counted type marks this object as the host's. If the library recycled it for a
             // later message, the check at the start of onWork would find it.
             Carried(msg) = new Counted<KHttp>;
         }},
        {"forwards its message to its queue", 1,
         [](KMsg& msg, Kept& kept) {
             // The handler sees each message twice: the first pass renames it and pushes it on,
             // and the second, under the name Plain, replies.
             if (std::string_view(msg.GetMsgName()) == "Plain") return kept.Keep({Echo(msg)});
             msg.SetMsgName("Plain");
             msg.Request(false);
         }},
        {"answers twice", 2,
         [](KMsg& msg, Kept& kept) {
             const KRef<KHttp> reply = Echo(msg);
             KMsg::Send(msg.m_strTraderId.c_str(), reply.get());
             kept.Keep({reply});
         }},
    };
    constexpr int kMessages = 20;
    for (const auto& [what, replies, handle] : handlings) {
        for (const bool request : {true, false}) {
            // A message pushed on goes to a worker of the handler or, without one, to the bus
            // driver.
            for (const int workers : {0, 2}) {
                SCOPED_TRACE(std::string(what) + (request ? ", request" : ", response") + ", " +
                             std::to_string(workers) + " workers");
                BoundBus bus;
                Equip(bus, workers);
                Kept kept;
                std::atomic<int> arrived{0};
                // C++17 does not let a lambda capture a structured binding by reference through
                // [&], so `handle` is copied in by name.
                m_probe->onWork = [&, handle = handle](KMsg* msg) {
                    EXPECT_FALSE(dynamic_cast<Counted<KHttp>*>(Carried(*msg).get()))
                        << "a host's object came back as a message of the peer";
                    // The count goes up only after the handling. Once 20 have arrived, each
                    // message that was moved out is already in `kept` for TakeLater to find.
                    handle(*msg, kept);
                    ++arrived;
                };
                ASSERT_TRUE(bus.Run());
                const Peer peer = Peer::Connect(m_port);
                for (int seq = 0; seq < kMessages; ++seq) peer.Send(PeerMessage(request, seq));
                ASSERT_TRUE(Eventually([&] { return arrived >= kMessages; }));
                for (const auto& [traderId, http] : kept.TakeLater()) {
                    AnswerWith(traderId.c_str(), *http);
                }

                // Two workers may answer out of order, so replies are counted by CSeq instead of
                // being compared with the order of sending.
                std::multiset<int> answered;
                for (int i = 0; i < kMessages * replies; ++i) {
                    const std::string header = peer.ReceiveThrough(kEndOfHeader);
                    const int seq = HeaderNumber(header, "CSeq");
                    // Reads exactly the announced length, so that the next header starts at the
                    // right byte. A mismatch ends the test, since the rest of the stream would be
                    // misread.
                    ASSERT_EQ(peer.Receive(HeaderNumber(header, "Content-Length")), BodyOf(seq));
                    answered.insert(seq);
                }
                for (int seq = 0; seq < kMessages; ++seq) {
                    EXPECT_EQ(answered.count(seq), static_cast<std::size_t>(replies));
                }
                // The bus is shut down first, so the kept messages are compared after all the
                // traffic that could have reused their storage.
                bus.AntinitKernel();
                // A reference keeps what it holds as it was, whatever came after it.
                for (const KRef<KHttp>& http : kept.All()) {
                    EXPECT_EQ(http->GetBody(), BodyOf(std::atoi(http->GetHeader("CSeq"))));
                }
            }
        }
    }
}

/// A host's service that checks its peers in a way of its own.
class CheckingService final : public ESBService {
public:
    // Atomic because library threads raise it while the test polls it.
    std::atomic<int> checks{0};

private:
    // Does not call the check of ESBService, so nothing here closes a silent peer.
    void OnTimer(unsigned /*timerId*/) override { ++checks; }
};

TEST_F(EsbService, AServiceThatChecksItsPeersItselfHearsOfEachCheckUntilThePeerLeaves) {
    constexpr int kPeers = 50;
    for (const int workers : {0, 1}) {
        SCOPED_TRACE(workers);
        Configure(std::to_string(m_port));
        BoundBus bus;
        const KRef<CheckingService> service = new CheckingService;
        service->SetThreadNum(workers);
        ASSERT_EQ(bus.AddHandler(service), 0);
        ASSERT_TRUE(bus.Run());
        const int holders = service->GetRefCount();
        {
            std::vector<Peer> peers(kPeers);
            for (Peer& peer : peers) peer = Peer::Connect(m_port);
            // Each open peer accounts for one reference, so the count must settle at exactly 50
            // above the start.
            EXPECT_TRUE(Eventually([&] { return service->GetRefCount() == holders + kPeers; }));
            // More than 50 checks for 50 peers means that at least one was checked twice, so the
            // timer repeats.
            EXPECT_TRUE(Eventually([&] { return service->checks > kPeers; }));
        }
        // Each peer holds the service until its check timer has ended.
        EXPECT_TRUE(Eventually([&] { return service->GetRefCount() == holders; }));
    }
}

TEST_F(EsbService, ClosesAPeerWhoseTimerIsDueAtOnce) {
    // Each check of a peer is a timer of 0 ms, which keeps expiring while the peer is open.
    for (const int workers : {0, 1}) {
        BoundBus bus;
        const KRef<ESBService> service = Equip(bus);
        service->SetTimeout(0);
        service->SetThreadNum(workers);
        ASSERT_TRUE(bus.Run());
        // The peer sends nothing and must still be closed. Many short connections give the
        // repeating timer and the closing a chance to meet at different moments.
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(Peer::Connect(m_port).ReceiveUntilClosed(), "") << i << " with " << workers;
        }
    }
}

TEST_F(EsbService, ItsBusCanBeDestroyedInAnyState) {
    // Each ending runs just before the bus is destroyed, the first one leaving it running. The
    // member functions are called on the bus passed in.
    const std::function<void(KMsgBus&)> endings[] = {
        [](KMsgBus&) {},
        &KMsgBus::Stop,
        &KMsgBus::SignalStop,
        &KMsgBus::AntinitKernel,
    };
    for (const auto& end : endings) {
        // Service and peer are declared outside the block so that they outlive the bus and can be
        // examined after it is gone.
        KRef<ESBService> service;
        Peer peer;
        {
            BoundBus bus(2);
            service = Equip(bus, 4);
            ASSERT_TRUE(bus.Run());
            peer = Peer::Connect(m_port);
            EXPECT_TRUE(IsServed(peer));
            // Not awaited, so this message may be at any stage when the bus ends. That is why the
            // check below wants the connection closed but does not look at what was received.
            peer.Send(RequestText("Work"));
            end(bus);
        }
        EXPECT_TRUE(peer.ReceiveUntilClosed());
        // The one reference left is the test's own; a higher count would mean that a trader, a
        // timer or the bus still holds the service.
        EXPECT_EQ(service->GetRefCount(), 1);
    }
}

TEST_F(EsbService, ShutsDownPromptlyWithManyWorkersAndPeers) {
    BoundBus bus;
    // A limit of 600 s keeps idle closing out of the measurement: all 200 peers are still open
    // when the shutdown starts.
    Equip(bus, 32)->SetTimeout(600);
    ASSERT_TRUE(bus.Run());
    // Both ends are in this process, which may have no more than 1024 descriptors.
    std::vector<Peer> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(Peer::Connect(m_port));
        ASSERT_TRUE(IsServed(peers.back()));
    }
    const Stopwatch shutDown;
    EXPECT_EQ(bus.AntinitKernel(), 0);
    EXPECT_LT(shutDown.Elapsed(), 10s) << "a worker that is not woken sleeps for 20 s";
}

}  // namespace
}  // namespace kmr::test
