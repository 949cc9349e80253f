// The library's process-wide objects. They stand in one file so that their order is certain: the
// logger is built first and destroyed last. None of them starts a thread.

#include <kmr/kmr.h>

#include "ESB/MsgPool.h"

namespace kmr {

KPrintLog KPrintLog::m_logger;
KStatus KStatus::m_status;
KSysUtil KSysUtil::m_sysUtil;
KAtomic KMsg::g_nMsgSeq;
KAtomic ESBProtoHelper::m_atmSeq;
// Empty until its first use. Built then, it would die before a host's static bus, which needs it.
const KRef<KRefPool<KMsg>> g_msgPool = new KRefPool<KMsg>;

}  // namespace kmr
