#include <algorithm>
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
                            field.nameLength, Copy(value, value.size()), value.size(), value.size(),
                            field.hash});
    }
    if (!m_slots.empty() || m_fields.size() > kScannedFields) Rehash();
    return *this;
}

KHttp::Fields::~Fields() {
    FreeBlocksBut(nullptr);
}

const char* KHttp::Fields::Find(std::string_view name) const {
    const std::size_t number = FindField(name, HashNoCase(name));
    return number < Count() ? m_fields[number].value : nullptr;
}

void KHttp::Fields::Store(std::string_view name, std::string_view value) {
    const std::uint32_t hash = HashNoCase(name);
    const std::size_t number = FindField(name, hash);
    if (number < Count()) {
        Replace(m_fields[number], value);
    } else {
        Add(name, value, hash);
    }
}

void KHttp::Fields::Clear() {
    m_fields.clear();
    if (m_fields.capacity() > kKeptFields) std::vector<Field>().swap(m_fields);
    if (m_slots.size() > kKeptSlots) std::vector<std::uint32_t>().swap(m_slots);
    std::fill(m_slots.begin(), m_slots.end(), 0);
    // The newest block is the largest.
    const bool keep = m_pBlock && m_pBlock->size <= kKeptBlockSize;
    FreeBlocksBut(keep ? m_pBlock : nullptr);
    m_nBlockUsed = 0;
}

void KHttp::Fields::SortByName(std::uint32_t* order) const {
    std::iota(order, order + Count(), 0);
    std::sort(order, order + Count(), [this](std::uint32_t a, std::uint32_t b) {
        return CompareNoCase(Name(a), Name(b)) < 0;
    });
}

/// Returns the number of the field, or Count() when there is none.
std::size_t KHttp::Fields::FindField(std::string_view name, std::uint32_t hash) const {
    const auto matches = [name, hash](const Field& field) {
        return field.hash == hash && EqualsNoCase({field.name, field.nameLength}, name);
    };
    if (m_slots.empty()) {
        return std::find_if(m_fields.begin(), m_fields.end(), matches) - m_fields.begin();
    }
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

void KHttp::Fields::Add(std::string_view name, std::string_view value, std::uint32_t hash) {
    if (m_fields.capacity() == 0) m_fields.reserve(kFirstFields);
    m_fields.push_back({Copy(name, name.size()), name.size(), Copy(value, value.size()),
                        value.size(), value.size(), hash});
    Index(static_cast<std::uint32_t>(m_fields.size() - 1));
}

void KHttp::Fields::Index(std::uint32_t number) {
    if (m_slots.empty() && m_fields.size() <= kScannedFields) return;
    if (2 * m_fields.size() > m_slots.size()) return Rehash();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = m_fields[number].hash & mask;
    while (m_slots[slot] != 0) slot = (slot + 1) & mask;
    m_slots[slot] = number + 1;
}

void KHttp::Fields::Rehash() {
    std::size_t size = kFirstSlots;
    while (size < kSlotsPerField * m_fields.size()) size *= 2;
    m_slots.assign(size, 0);
    for (std::uint32_t number = 0; number < m_fields.size(); ++number) Index(number);
}

/// Copies `text` into a room of `room` bytes and a NUL.
char* KHttp::Fields::Copy(std::string_view text, std::size_t room) {
    char* bytes = Allocate(room + 1);
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    return bytes;
}

char* KHttp::Fields::Allocate(std::size_t size) {
    if (!m_pBlock || m_pBlock->size - m_nBlockUsed < size) {
        const std::size_t grown =
            m_pBlock ? std::min(2 * m_pBlock->size, kLargestGrownBlock) : kFirstBlockSize;
        AddBlock(std::max(size, grown));
    }
    char* bytes = m_pBlock->Bytes() + m_nBlockUsed;
    m_nBlockUsed += size;
    return bytes;
}

void KHttp::Fields::AddBlock(std::size_t size) {
    void* memory = ::operator new(sizeof(Block) + size);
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
