#pragma once
// JSON-RPC 2.0 over Content-Length framing, the pure half: splitting a byte stream into message
// bodies, decoding a body into a request, notification or response, encoding replies, and the
// life cycle of a language-server connection. No I/O and no Asio here; the server loop drives it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace olvex::jsonrpc {

using Json = nlohmann::json;

// Error codes of JSON-RPC and of the Language Server Protocol.
namespace code {
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;
inline constexpr int SERVER_NOT_INITIALIZED = -32002;
inline constexpr int REQUEST_CANCELLED = -32800;
}  // namespace code

// Bodies above this are skipped without being stored.
inline constexpr size_t MAX_CONTENT_LENGTH = size_t{64} << 20;
// A length above this is no frame any client sends: the header is taken as garbled, and the
// reader looks for the next header instead of skipping that many bytes.
inline constexpr size_t MAX_PLAUSIBLE_LENGTH = size_t{1} << 30;
// Of a skipped body, this much of its start and of its end is kept (SkippedBody).
inline constexpr size_t SKIPPED_BODY_KEPT = 4096;
// A header block that has not ended after this many bytes is refused.
inline constexpr size_t MAX_HEADER_BYTES = size_t{64} << 10;

// What the framing layer found next in the stream.
struct FrameEvent {
    enum class Kind {
        Body,         // a complete message body
        Dropped,      // a frame refused for its headers (its body, when located, is skipped)
        Garbage,      // bytes that did not form a header block; no body could be located
        SkippedBody,  // the end of a dropped frame's body: what was kept of it
    };
    Kind kind = Kind::Body;
    std::string body;    // Body: the body; SkippedBody: its first bytes
    std::string tail;    // SkippedBody: its last bytes
    std::string reason;  // Dropped and Garbage: what was wrong, for diagnostics and tests
};

// Incremental Content-Length framing. Bytes go in with feed(); events come out of next().
// Headers are "Name: value" lines ended by CRLF (a bare LF is accepted too) and closed by an
// empty line; only Content-Length is interpreted. A block without a Content-Length is dropped
// and the reader resynchronises at the next "Content-Length" it sees, looking inside that
// block too: after a frame whose length was too short, the next frame's header stands in the
// tail of the previous body. A body too large to keep is skipped, and its start and end are
// handed out afterwards so that the loop can tell which message was lost.
class FrameReader {
public:
    void feed(std::string_view bytes);
    // The next event, or nothing until more bytes arrive.
    std::optional<FrameEvent> next();
    // Bytes held and not yet returned (a partial frame at the end of input).
    size_t buffered() const { return buf_.size() - pos_; }

private:
    enum class State { Headers, Body, Skip, Resync };

    std::optional<FrameEvent> parse_headers(size_t end_of_block, size_t block_start);
    void compact();
    // Passes over skipped body bytes, keeping its start and end.
    void skip(std::string_view bytes);

    std::string buf_;
    size_t pos_ = 0;   // first unconsumed byte of buf_
    size_t scan_ = 0;  // header scan position (absolute in buf_), to avoid rescanning
    State state_ = State::Headers;
    size_t remaining_ = 0;                     // Body: bytes of the body; Skip: bytes to discard
    std::string skipped_head_, skipped_tail_;  // Skip: the kept start and end of the body
    bool skipped_done_ = false;                // a SkippedBody event is due
};

// The string value of the first member `key` found in a piece of JSON text that may be cut
// anywhere (the kept start or end of a skipped body, a body that does not parse): only a
// complete `"key": "value"` pair counts. None when there is no such pair.
std::optional<std::string> find_string_member(std::string_view partial_json, std::string_view key);

// The id of a request: an integer or a string, kept as the client sent it.
using Id = Json;

struct Request {
    Id id;
    std::string method;
    Json params;  // null when absent
};

struct Notification {
    std::string method;
    Json params;  // null when absent
};

// A response from the client (the server sends no requests, so these are ignored).
struct Response {};

// A body that is not a JSON-RPC message: answered with `code` and `message`, under the
// message's id when one could be read, else null.
struct Invalid {
    Id id;  // null when unknown
    int code = code::INVALID_REQUEST;
    std::string message;
};

// A notification that is not handled for its shape: not answered, but worth a log line.
struct Ignored {
    std::string method;
    std::string reason;
};

using Message = std::variant<Request, Notification, Response, Invalid, Ignored>;

// A message nested deeper than this (arrays and objects, the message itself the first level)
// is not built: nothing reads such a value, and every walk over it would cost a level of
// stack or memory per level. A request is answered with invalid parameters, a notification is
// Ignored.
inline constexpr size_t MAX_NESTING = 128;

// The JSON value of a message body, discarded when it is not JSON; the value the JSON reader
// gives, with long plain strings (a document's text) decoded apart, several times faster.
Json parse_body(std::string_view body);

// Never throws: anything that is not a JSON-RPC 2.0 message becomes Invalid, and one nested
// deeper than MAX_NESTING Invalid (a request) or Ignored (a notification).
Message decode(std::string_view body);

// The text under which an id is tracked (ids 1 and "1" stay distinct).
std::string id_key(const Id& id);

Json result_message(const Id& id, Json result);
Json error_message(const Id& id, int code, std::string_view message);
Json notification_message(std::string_view method, Json params);

// The text of a value as frames carry it. Invalid UTF-8 in strings is replaced, never thrown on.
std::string json_text(const Json& value);
// Header and body of one frame. Invalid UTF-8 in strings is replaced, never thrown on.
std::string encode_frame(const Json& message);
// The frame of a response whose result `write_result` appends as JSON text, so that a large
// result is written once, into the frame itself, instead of through a JSON tree. `size_hint` is
// the expected length of the result.
std::string encode_result_frame(const Id& id, size_t size_hint, const std::function<void(std::string&)>& write_result);

// Standard texts of the errors the framework answers itself.
inline constexpr std::string_view PARSE_ERROR_MESSAGE = "Parse error";
inline constexpr std::string_view INVALID_REQUEST_MESSAGE = "Invalid request";
inline constexpr std::string_view METHOD_NOT_FOUND_MESSAGE = "Method not found";
inline constexpr std::string_view INVALID_PARAMS_MESSAGE = "Invalid params";
inline constexpr std::string_view INTERNAL_ERROR_MESSAGE = "Internal error";
inline constexpr std::string_view NOT_INITIALIZED_MESSAGE = "Server not initialized";
inline constexpr std::string_view REQUEST_CANCELLED_MESSAGE = "Request cancelled";

// The protocol's life cycle: initialize first, shutdown, exit.
class Lifecycle {
public:
    enum class State { Uninitialized, Initializing, Running, ShutDown, Exited };

    struct Dispatch {};  // run the handler
    struct Reject {      // answer with this error, run nothing
        int code;
        std::string_view message;
    };
    struct Ignore {};  // a notification with no effect
    struct Exit {};    // end the message loop
    struct Cancel {    // $/cancelRequest for this id
        Id id;
    };
    using Action = std::variant<Dispatch, Reject, Ignore, Exit, Cancel>;

    // The action for a request or notification; updates the state (initialize starts,
    // shutdown is noted, exit ends).
    Action admit(const Request& request);
    Action admit(const Notification& notification);

    // The initialize handler finished: with an answer sent (success) or not.
    void initialize_finished(bool answered);

    State state() const { return state_; }

private:
    State state_ = State::Uninitialized;
};

}  // namespace olvex::jsonrpc
