#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>

#include <kmr/KHttp.h>

#include "base/Text.h"
#include "platform/Random.h"

namespace kmr {
namespace {

/// Up to this many fields, comparing the hash of each is faster than a table.
constexpr std::size_t kScannedFields = 16;
constexpr std::size_t kFirstFields = 16;
constexpr std::size_t kFirstSlots = 16;
/// The table is rebuilt once it is half full, and then at most a quarter full.
constexpr std::size_t kSlotsPerField = 4;
constexpr std::size_t kFirstBlockSize = 512;
constexpr std::size_t kLargestGrownBlock = 16 << 10;
/// Headers with up to this many fields are put in order without allocating.
constexpr std::size_t kUsualSortedFields = 32;
/// ValuesOf() reads a short header once for up to this many names shorter than kShortName.
constexpr std::size_t kSimultaneousNames = 32;
constexpr std::size_t kShortName = 32;

// What a header usually needs; the storage of a larger one is given back.
constexpr std::size_t kKeptFields = 64;
constexpr std::size_t kKeptSlots = kKeptFields * kSlotsPerField;
constexpr std::size_t kKeptBlockSize = 4 << 10;

constexpr std::uint64_t kFnvPrime = 0x100000001b3;
constexpr std::uint64_t kMixer = 0xff51afd7ed558ccd;

/// A secret start for the hashes, as a peer that could predict them could send a header whose
/// names all share one slot.
std::uint64_t HashSeed() {
    static const std::uint64_t seed = [] {
        std::uint64_t value = 0;
        if (!platform::FillRandom(reinterpret_cast<char*>(&value), sizeof value)) {
            value = std::chrono::steady_clock::now().time_since_epoch().count();
        }
        return value;
    }();
    return seed;
}

std::uint32_t HashNoCase(std::string_view name) {
    std::uint64_t hash = HashSeed();
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(ToLower(c))) * kFnvPrime;
    // The low bits, which pick the slot, would otherwise depend on the low bits of the bytes only.
    hash ^= hash >> 33;
    hash *= kMixer;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash);
}

/// Every block has this many bytes beyond its size, so that the first eight bytes of any name in it
/// can be read at once.
constexpr std::size_t kReadAhead = sizeof(std::uint64_t) - 1;

/// The first bytes of `name`, which lies in a block, in lower case, the first of them highest, so
/// that two keys compare as those bytes do; a shorter name is padded with zeros, which no name
/// holds.
std::uint64_t SortKey(std::string_view name) {
    std::uint64_t key = 0;
    std::memcpy(&key, name.data(), sizeof key);
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the lowest");
    key = __builtin_bswap64(key);
    if (name.size() < sizeof key) key &= ~(~std::uint64_t{0} >> 8 * name.size());
    // All eight bytes at once: the top bit of a byte below 0x80 says whether it lies in A to Z, as
    // no sum carries into the next byte; 0x20 makes it small.
    constexpr std::uint64_t kEach = 0x0101010101010101;
    constexpr std::uint64_t kTop = 0x80 * kEach;
    const std::uint64_t low = key & ~kTop;
    const std::uint64_t fromA = low + (0x80 - 'A') * kEach;
    const std::uint64_t pastZ = low + (0x80 - 'Z' - 1) * kEach;
    return key | (fromA & ~pastZ & ~key & kTop) >> 2;
}

/// The bit of KHttp::Fields::m_nNameLengths for a name of `length` bytes.
constexpr std::uint64_t LengthBit(std::size_t length) {
    return std::uint64_t{1} << (length % 64);
}

/// Copies `text` and a NUL to `at`, whose room `text` does not overlap.
void Place(std::string_view text, char* at) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
}

}  // namespace

/// Storage for texts, followed by its bytes.
struct KHttp::Fields::Block {
    Block* previous;
    std::size_t size;

    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
};

KHttp::Fields::Fields(const Fields& other) {
    *this = other;
}

