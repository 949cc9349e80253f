/*
 * Counts allocations to hold KHttp and KHttpSession to reusing their memory. Each test hands a
 * step to a helper that runs it twice to warm up and counts only the third run, so buffers must
 * survive from one run to the next. The messages are parsed, filled, copied or fed through a
 * session that has no socket. A step should not allocate by itself, or its own allocations would
 * be counted too.
 */
#include <gmock/gmock.h>

#include <string>

#include <kmr/KHttp.h>
#include <kmr/KHttpSession.h>

#include "support/AllocationCount.h"

namespace kmr::test {
namespace {

// Long enough that no text of it fits inside a std::string.
const std::string kUrl = "/an/address/of/the/usual/length?with=a&query=too";
// Its size must match the Content-Length that kRequest announces.
const std::string kBody(128, 'x');
const std::string kRequest = "POST " + kUrl +
                             " HTTP/1.1\r\n"
                             "Host: a.host.of.the.usual.length:8800\r\n"
                             "User-Agent: an agent of the usual length/1.0\r\n"
                             "Accept: */*\r\n"
                             "Cmd: Echo\r\nCSeq: 1\r\nAction: Request\r\nFrom: a\r\nTo: b\r\n"
                             "Dispatch: d\r\nX-Trace: a value of the usual length, repeated\r\n"
                             "Content-Length: 128\r\n\r\n";

/// Allocations of `step` once it has run twice on the same messages.
template <class Step>
std::size_t AllocationsOfAgain(Step step) {
    step();
    step();
    const std::size_t before = AllocationCount();
    step();
    return AllocationCount() - before;
}

TEST(HttpAllocation, AMessageReadAgainAfterResetTakesNoMemory) {
    KHttp msg;
    char text[1024];
    // Whole, as a session mostly gets it, and cut, which the message must gather.
    for (const std::size_t cut : {kRequest.size(), kRequest.size() / 3}) {
        SCOPED_TRACE(cut);
        const auto receive = [&] {
            msg.SetFlag(0);
            ASSERT_EQ(msg.ParseHeader(kRequest.data(), static_cast<int>(cut)),
                      cut < kRequest.size() ? 0 : static_cast<int>(kRequest.size()));
            // The rest is read up to its terminating null, which -1 asks for. The first call has
            // returned 0 because the header was not yet complete.
            if (cut < kRequest.size()) msg.ParseHeader(&kRequest[cut], -1);
            msg.AppendBody(kBody.data(), static_cast<int>(kBody.size()));
            ASSERT_STREQ(msg.GetHeader("cseq"), "1");
            ASSERT_GT(msg.OutputHeader(text, sizeof text), 0);
            msg.Reset();
        };
        EXPECT_EQ(AllocationsOfAgain(receive), 0U);
    }
}

TEST(HttpAllocation, AResetKeepsTheRoomOfAUsualBodyAndGivesBackThatOfALargeOne) {
    const std::string large(64 << 10, 'y');
    for (const std::string* body : {&kBody, &large}) {
        SCOPED_TRACE(body->size());
        KHttp msg;
        const std::size_t again = AllocationsOfAgain([&] {
            msg.SetBody(body->data(), static_cast<int>(body->size()));
            msg.Reset();
        });
        // Reset() frees the 64 KiB, so each run must allocate them once more, while the 128 bytes
        // stay with the message.
        EXPECT_EQ(again, body == &kBody ? 0U : 1U);
    }
}

TEST(HttpAllocation, AMessageAssignedOverAnotherReusesItsMemory) {
    KHttp received;
    received.ParseHeader(kRequest.data(), -1);
    received.SetBody(kBody.data(), static_cast<int>(kBody.size()));
    KHttp kept;
    // By the third assignment, the memory that `kept` took in the first two is large enough.
    EXPECT_EQ(AllocationsOfAgain([&] { kept = received; }), 0U);
    EXPECT_STREQ(kept.OutputHeader().c_str(), received.OutputHeader().c_str());
}

/// Takes what its session reads, as a host's handler does.
class Taker : public KHttpHandler {
public:
    int OnConnect(const KRef<KHttpSession>& /*session*/, const char* /*ip*/,
                  int /*port*/) override {
        return 0;
    }
    int OnHttp(const KRef<KHttpSession>& /*session*/, const KHttp& msg) override {
        bodies += msg.GetBodyLen();
        return 0;
    }
    int OnClose(const KRef<KHttpSession>& /*session*/) override { return 0; }

    long long bodies = 0;
};

TEST(HttpAllocation, LargeMessagesOfAKeptConnectionTakeNoMemoryAfterTheFirst) {
    const KRef<Taker> taker = new Taker;
    const KRef<KHttpSession> session = new KHttpSession;
    session->SetHandler(taker);
    for (const std::size_t size : {std::size_t{4} << 10, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const std::string message = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(size) +
                                    "\r\n\r\n" + std::string(size, 'b');
        // In the pieces in which a connection hands over what it receives.
        constexpr std::size_t kPiece = 16 << 10;
        const auto receive = [&] {
            // A message of 1 MiB has a header of 44 bytes, so 1,048,620 bytes arrive in 65 pieces,
            // the last one 44 bytes long.
            for (std::size_t at = 0; at < message.size(); at += kPiece) {
                // A view, as a std::string cut out here would allocate and be counted.
                const std::string_view piece = std::string_view(message).substr(at, kPiece);
                static_cast<KSocketHandler&>(*session).OnData(
                    0, piece.data(), static_cast<int>(piece.size()), nullptr, 0);
            }
        };
        const long long before = taker->bodies;
        EXPECT_EQ(AllocationsOfAgain(receive), 0U);
        // The step runs three times, two of them before the count, so bodies of 4 KiB add up to
        // 12,288 bytes.
        EXPECT_EQ(taker->bodies - before, 3 * static_cast<long long>(size));
    }
}

}  // namespace
}  // namespace kmr::test
