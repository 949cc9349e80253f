#pragma once

#include <memory>
#include <vector>

#include <kmr/KMsgHandler.h>

namespace kmr {

namespace platform {
class DynamicLibrary;
}

/// One plug-in: a dynamic library that exports four entries, each of which returns 0 for success.
///
///     KMR_PLUGIN_API int Init(kmr::KMsgBus* bus, void* param);
///     KMR_PLUGIN_API int OnBusRunning(kmr::KMsgBus* bus, void* param);
///     KMR_PLUGIN_API int OnBeforeAnti(kmr::KMsgBus* bus, void* param);
///     KMR_PLUGIN_API int Anti(kmr::KMsgBus* bus, void* param);
class KMR_API Plugin : public virtual KRefObj {
public:
    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    /// Unloads the library.
    ~Plugin() override;

    /// Loads m_strPath and finds the entries. Returns 0, or -1 and logs why.
    int Load();
    /// Returns the result of Init, or -1 when the plug-in is not loaded.
    int InitPlugin(KMsgBus* bus, void* param);
    /// Whether the last Init returned 0.
    bool IsInit() const { return m_bInit; }
    /// Return the result of the entry, or -1 without calling it unless IsInit().
    int OnBusRunningPlugin(KMsgBus* bus, void* param);
    int OnBeforeAntiPlugin(KMsgBus* bus, void* param);
    int AntiPlugin(KMsgBus* bus, void* param);

    KStr m_strName;  ///< the file name, for the log
    KStr m_strPath;

private:
    using Entry = int (*)(KMsgBus* bus, void* param);

    struct Entries {
        Entry init = nullptr;
        Entry onBusRunning = nullptr;
        Entry onBeforeAnti = nullptr;
        Entry anti = nullptr;
    };

    bool m_bInit = false;
    std::unique_ptr<platform::DynamicLibrary> m_pLibrary;  // null until all entries are found
    Entries m_entries;
};

/// The handler that loads every "*.dll" (on Linux, "*.so") of its folders as a Plugin.
///
/// It calls Init during KMsgBus::AddHandler(), where a plug-in may register handlers of its own,
/// OnBusRunning during InitKernel(), and OnBeforeAnti and Anti during AntinitKernel(); `param` is
/// null. Failures are logged and stop nothing, but a plug-in whose Init failed is not called again.
///
/// The libraries stay loaded until this handler is destroyed and the bus has released all of its
/// handlers, timers and messages. By then the host must have let go of a plug-in's objects too.
class KMR_API PluginHandler : public KMsgHandler {
    KMR_DECLARE_HANDLER(PluginHandler);

public:
    /// Adds a folder below that of the host program, such as "/plugins/"; call it before
    /// registration. Returns the number of folders, -1 for an empty `path`, or -2 for one that does
    /// not both start and end with a slash.
    int AddPluginPath(const char* path);

protected:
    int OnInitHandler() override;
    int OnAntinitHandler() override;
    int OnBeforeAntinitHandler() override;
    int OnBusRunning() override;

private:
    using Step = int (Plugin::*)(KMsgBus* bus, void* param);

    std::vector<KRef<Plugin>> LoadPlugins() const;
    void Call(Plugin& plugin, Step step, const char* entry);
    int CallInitialised(Step step, const char* entry);

    std::vector<KStr> m_vecFolders;
    std::vector<KRef<Plugin>> m_vecPlugins;
};

}  // namespace kmr
