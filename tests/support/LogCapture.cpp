#include "support/LogCapture.h"

#include "support/Wait.h"

namespace kmr::test {

LogCapture::LogCapture(int level) {
    KPrintLog::m_logger.SetLevel(level);
    KPrintLog::m_logger.SetFile(m_folder.Path("log").c_str());
}

LogCapture::~LogCapture() {
    KPrintLog::m_logger.SetFile(nullptr);
    KPrintLog::m_logger.SetLevel(KLOG_INFO);
}

std::string LogCapture::Text() const {
    std::string text;
    for (const auto& file : m_folder.Files()) text += ReadFile(file);
    return text;
}

bool LogCapture::Await(std::string_view text) const {
    return Eventually([&] { return Text().find(text) != std::string::npos; });
}

}  // namespace kmr::test
