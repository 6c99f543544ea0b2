// libFuzzer target: the server's reading of its client's settings. The input is any JSON text
// (or not), taken as initializationOptions, as the settings of a configuration change and as
// a whole initialize message. However deep it nests, nothing crashes; every reading of one
// value agrees with the others; a message nested too deep is refused, not read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "lsp/settings.hpp"
#include "platform/jsonrpc.hpp"
#include "property.hpp"
#include "protocol/protocol_json.hpp"

namespace {

using olvex::fuzz::require;
using Json = nlohmann::json;
namespace protocol = olvex::protocol;
namespace jsonrpc = olvex::jsonrpc;

// The input inside a JSON text of its own, never put in by copying a parsed value.
Json parse_wrapped(std::string_view prefix, std::string_view input) {
    return Json::parse(std::string(prefix) + std::string(input) + "}", nullptr, /*allow_exceptions=*/false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The JSON reader takes a NUL byte for the end of its input, so a text cut there reads
    // alike on its own and inside another.
    input = input.substr(0, input.find('\0'));
    Json value = Json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        protocol::ClientSettings direct = protocol::read_settings(value);
        Json initialize = parse_wrapped(R"({"capabilities":{},"initializationOptions":)", input);
        Json change = parse_wrapped(R"({"settings":)", input);
        require(!initialize.is_discarded() && !change.is_discarded(), "a JSON value inside an object is JSON");

        auto params = protocol::from_json<protocol::InitializeParams>(initialize);
        require(params.ok(), "initialize parameters are always read");
        // JSON null counts as absent: all missing either way.
        require(params->initialization_options == direct, "initializationOptions are read as the value is");
        auto changed = protocol::from_json<protocol::DidChangeConfigurationParams>(change);
        require(changed.ok() && changed->settings == direct, "settings are read as the value is");

        auto path = olvex::lsp::config_path_setting_from_value(direct);
        using Kind = olvex::lsp::ConfigPathSetting::Kind;
        require((path.kind == Kind::Set) == (direct.config_path.kind == protocol::SettingValue::Kind::String &&
                                             !direct.config_path.text.empty()),
                "configPath is set by exactly a non-empty string");
        require(path.kind != Kind::Set || path.path == direct.config_path.text, "configPath is kept as sent");
        const bool trusted = olvex::lsp::trusted_setting(direct);
        require(trusted == !(direct.trusted.kind == protocol::SettingValue::Kind::Boolean && !direct.trusted.boolean),
                "only a false boolean distrusts");
    }

    // The same text as the options of a whole initialize message, decoded as the server does.
    // Only a single JSON value is sure to stay inside the options (other text may close them).
    const std::string message = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"initializationOptions":)" +
                                std::string(input) + "}}";
    jsonrpc::Message decoded = jsonrpc::decode(message);
    if (value.is_discarded()) return 0;
    if (auto* request = std::get_if<jsonrpc::Request>(&decoded)) {
        auto params = protocol::from_json<protocol::InitializeParams>(request->params);
        require(params.ok(), "a decoded initialize is read");
    } else {
        auto* invalid = std::get_if<jsonrpc::Invalid>(&decoded);
        require(invalid && invalid->code == jsonrpc::code::INVALID_PARAMS && invalid->id == 1,
                "options that are JSON make a request, or one refused under its id as nested too deep");
    }
    return 0;
}