KHttp::Fields& KHttp::Fields::operator=(const Fields& other) {
    if (this == &other) return *this;
    Clear();
    std::size_t textSize = 0;
    for (const Field& field : other.m_fields) textSize += field.nameLength + field.valueLength + 2;
    if (textSize > 0 && (!m_pBlock || m_pBlock->size < textSize)) AddBlock(textSize);
    m_fields.reserve(other.m_fields.size());
    for (const Field& field : other.m_fields) {
        const std::string_view value(field.value, field.valueLength);
        m_fields.push_back({Copy({field.name, field.nameLength}, field.nameLength),
                            field.nameLength, Copy(value, value.size()), value.size(),
                            value.size()});
    }
    m_nNameLengths = other.m_nNameLengths;
    if (m_fields.size() > kScannedFields) Rehash();
    return *this;
}

KHttp::Fields::~Fields() {
    FreeBlocksBut(nullptr);
}

const char* KHttp::Fields::Find(std::string_view name) const {
    const std::size_t number = FindField(name);
    return number < Count() ? m_fields[number].value : nullptr;
}

std::string_view KHttp::Fields::ValueOf(std::string_view name) const {
    const std::size_t number = FindField(name);
    return number < Count() ? Value(number) : std::string_view();
}

void KHttp::Fields::ValuesOf(const std::string_view* names, std::size_t count,
                             std::string_view* values) const {
    std::fill(values, values + count, std::string_view());
    // For each length of a short name, which of the names have it.
    std::array<std::uint32_t, kShortName> byLength{};
    bool scan = m_slots.empty() && count <= kSimultaneousNames;
    for (std::size_t i = 0; scan && i < count; ++i) {
        scan = names[i].size() < kShortName;
        if (scan) byLength[names[i].size()] |= std::uint32_t{1} << i;
    }
    if (!scan) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t number = FindField(names[i]);
            if (number < Count()) values[i] = Value(number);
        }
        return;
    }
    // A header holds each name once.
    for (const Field& field : m_fields) {
        if (field.nameLength >= kShortName) continue;
        for (std::uint32_t left = byLength[field.nameLength]; left != 0; left &= left - 1) {
            const int i = __builtin_ctz(left);
            if (EqualsNoCase({field.name, field.nameLength}, names[i]))
                values[i] = {field.value, field.valueLength};
        }
    }
}

void KHttp::Fields::Store(std::string_view name, std::string_view value) {
    const std::size_t number = FindField(name);
    if (number < Count()) {
        Replace(m_fields[number], value);
    } else {
        Add(name, value);
    }
}

void KHttp::Fields::Clear() {
    m_fields.clear();
    m_nNameLengths = 0;
    if (m_fields.capacity() > kKeptFields) std::vector<Field>().swap(m_fields);
    // The next header may be a short one again, which is scanned; the room of the table stays.
    m_slots.clear();
    if (m_slots.capacity() > kKeptSlots) std::vector<std::uint32_t>().swap(m_slots);
    // The newest block is the largest.
    const bool keep = m_pBlock && m_pBlock->size <= kKeptBlockSize;
    FreeBlocksBut(keep ? m_pBlock : nullptr);
    m_nBlockUsed = 0;
}

void KHttp::Fields::SortByName(std::uint32_t* order) const {
    // The first bytes of a name, as one number, order most pairs; the names decide the others.
    std::array<std::uint64_t, kUsualSortedFields> usual;
    std::vector<std::uint64_t> many(Count() > usual.size() ? Count() : 0);
    std::uint64_t* const keys = many.empty() ? usual.data() : many.data();
    for (std::size_t i = 0; i < Count(); ++i) keys[i] = SortKey(Name(i));
    std::iota(order, order + Count(), 0);
    std::sort(order, order + Count(), [this, keys](std::uint32_t a, std::uint32_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        return CompareNoCase(Name(a), Name(b)) < 0;
    });
}

