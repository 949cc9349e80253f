#include "platform/Adapters.h"

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <algorithm>

namespace kmr::platform {
namespace {

/// The performance counters know an adapter by its description, less what a path reserves.
std::string CounterName(std::string description) {
    std::replace(description.begin(), description.end(), '#', '_');
    std::replace(description.begin(), description.end(), '(', '[');
    std::replace(description.begin(), description.end(), ')', ']');
    return description;
}

Adapter Describe(const IP_ADAPTER_INFO& info) {
    Adapter adapter;
    adapter.name = info.AdapterName;
    adapter.counterName = CounterName(info.Description);
    std::copy_n(info.Address, adapter.hardwareAddress.size(), adapter.hardwareAddress.begin());
    adapter.ip = info.IpAddressList.IpAddress.String;
    adapter.mask = info.IpAddressList.IpMask.String;
    adapter.gateway = info.GatewayList.IpAddress.String;
    return adapter;
}

}  // namespace

AdapterList ListAdapters() {
    std::vector<IP_ADAPTER_INFO> records(1);
    ULONG size = sizeof(IP_ADAPTER_INFO);
    ULONG result = GetAdaptersInfo(records.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        records.resize(size / sizeof(IP_ADAPTER_INFO) + 1);
        result = GetAdaptersInfo(records.data(), &size);
    }
    if (result != ERROR_SUCCESS) return {static_cast<int>(result), {}};

    AdapterList list;
    for (const IP_ADAPTER_INFO* info = records.data(); info; info = info->Next) {
        list.adapters.push_back(Describe(*info));
    }
    return list;
}

}  // namespace kmr::platform
