/*
 * Opens client sessions through the engine that the client holds; without an engine, the result is
 * null.
 */
#include <kmr/KHttpClient.h>

#include "http/KHttpSessionAccess.h"

namespace kmr {

KRef<KHttpSession> KHttpClient::Connect(const char* ip, int port,
                                        const KRef<KHttpHandler>& handler) {
    if (!m_pEngine) return nullptr;
    return KHttpSessionAccess::Connect(*m_pEngine, ip, port, handler);
}

}  // namespace kmr
