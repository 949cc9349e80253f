// Both JSON readers, as a plug-in uses them on a peer's body: whatever the input, they return.

#include <memory>
#include <string>

#include <kmr/KJson.h>

#include "Fuzz.h"

void kmr::fuzz::Run(std::string_view input) {
    Json::Value value;
    Json::Reader().parse(input.data(), input.data() + input.size(), value);

    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    if (!reader->parse(input.data(), input.data() + input.size(), &value, &errors)) {
        Require(!errors.empty(), "a refusal says why");
    }
}
