#include <kmr/KBaseLib.h>
#include <kmr/KPrintLog.h>

#include "platform/SocketLayer.h"

namespace kmr {
namespace {

constexpr char kBanner[] = "libkmr " KMR_VERSION ", by the libkmr authors\n" KMR_SOURCES
                           "\n"
                           "built datetime : " __DATE__ " " __TIME__ " \n";

}  // namespace

int KBaseLib::m_ref = 0;

int KBaseLib::Init(const char* logPrefix) {
    ++m_ref;
    if (logPrefix) KPrintLog::m_logger.SetFile(logPrefix);
    if (m_ref > 1) return 0;
    const int failure = platform::StartSocketLayer();
    if (failure) --m_ref;
    return failure;
}

int KBaseLib::Uninit() {
    if (--m_ref > 0) return 0;
    platform::StopSocketLayer();
    KPrintLog::m_logger.SetFile(nullptr);
    return 0;
}

const char* KBaseLib::GetLibInfo() {
    return kBanner;
}

const char* KBaseLib::GetLibInfo_1_3_X() {
    return kBanner;
}

}  // namespace kmr

const char* GetLibInfo_libkmr() {
    return kmr::KBaseLib::GetLibInfo();
}

const char* GetLibInfo_libkmr_1_3_X() {
    return kmr::KBaseLib::GetLibInfo();
}
