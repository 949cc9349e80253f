#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <kmr/KHttp.h>

namespace kmr {

/// What the library needs from a message beyond its public interface.
struct KHttpAccess {
    /// GetHeader() as the bytes of the value.
    static std::string_view Header(const KHttp& msg, std::string_view name) {
        return msg.m_fields.ValueOf(name);
    }
    /// Header() for `count` names at once, but a value without data where there is no field; a
    /// value that has data ends with a NUL.
    static void Headers(const KHttp& msg, const std::string_view* names, std::size_t count,
                        std::string_view* values) {
        msg.m_fields.ValuesOf(names, count, values);
    }
    /// SetHeader() for a name that the message has no field of, which the caller knows, and a
    /// value from elsewhere; it does not look for the name.
    static void AddHeader(KHttp& msg, std::string_view name, std::string_view value) {
        msg.m_fields.Add(name, value);
    }
    /// The bytes that the body may take without a new allocation.
    static std::size_t BodyRoom(const KHttp& msg) { return msg.m_body.Room(); }
    /// Makes room for a body of `size` bytes; never gives room back.
    static void ReserveBody(KHttp& msg, std::size_t size) { msg.m_body.Reserve(size); }
    /// Lengthens the body to `size`, within its room, without writing the new bytes: the caller
    /// fills them before anything reads them.
    static void ExtendBody(KHttp& msg, std::size_t size) { msg.m_body.Extend(size); }
    /// Makes `to` what `from` is, handing the body over instead of copying it.
    static void MoveInto(KHttp& from, KHttp& to) {
        KHttp::Body body;
        body.Swap(from.m_body);
        to = from;
        to.m_body.Swap(body);
    }
    /// Reset(), but the empty body keeps its storage when that takes at most `room` bytes.
    static void ResetKeepingBody(KHttp& msg, std::size_t room) {
        if (msg.m_body.Room() > room) return msg.Reset();
        KHttp::Body body;
        body.Swap(msg.m_body);
        msg.Reset();
        body.Clear(room);
        msg.m_body.Swap(body);
    }
};

}  // namespace kmr