/// Returns the number of the field, or Count() when there is none.
std::size_t KHttp::Fields::FindField(std::string_view name) const {
    if (m_slots.empty()) {
        // Most names asked for in a short header, as when it is parsed, have a length that no
        // field has. Few fields are found faster by their lengths than by the hash of the name.
        if ((m_nNameLengths & LengthBit(name.size())) == 0) return Count();
        const auto matches = [name](const Field& field) {
            return EqualsNoCase({field.name, field.nameLength}, name);
        };
        return std::find_if(m_fields.begin(), m_fields.end(), matches) - m_fields.begin();
    }
    const std::uint32_t hash = HashNoCase(name);
    const auto matches = [name, hash](const Field& field) {
        return field.hash == hash && EqualsNoCase({field.name, field.nameLength}, name);
    };
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = hash & mask; m_slots[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t number = m_slots[slot] - 1;
        if (matches(m_fields[number])) return number;
    }
    return Count();
}

void KHttp::Fields::Replace(Field& field, std::string_view value) {
    if (value.size() > field.valueRoom) {
        // Doubling bounds what a value that keeps growing leaves behind.
        field.valueRoom = std::max(value.size(), 2 * field.valueRoom);
        field.value = Copy(value, field.valueRoom);
    } else if (!value.empty()) {
        std::memmove(field.value, value.data(), value.size());
    }
    field.value[value.size()] = '\0';
    field.valueLength = value.size();
}

inline char* KHttp::Fields::Allocate(std::size_t size) {
    if (!m_pBlock || m_pBlock->size - m_nBlockUsed < size) {
        const std::size_t grown =
            m_pBlock ? std::min(2 * m_pBlock->size, kLargestGrownBlock) : kFirstBlockSize;
        AddBlock(std::max(size, grown));
    }
    char* bytes = m_pBlock->Bytes() + m_nBlockUsed;
    m_nBlockUsed += size;
    return bytes;
}

void KHttp::Fields::Add(std::string_view name, std::string_view value) {
    if (m_fields.capacity() == 0) m_fields.reserve(kFirstFields);
    // The name and the value share one piece of storage, each with its NUL.
    char* const nameText = Allocate(name.size() + value.size() + 2);
    char* const valueText = nameText + name.size() + 1;
    Place(name, nameText);
    Place(value, valueText);
    m_fields.push_back({nameText, name.size(), valueText, value.size(), value.size()});
    m_nNameLengths |= LengthBit(name.size());
    if (!m_slots.empty() || m_fields.size() > kScannedFields) {
        Index(static_cast<std::uint32_t>(m_fields.size() - 1));
    }
}

void KHttp::Fields::Index(std::uint32_t number) {
    if (2 * m_fields.size() > m_slots.size()) return Rehash();
    Field& field = m_fields[number];
    field.hash = HashNoCase({field.name, field.nameLength});
    Insert(number);
}

/// Builds the table, and the hashes, which fields that were only scanned lack.
void KHttp::Fields::Rehash() {
    std::size_t size = kFirstSlots;
    while (size < kSlotsPerField * m_fields.size()) size *= 2;
    m_slots.assign(size, 0);
    for (std::uint32_t number = 0; number < m_fields.size(); ++number) {
        Field& field = m_fields[number];
        field.hash = HashNoCase({field.name, field.nameLength});
        Insert(number);
    }
}

void KHttp::Fields::Insert(std::uint32_t number) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = m_fields[number].hash & mask;
    while (m_slots[slot] != 0) slot = (slot + 1) & mask;
    m_slots[slot] = number + 1;
}

/// Copies `text` into a room of `room` bytes and a NUL.
char* KHttp::Fields::Copy(std::string_view text, std::size_t room) {
    char* bytes = Allocate(room + 1);
    Place(text, bytes);
    return bytes;
}

void KHttp::Fields::AddBlock(std::size_t size) {
    void* memory = ::operator new(sizeof(Block) + size + kReadAhead);
    m_pBlock = new (memory) Block{m_pBlock, size};
    m_nBlockUsed = 0;
}

/// Frees every block but `kept`, which becomes the only one.
void KHttp::Fields::FreeBlocksBut(Block* kept) {
    Block* block = m_pBlock;
    while (block) {
        Block* const previous = block->previous;
        if (block != kept) ::operator delete(block);
        block = previous;
    }
    m_pBlock = kept;
    if (kept) kept->previous = nullptr;
}

}  // namespace kmr
