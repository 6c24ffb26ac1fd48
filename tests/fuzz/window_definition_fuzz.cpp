// Reads arbitrary bytes as a JSON window definition. What a definition
// holds must depend on its values alone: the same object written out again,
// in another order and layout and with a key the reader does not know, must
// read to the same definition. Its address must resolve or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "context/window_definition.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevix;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const context::ReadResult<context::WindowDefinition> read = context::read_window_definition(input);
    if (!read) {
        if (read.error().empty()) fuzz::fail("a failure without a message", input);
        return 0;
    }
    const context::WindowDefinition& definition = read.value();

    static const base::Url front_end = *base::parse_url("https://meet.brevix.example/");
    if (const auto url = context::resolve_window_address(definition.url, front_end))
        if (!base::parse_url(url->href()))
            fuzz::fail("window address does not read back", input, url->href());

    nlohmann::json document = nlohmann::json::parse(input);
    document["brevixFuzzUnknownKey"] = {1, {{"a", 1}}};
    // nlohmann's objects are sorted by key, so the keys come out in another order.
    const std::string rewritten = document.dump(2);
    const context::ReadResult<context::WindowDefinition> again = context::read_window_definition(rewritten);
    if (!again) fuzz::fail("the rewritten definition does not read", input, again.error());
    if (!(again.value() == definition))
        fuzz::fail("the rewritten definition reads differently", input, rewritten);
    return 0;
}
