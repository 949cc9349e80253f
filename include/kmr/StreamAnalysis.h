#pragma once

#include <map>

#include <kmr/KExport.h>

namespace kmr {

/// Reads the chain of extended headers before the payload of a stream frame. The first byte of a
/// header is its type, and the type fixes its length. Any thread may call it.
class KMR_API StreamAnalysis {
public:
    StreamAnalysis() { InitLenTable(); }

    /// The signed 16-bit stream type in the first header of type 0x92. Returns -1 when the `len`
    /// bytes end, or a header of an unknown type comes, before that value.
    int GetExtendheadStreamtype(const unsigned char* headers, int len) const;

private:
    void InitLenTable();

    std::map<int, int> m_lengths;  // of each known type of header
};

}  // namespace kmr
