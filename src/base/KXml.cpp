// Our additions to pugixml. The build declares the added members in its header.

#include <algorithm>
#include <cstdint>

#include <kmr/KStr.h>
#include <kmr/KXml.h>

#include "base/Text.h"

namespace kmr::pugi {
namespace {

// The null default tells a missing value from one that is there. Only a missing one yields `def`;
// a text without a number, such as "abc", is parsed and gives 0.
template <class Holder, class T>
T ParseOr(const Holder& holder, T (*parse)(std::string_view), T def) {
    const char* text = holder.as_string(nullptr);
    return text ? parse(text) : def;
}

template <class T>
bool SetInteger(xml_node& node, T value) {
    return node.set_value(std::to_string(value).c_str());
}

}  // namespace

long long xml_attribute::as_int64(long long def) const {
    return ParseOr(*this, ParseInt64, def);
}

unsigned long long xml_attribute::as_uint64(unsigned long long def) const {
    return ParseOr(*this, ParseUInt64, def);
}

long long xml_text::as_int64(long long def) const {
    return ParseOr(*this, ParseInt64, def);
}

unsigned long long xml_text::as_uint64(unsigned long long def) const {
    return ParseOr(*this, ParseUInt64, def);
}

// clang-format off
bool xml_node::set_value(int rhs)                { return SetInteger(*this, rhs); }
bool xml_node::set_value(unsigned int rhs)       { return SetInteger(*this, rhs); }
// long and long long are distinct types even where both have 64 bits. Without an overload for
// each, a call with the missing one would be ambiguous.
bool xml_node::set_value(long rhs)               { return SetInteger(*this, rhs); }
bool xml_node::set_value(unsigned long rhs)      { return SetInteger(*this, rhs); }
bool xml_node::set_value(long long rhs)          { return SetInteger(*this, rhs); }
bool xml_node::set_value(unsigned long long rhs) { return SetInteger(*this, rhs); }
// clang-format on

bool xml_node::set_value(double rhs) {
    return set_value(KStr().setValue(rhs).c_str());
}

bool xml_node::set_value(bool rhs) {
    // Both literals decay to const char*, which selects the text overload instead of calling this
    // one again.
    return set_value(rhs ? "true" : "false");
}

void xml_string_writer::write(const void* data, std::size_t size) {
    m_strText.append(static_cast<const char*>(data), size);
}

void xml_memory_writer::write(const void* data, std::size_t size) {
    const std::size_t held = written_size();
    m_nNeed += std::min(size, SIZE_MAX - m_nNeed);  // a count that wrapped would overrun the buffer
    // Only what still fits is copied, while m_nNeed counts everything offered. With a capacity of
    // 8 and 5 bytes held, writing 4 more raises the need to 9 and copies 2.
    std::copy_n(static_cast<const char*>(data), written_size() - held, m_pBuffer + held);
}

void xml_memory_writer::write_finish() {
    if (m_nCapacity > 0) m_pBuffer[written_size()] = '\0';
}

std::size_t xml_memory_writer::written_size() const {
    // One byte stays reserved for the NUL of write_finish(). Zero is handled first, since 0 - 1
    // would wrap to a huge size.
    return m_nCapacity == 0 ? 0 : std::min(m_nNeed, m_nCapacity - 1);
}

}  // namespace kmr::pugi
