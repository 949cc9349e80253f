#include <string>

#include <kmr/ESBService.h>

#include "ESB/GbkLog.h"
#include "platform/Process.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"ESB\\ESBProfiles"};

}  // namespace

int ESBProfiles::OnRead() {
    const std::string path = platform::ExecutableFolder() + "/ESB.xml";
    if (const int status = m_xmlDoc.load_file(path.c_str()).status) {
        KMR_LOG_GBK(kLog, KLOG_ERR, "配置文件[%s]，错误[%d]", path.c_str(), status);
        return status;
    }
    const pugi::xml_node root = m_xmlDoc.child("ESB");
    GeneralConfig(root);
    Interconnection(root);
    return 0;
}

void ESBProfiles::GeneralConfig(const pugi::xml_node& root) {
    const pugi::xml_node section = root.child("GeneralConfig");
    m_strPort = section.child_value("port");
    m_strLog = section.child_value("log");
}

void ESBProfiles::Interconnection(const pugi::xml_node& root) {
    const pugi::xml_node first = root.child("Interconnection").child("Item");
    for (pugi::xml_node node = first; node; node = node.next_sibling()) {
        const Item item{node.child_value("ip"), node.child_value("port")};
        if (!item.ip.empty()) m_vecInterconnection.push_back(item);
    }
}

}  // namespace kmr
