// The library's process-wide objects. They stand in one file so that their order is certain: the
// logger is built first and destroyed last. None of them starts a thread.

#include <kmr/kmr.h>

namespace kmr {

KPrintLog KPrintLog::m_logger;
KStatus KStatus::m_status;
KSysUtil KSysUtil::m_sysUtil;

}  // namespace kmr
