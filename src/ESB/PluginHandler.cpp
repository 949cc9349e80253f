#include <string>
#include <utility>

#include <kmr/PluginHandler.h>

#include "ESB/BusState.h"
#include "ESB/GbkLog.h"
#include "base/Text.h"
#include "platform/DynamicLibrary.h"
#include "platform/Process.h"

namespace kmr {
namespace {

constexpr LogSource kLog{"ESB\\PluginHandler"};
constexpr int kErrBadPath = -2;

}  // namespace

Plugin::Plugin() = default;

Plugin::~Plugin() = default;

int Plugin::Load() {
    const char* path = View(m_strPath).data();
    auto library = std::make_unique<platform::DynamicLibrary>(path);
    if (!library->IsLoaded()) {
        KMR_LOG(kLog, KLOG_ERR, "dlopen failed, err[%s] path: %s",
                platform::LastErrorText().c_str(), path);
        return -1;
    }

    Entries entries;
    const std::pair<const char*, Entry*> wanted[] = {
        {"Init", &entries.init},
        {"OnBusRunning", &entries.onBusRunning},
        {"OnBeforeAnti", &entries.onBeforeAnti},
        {"Anti", &entries.anti},
    };
    for (const auto& [name, entry] : wanted) {
        *entry = reinterpret_cast<Entry>(library->Find(name));
        if (*entry) continue;
        KMR_LOG_GBK(kLog, KLOG_ERR, "[插件] name[%s] no %s, %s", View(m_strName).data(), name,
                    platform::LastErrorText().c_str());
        return -1;
    }
    m_entries = entries;
    m_pLibrary = std::move(library);
    return 0;
}

int Plugin::InitPlugin(KMsgBus* bus, void* param) {
    const int result = m_pLibrary ? m_entries.init(bus, param) : -1;
    m_bInit = result == 0;
    return result;
}

int Plugin::OnBusRunningPlugin(KMsgBus* bus, void* param) {
    return m_bInit ? m_entries.onBusRunning(bus, param) : -1;
}

int Plugin::OnBeforeAntiPlugin(KMsgBus* bus, void* param) {
    return m_bInit ? m_entries.onBeforeAnti(bus, param) : -1;
}

int Plugin::AntiPlugin(KMsgBus* bus, void* param) {
    return m_bInit ? m_entries.anti(bus, param) : -1;
}

KMR_DEFINE_HANDLER(PluginHandler) {
    map.source = kLog.path;
}

int PluginHandler::AddPluginPath(const char* path) {
    const std::string_view folder = View(path);
    if (folder.empty()) return -1;
    if (folder.front() != '/' || folder.back() != '/') {
        KMR_LOG(kLog, KLOG_ERR, "AddPluginPath err, szPath[%s]", path);
        return kErrBadPath;
    }
    m_vecFolders.push_back(ToStr(platform::ExecutableFolder() + path));
    return static_cast<int>(m_vecFolders.size());
}

int PluginHandler::OnInitHandler() {
    m_vecPlugins = LoadPlugins();
    for (const KRef<Plugin>& plugin : m_vecPlugins) {
        KMsgBusAccess::StateOf(*m_pMsgBus).plugins.push_back(plugin);
        Call(*plugin, &Plugin::InitPlugin, "Init");
    }
    return 0;
}

std::vector<KRef<Plugin>> PluginHandler::LoadPlugins() const {
    std::vector<KRef<Plugin>> plugins;
    for (const KStr& folder : m_vecFolders) {
        for (const std::string& name : platform::ListLibraries(folder.c_str())) {
            const KRef<Plugin> plugin = new Plugin;
            plugin->m_strName = name.c_str();
            plugin->m_strPath = folder + name.c_str();
            if (plugin->Load() == 0) plugins.push_back(plugin);
        }
    }
    return plugins;
}

int PluginHandler::OnBusRunning() {
    return CallInitialised(&Plugin::OnBusRunningPlugin, "OnBusRunning");
}

int PluginHandler::OnBeforeAntinitHandler() {
    return CallInitialised(&Plugin::OnBeforeAntiPlugin, "OnBeforeAnti");
}

int PluginHandler::OnAntinitHandler() {
    return CallInitialised(&Plugin::AntiPlugin, "Anti");
}

int PluginHandler::CallInitialised(Step step, const char* entry) {
    for (const KRef<Plugin>& plugin : m_vecPlugins) {
        if (plugin->IsInit()) Call(*plugin, step, entry);
    }
    return 0;
}

void PluginHandler::Call(Plugin& plugin, Step step, const char* entry) {
    if ((plugin.*step)(m_pMsgBus, nullptr) == 0) return;
    KMR_LOG_GBK(kLog, KLOG_ERR, "[插件] name[%s] %s failed, %s", plugin.m_strName.c_str(), entry,
                platform::LastErrorText().c_str());
}

}  // namespace kmr
