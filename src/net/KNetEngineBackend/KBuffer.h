#pragma once

#include <cstring>
#include <memory>

#include <kmr/KRefObj.h>

namespace kmr {

/// Bytes on their way through the engine.
class KBuffer : public virtual KRefObj {
public:
    /// Leaves the bytes untouched, so that the buffer of an idle socket takes up no memory.
    explicit KBuffer(int size) : m_pData(new char[size]), m_nLength(size) {}
    KBuffer(const char* data, int len) : KBuffer(len) { std::memcpy(m_pData.get(), data, len); }

    char* GetData() const { return m_pData.get(); }
    int GetLength() const { return m_nLength; }

private:
    std::unique_ptr<char[]> m_pData;
    int m_nLength;
};

}  // namespace kmr
