#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kmr::platform {

struct Adapter {
    std::string name;
    std::string counterName;  ///< how LoadCounters finds it
    std::array<std::uint8_t, 6> hardwareAddress{};
    /// The first of each, as dotted IPv4 text; "0.0.0.0" when there is none.
    std::string ip;
    std::string mask;
    std::string gateway;
};

struct AdapterList {
    int error = 0;  ///< the system's code; 0 when there is at least one adapter
    std::vector<Adapter> adapters;
};

/// The enabled network adapters other than loopback, in the system's order.
AdapterList ListAdapters();

}  // namespace kmr::platform
