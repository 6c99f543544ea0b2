// libFuzzer target: the JSON-RPC frame reader and message decoder.
//
// The first byte chooses how the rest is used. As a byte stream, it yields the same events
// however it is cut into pieces, and every body decodes without throwing. As one message
// body, framed with its Content-Length, it comes out again whole and unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/jsonrpc.hpp"
#include "property.hpp"

namespace {

using olvex::fuzz::require;
namespace rpc = olvex::jsonrpc;

std::vector<rpc::FrameEvent> read_all(std::string_view stream, size_t piece) {
    rpc::FrameReader reader;
    std::vector<rpc::FrameEvent> events;
    for (size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.substr(at, piece));
        while (auto ev = reader.next()) events.push_back(std::move(*ev));
    }
    while (auto ev = reader.next()) events.push_back(std::move(*ev));
    return events;
}

bool same(const std::vector<rpc::FrameEvent>& a, const std::vector<rpc::FrameEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].body != b[i].body || a[i].tail != b[i].tail) return false;
    }
    return true;
}

void check_decode(std::string_view body) {
    rpc::Message message = rpc::decode(body);
    if (auto* request = std::get_if<rpc::Request>(&message)) {
        require(request->id.is_number_integer() || request->id.is_string(), "a request's id is an integer or a string");
        (void)rpc::id_key(request->id);
        // Both ways of writing a reply give one frame holding the same message.
        auto direct = read_all(rpc::encode_result_frame(request->id, 4, [](std::string& out) { out += "null"; }), 4096);
        auto through_json = read_all(rpc::encode_frame(rpc::result_message(request->id, nullptr)), 4096);
        require(direct.size() == 1 && through_json.size() == 1 &&
                    rpc::Json::parse(direct[0].body) == rpc::Json::parse(through_json[0].body),
                "a reply's message does not depend on how it was written");
    } else if (auto* invalid = std::get_if<rpc::Invalid>(&message)) {
        (void)rpc::encode_frame(rpc::error_message(invalid->id, invalid->code, invalid->message));
    }
    (void)rpc::find_string_member(body, "method");
}

void check_stream(std::string_view stream) {
    auto whole = read_all(stream, stream.size() + 1);
    for (size_t piece : {size_t{1}, size_t{7}}) {
        require(same(read_all(stream, piece), whole), "events do not depend on how the stream is cut");
    }
    for (const auto& ev : whole) {
        if (ev.kind == rpc::FrameEvent::Kind::Body) check_decode(ev.body);
    }
}

void check_framed(std::string_view body) {
    std::string stream = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    auto events = read_all(stream, 3);
    require(events.size() == 1 && events[0].kind == rpc::FrameEvent::Kind::Body && events[0].body == body,
            "a framed body comes out whole");
    check_decode(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        check_framed(rest);
    } else {
        check_stream(rest);
    }
    return 0;
}
