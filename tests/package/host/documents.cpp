// JSON and XML reach a host through the one header, and its windows.h does no harm.

#ifdef _WIN32
#include <windows.h>
#endif

#include <kmr/kmr.h>

int main() {
    kmr::Json::Value json;
    kmr::Json::Reader().parse(R"({"a": ["42"]})", json);

    kmr::pugi::xml_document xml;
    xml.load_string("<node a='5000000000'/>");

    const bool right = json["a"][0].asInt() == 42 &&
                       xml.child("node").attribute("a").as_int64(0) == 5'000'000'000 &&
                       kmr::KStr::strcasecmp("a", "A") == 0;
    return right ? 0 : 1;
}
