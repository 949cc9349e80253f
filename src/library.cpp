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
// Built on first use, these would die before a host's static bus, whose shut-down needs them.
PerThread<MsgPool> g_msgPools;

}  // namespace kmr
