// The input is a type, a field and the structures of a table.

#include "status/Dmi.h"

#include "Fuzz.h"

void kmr::fuzz::Run(std::string_view input) {
    // The type and the field take one byte each; the structures may be empty.
    if (input.size() < 2) return;
    const std::string_view structures = input.substr(2);

    std::vector<std::uint8_t> table(4);
    // Appends the length of the structures, lowest byte first: 300 bytes give 44, 1, 0, 0. It
    // always matches what follows.
    for (int shift = 0; shift < 32; shift += 8) {
        table.push_back(static_cast<std::uint8_t>(structures.size() >> shift));
    }
    table.insert(table.end(), structures.begin(), structures.end());

    KDMI dmi;
    KDMIAccess::SetTable(dmi, table);
    KStr text;
    const auto type = static_cast<std::uint8_t>(input[0]);
    const auto field = static_cast<std::uint8_t>(input[1]);
    Require(dmi.getDmiInfo(type, field, text) == 0, "no table is an error");
    dmi.getLastError(text);
}
