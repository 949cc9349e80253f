#pragma once

/// pugixml 1.13 as kmr::pugi, with two output sinks and these members added to its classes:
///
/// - xml_attribute and xml_text: as_int64(def) and as_uint64(def) give the leading decimal number
///   of the text, saturated, or `def` when there is no text.
/// - xml_node: set_value() also takes an integer, a double ("%g") or a bool, and like the text form
///   returns false for a node that has no value of its own.

#include <cstddef>
#include <string>

#include <kmr/KExport.h>

#pragma push_macro("pugi")
#undef pugi
#define pugi kmr::pugi
#include <kmr/pugixml/pugixml.hpp>
#pragma pop_macro("pugi")

namespace kmr::pugi {

/// Collects the output of a document or node in a string.
class KMR_API xml_string_writer : public xml_writer {
public:
    void write(const void* data, std::size_t size) override;

    std::string& result() { return m_strText; }
    const std::string& result() const { return m_strText; }
    void reset() { m_strText.clear(); }

private:
    std::string m_strText;
};

/// Collects output in a buffer that the caller owns, keeping its last byte for a NUL. What does not
/// fit is dropped but counted, so a writer without a buffer measures the output.
class KMR_API xml_memory_writer : public xml_writer {
public:
    xml_memory_writer() = default;
    xml_memory_writer(char* buffer, std::size_t capacity)
        : m_pBuffer(buffer), m_nCapacity(capacity) {}

    void write(const void* data, std::size_t size) override;
    /// Puts a NUL behind the bytes in the buffer.
    void write_finish();

    /// The number of bytes in the buffer, and the number offered; neither counts the NUL.
    std::size_t written_size() const;
    std::size_t need_size() const { return m_nNeed; }
    std::size_t capacity() const { return m_nCapacity; }
    char* result() { return m_pBuffer; }
    const char* result() const { return m_pBuffer; }

    /// Starts again, in the same buffer or in another.
    void reset() { m_nNeed = 0; }
    void reset(char* buffer, std::size_t capacity) { *this = {buffer, capacity}; }

private:
    char* m_pBuffer = nullptr;
    std::size_t m_nCapacity = 0;
    std::size_t m_nNeed = 0;
};

}  // namespace kmr::pugi
