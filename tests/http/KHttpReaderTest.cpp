#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/KHttpAccess.h"
#include "http/KHttpReader.h"
#include "support/Peer.h"

namespace kmr::test {
namespace {

using Stop = KHttpReader::Stop;

constexpr std::size_t kPiece = 16 << 10;  // what the engine hands over at a time
constexpr std::size_t kReservedAtOnce = 64 << 10;
constexpr std::size_t kKeptRoom = 1 << 20;
constexpr std::size_t kKeptRoomInAll = 128 << 20;

/// Gives `reader` a header that announces `announced` bytes and then `sent` of them, as a peer's
/// connection does. Returns where the reader stopped last.
Stop Feed(KHttpReader& reader, std::size_t announced, std::size_t sent) {
    const std::string header =
        "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
    std::string_view bytes = header;
    Stop stop = reader.Read(bytes);
    const std::string piece(kPiece, 'b');
    for (std::size_t done = 0; done < sent; done += kPiece) {
        std::string_view part(piece.data(), std::min(kPiece, sent - done));
        stop = reader.Read(part);
    }
    return stop;
}

std::size_t Room(const KHttpReader& reader) {
    return KHttpAccess::BodyRoom(reader.Message());
}

TEST(HttpReader, ReservesForABodyLittleMoreThanItsPeerHasSent) {
    const struct {
        std::size_t announced;
        std::size_t sent;
    } cases[] = {
        {kMaxBodySize, 0},
        {kMaxBodySize, 100},
        {kMaxBodySize, 1 << 20},
        {1 << 20, 1 << 20},
        {100 << 10, 100 << 10},
        {1000, 1000},
        {kReservedAtOnce + 1, kReservedAtOnce + 1},
    };
    for (const auto& [announced, sent] : cases) {
        SCOPED_TRACE(std::to_string(sent) + " of " + std::to_string(announced));
        KHttpReader reader;
        EXPECT_EQ(Feed(reader, announced, sent),
                  sent == announced ? Stop::kMessage : Stop::kNeedMore);
        EXPECT_EQ(reader.Message().GetBodyLen(), static_cast<int>(sent));
        EXPECT_LE(Room(reader), std::max(kReservedAtOnce, 2 * sent));
    }
}

TEST(HttpReader, OffersRoomForALargeBodyOnlyWithinItAndWithinWhatItsPeerHasSent) {
    // Each receive in place takes part of the room; every third piece comes from elsewhere. The
    // smaller bodies come after larger ones, whose room the reader keeps.
    KHttpReader reader;
    for (const std::size_t announced : {kKeptRoom + 1, kKeptRoom, kPiece * 6, kPiece, kPiece - 1}) {
        SCOPED_TRACE(announced);
        const std::string body = Pattern(announced);
        const std::string header =
            "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
        const std::size_t kept = Room(reader);
        std::string_view bytes = header;
        ASSERT_EQ(reader.Read(bytes), Stop::kNeedMore);
        std::size_t sent = 0;
        Stop stop = Stop::kNeedMore;
        for (int turn = 0; stop == Stop::kNeedMore; ++turn) {
            const std::optional<KHttpReader::Room> room = reader.RoomAhead();
            const std::size_t left = announced - sent;
            ASSERT_EQ(room.has_value(), left >= kPiece) << sent;
            const std::size_t count = room && turn % 3 != 2
                                          ? static_cast<std::size_t>(room->len) / 2 + 1
                                          : std::min(left, kPiece);
            if (room) {
                EXPECT_LE(static_cast<std::size_t>(room->len), left);
                EXPECT_LE(Room(reader), std::max({kept, kReservedAtOnce, 2 * sent}));
            }
            const std::string elsewhere = body.substr(sent, count);
            std::string_view piece = elsewhere;
            if (room && turn % 3 != 2) {
                std::memcpy(room->at, elsewhere.data(), count);
                piece = std::string_view(room->at, count);
            }
            stop = reader.Read(piece);
            sent += count;
        }
        EXPECT_EQ(sent, announced);
        const KHttp& message = reader.Message();
        EXPECT_TRUE(std::string_view(message.GetBody(), message.GetBodyLen()) == body);
        reader.DropMessage();
    }
}

TEST(HttpReader, KeepsTheStorageOfABodyUpTo1MiBForTheNextMessage) {
    KHttpReader reader;
    ASSERT_EQ(Feed(reader, kKeptRoom, kKeptRoom), Stop::kMessage);
    reader.DropMessage();
    EXPECT_EQ(reader.Message().GetBodyLen(), 0);
    EXPECT_GE(Room(reader), kKeptRoom);

    // A larger one is given back, and so is what goes with a message that is taken.
    ASSERT_EQ(Feed(reader, kKeptRoom + 1, kKeptRoom + 1), Stop::kMessage);
    reader.DropMessage();
    EXPECT_LE(Room(reader), 1024U);
    ASSERT_EQ(Feed(reader, kKeptRoom, kKeptRoom), Stop::kMessage);
    const KRef<KHttp> taken = reader.TakeMessage();
    EXPECT_EQ(taken->GetBodyLen(), static_cast<int>(kKeptRoom));
    EXPECT_LT(Room(reader), kReservedAtOnce);

    // A message that a handler holds stays as it is.
    ASSERT_EQ(Feed(reader, kKeptRoom, kKeptRoom), Stop::kMessage);
    const KRef<KHttp> kept = const_cast<KHttp*>(&reader.Message());
    reader.DropMessage();
    EXPECT_EQ(kept->GetBodyLen(), static_cast<int>(kKeptRoom));
    EXPECT_LT(Room(reader), kReservedAtOnce);
}

TEST(HttpReader, AllConnectionsTogetherKeepAtMost128MiB) {
    // Readers that other tests of the process left behind may keep some of it already.
    std::vector<std::unique_ptr<KHttpReader>> keeping;
    std::unique_ptr<KHttpReader> refused;
    while (!refused && keeping.size() <= kKeptRoomInAll / kKeptRoom) {
        auto reader = std::make_unique<KHttpReader>();
        ASSERT_EQ(Feed(*reader, kKeptRoom, kKeptRoom), Stop::kMessage);
        reader->DropMessage();
        if (Room(*reader) >= kKeptRoom) {
            keeping.push_back(std::move(reader));
        } else {
            refused = std::move(reader);
        }
    }
    ASSERT_TRUE(refused) << keeping.size() << " readers keep 1 MiB each";
    EXPECT_GT(keeping.size(), kKeptRoomInAll / kKeptRoom / 2);

    // What a reader kept is free for another once it is gone.
    keeping.pop_back();
    ASSERT_EQ(Feed(*refused, kKeptRoom, kKeptRoom), Stop::kMessage);
    refused->DropMessage();
    EXPECT_GE(Room(*refused), kKeptRoom);
}

}  // namespace
}  // namespace kmr::test
