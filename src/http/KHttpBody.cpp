#include <algorithm>
#include <cstring>
#include <utility>

#include <kmr/KHttp.h>

namespace kmr {

KHttp::Body& KHttp::Body::operator=(const Body& other) {
    if (this == &other) return *this;
    // As a string does: the room stays when the bytes fit it.
    if (other.m_nSize > m_nRoom) Move(other.m_nSize, 0);
    if (other.m_nSize > 0) std::memcpy(Bytes(), other.Bytes(), other.m_nSize);
    m_nSize = other.m_nSize;
    Terminate();
    return *this;
}

void KHttp::Body::Assign(std::string_view bytes) {
    if (bytes.size() > m_nRoom) {
        // The old bytes, which `bytes` may lie in, go only once they are copied.
        Body grown;
        grown.Move(bytes.size(), 0);
        grown.Assign(bytes);
        return Swap(grown);
    }
    if (!bytes.empty()) std::memmove(Bytes(), bytes.data(), bytes.size());
    m_nSize = bytes.size();
    Terminate();
}

void KHttp::Body::Append(std::string_view bytes) {
    const std::size_t size = m_nSize + bytes.size();
    if (size > m_nRoom) {
        // Doubling keeps a body that grows piece by piece from being copied for every piece.
        Body grown;
        grown.Move(std::max(size, 2 * m_nRoom), 0);
        grown.Assign({Bytes(), m_nSize});
        grown.Append(bytes);
        return Swap(grown);
    }
    if (!bytes.empty()) std::memmove(Bytes() + m_nSize, bytes.data(), bytes.size());
    m_nSize = size;
    Terminate();
}

void KHttp::Body::Resize(std::size_t size) {
    if (size > m_nSize) {
        // Doubling, as for Append(), keeps a body that is lengthened step by step cheap.
        if (size > m_nRoom) Move(std::max(size, 2 * m_nRoom), m_nSize);
        std::memset(Bytes() + m_nSize, 0, size - m_nSize);
    }
    m_nSize = size;
    Terminate();
}

void KHttp::Body::Extend(std::size_t size) {
    if (size <= m_nSize || size > m_nRoom) return;
    m_nSize = size;
    Terminate();
}

void KHttp::Body::Reserve(std::size_t room) {
    if (room > m_nRoom) Move(room, m_nSize);
}

void KHttp::Body::Clear(std::size_t keptRoom) {
    if (m_nRoom > keptRoom) {
        m_pBytes.reset();
        m_nRoom = 0;
    }
    m_nSize = 0;
    Terminate();
}

void KHttp::Body::Swap(Body& other) noexcept {
    std::swap(m_pBytes, other.m_pBytes);
    std::swap(m_nSize, other.m_nSize);
    std::swap(m_nRoom, other.m_nRoom);
}

void KHttp::Body::Move(std::size_t room, std::size_t kept) {
    std::unique_ptr<char[]> bytes(new char[room + 1]);
    if (kept > 0) std::memcpy(bytes.get(), Bytes(), kept);
    m_pBytes = std::move(bytes);
    m_nRoom = room;
}

}  // namespace kmr
