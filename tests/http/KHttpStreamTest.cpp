/*
 * Feeds byte streams to a real KHttpSession through its KSocketHandler interface and compares what
 * a recorder behind it received with the expected list. Delivered() builds a fresh session and
 * recorder for each run, so no state passes from one cut to the next. The expected list stays the
 * same for every piece size, since where the bytes are cut must not change the outcome.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "http/HttpRecorder.h"

namespace kmr::test {
namespace {

using namespace std::string_literals;
using Messages = std::vector<std::string>;

constexpr std::size_t kMaxHeader = 64 << 10;

/// What a session delivers when `stream` arrives in pieces of `pieceSize` bytes.
Messages Delivered(std::string_view stream, std::size_t pieceSize) {
    const KRef<HttpRecorder> recorder = new HttpRecorder;
    const KRef<KHttpSession> session = new KHttpSession;
    session->SetHandler(recorder);
    // `pieceSize` must be above zero or the loop never ends. It goes on after a parse error, so
    // anything delivered after one would show in the result.
    for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
        // A buffer of its own, so that a sanitizer sees any read beyond the piece.
        const std::string_view part = stream.substr(at, pieceSize);
        const std::vector<char> piece(part.begin(), part.end());
        static_cast<KSocketHandler&>(*session).OnData(0, piece.data(),
                                                      static_cast<int>(piece.size()), nullptr, 0);
    }
    return recorder->events.Entries();
}

std::string Announcing(const std::string& length) {
    return "POST / V\r\nContent-Length: " + length + "\r\n\r\n";
}

// The fixed text takes 16 bytes: 9 for the first line, 3 for "A: " and 4 for the line ends. A
// `size` below 16 would wrap around in the subtraction.
std::string HeaderOfSize(std::size_t size) {
    return "GET / V\r\nA: " + std::string(size - 16, 'a') + "\r\n\r\n";
}

TEST(HttpStream, DeliversTheSameMessagesHoweverItIsCut) {
    const std::string get = "GET / V\r\nA: 1\r\n\r\n";
    // The body is exactly six bytes and holds NULs and a blank line, so it comes out whole only if
    // it is taken by length.
    const std::string post = Announcing("006") + "\0\r\n\r\n\0"s;
    const std::string negative = Announcing("-99999999999");
    // A message whose body is incomplete yields nothing yet: four of ten bytes leave only the
    // earlier `get`. 4294967296 is 2^32, which would pass as zero if cut to 32 bits.
    const struct {
        std::string stream;
        Messages expected;
    } cases[] = {
        {get + post + post + get, {get, post, post, get}},
        {negative + get, {kParseError}},
        {Announcing("3abc") + "abc" + get, {kParseError}},
        {get + Announcing("10") + "four", {get}},
        {Announcing(std::to_string(kMaxBody)) + get, {}},
        {Announcing(std::to_string(kMaxBody + 1)) + get, {kParseError}},
        {Announcing("4294967296") + get, {kParseError}},
        {get + "\r\n" + get + get, {get, kParseError}},
        {post + "GET / V\r\nA: 1\nB: 2\r\n\r\n" + get, {post, kParseError}},
        {get + "GET /\0 V\r\n\r\n"s + get, {get, kParseError}},
        {get + "\0"s, {get, kParseError}},
    };
    for (const auto& [stream, expected] : cases) {
        for (std::size_t pieceSize = 1; pieceSize <= stream.size(); ++pieceSize) {
            ASSERT_EQ(Delivered(stream, pieceSize), expected) << pieceSize << " of " << stream;
        }
    }
}

TEST(HttpStream, LimitsEachHeaderTo64KiBHoweverItIsCut) {
    const std::string largest = HeaderOfSize(kMaxHeader);
    // Two headers of the full size in a row show that the count starts anew with each header.
    const std::string stream = largest + largest + HeaderOfSize(kMaxHeader + 1) + largest;
    for (const std::size_t pieceSize :
         {std::size_t{1}, kMaxHeader - 1, kMaxHeader, stream.size()}) {
        EXPECT_TRUE(Delivered(stream, pieceSize) == (Messages{largest, largest, kParseError}))
            << pieceSize;
    }
    // No line end ever comes, so the size alone must raise the error. The limit of 65536 is passed
    // in the 66th of 132 pieces, and the later ones must add no second error.
    EXPECT_EQ(Delivered(std::string(2 * kMaxHeader, 'a'), 1000), Messages{kParseError});
}

}  // namespace
}  // namespace kmr::test
