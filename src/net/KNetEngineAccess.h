#pragma once

#include <kmr/KNetEngine.h>

namespace kmr {

/// What the library needs from the engine beyond its public interface.
struct KNetEngineAccess {
    static constexpr int kPatienceMs = 30'000;

    /// Closes a connection without losing what has been sent on it, and returns at once.
    ///
    /// From now on Send() fails and what arrives is discarded. The peer gets every queued byte and
    /// then the end of the stream; once it has closed its side too, OnClose() follows. A peer that
    /// takes no byte for a whole period of `patienceMs` is cut off.
    /// Returns 0, -1 when `sid` is no established connection, or KNE_ERR_NO_ENGINE.
    static int CloseWhenSent(KNetEngine& engine, unsigned sid, int patienceMs = kPatienceMs);
};

}  // namespace kmr
