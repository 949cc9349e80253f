#pragma once

#include <string>
#include <string_view>

#include <kmr/KPrintLog.h>

#include "support/TempFolder.h"

namespace kmr::test {

/// Collects what the process-wide logger writes during the life of this object.
class LogCapture {
public:
    explicit LogCapture(int level = KLOG_INFO);
    ~LogCapture();

    std::string Text() const;
    /// Waits until the log contains `text`. Returns false when patience runs out.
    [[nodiscard]] bool Await(std::string_view text) const;

private:
    TempFolder m_folder;
};

}  // namespace kmr::test
