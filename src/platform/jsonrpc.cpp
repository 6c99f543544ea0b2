#include "platform/jsonrpc.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/utf8.hpp"

namespace olvex::jsonrpc {

namespace {

constexpr std::string_view CONTENT_LENGTH = "content-length";

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only; saturates instead of overflowing so that a huge length is "too large".
std::optional<size_t> parse_length(std::string_view s) {
    if (s.empty()) return std::nullopt;
    size_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (SIZE_MAX - 9) / 10) {
            value = SIZE_MAX;
        } else {
            value = value * 10 + static_cast<size_t>(c - '0');
        }
    }
    return value;
}

// Case-insensitive search for "content-length" from `from`.
size_t find_content_length(std::string_view s, size_t from) {
    for (size_t i = from; i + CONTENT_LENGTH.size() <= s.size(); ++i) {
        if (iequals(s.substr(i, CONTENT_LENGTH.size()), CONTENT_LENGTH)) return i;
    }
    return std::string_view::npos;
}

}  // namespace

void FrameReader::feed(std::string_view bytes) {
    if (state_ == State::Skip && pos_ == buf_.size()) {
        size_t n = std::min(remaining_, bytes.size());
        skip(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (remaining_ == 0) state_ = State::Headers;
    }
    buf_.append(bytes);
}

void FrameReader::skip(std::string_view bytes) {
    remaining_ -= bytes.size();
    size_t to_head = std::min(bytes.size(), SKIPPED_BODY_KEPT - std::min(SKIPPED_BODY_KEPT, skipped_head_.size()));
    skipped_head_.append(bytes.substr(0, to_head));
    if (bytes.size() >= SKIPPED_BODY_KEPT) {
        skipped_tail_.assign(bytes.substr(bytes.size() - SKIPPED_BODY_KEPT));
    } else {
        skipped_tail_.append(bytes);
        if (skipped_tail_.size() > SKIPPED_BODY_KEPT) skipped_tail_.erase(0, skipped_tail_.size() - SKIPPED_BODY_KEPT);
    }
    if (remaining_ == 0) skipped_done_ = true;
}

void FrameReader::compact() {
    if (pos_ == 0) return;
    if (pos_ == buf_.size()) {
        buf_.clear();
    } else if (pos_ >= buf_.size() / 2) {
        buf_.erase(0, pos_);
    } else {
        return;
    }
    scan_ -= std::min(scan_, pos_);
    pos_ = 0;
}

std::optional<FrameEvent> FrameReader::next() {
    for (;;) {
        if (skipped_done_) {
            skipped_done_ = false;
            FrameEvent ev;
            ev.kind = FrameEvent::Kind::SkippedBody;
            ev.body = std::move(skipped_head_);
            ev.tail = std::move(skipped_tail_);
            skipped_head_.clear();
            skipped_tail_.clear();
            return ev;
        }
        switch (state_) {
        case State::Skip: {
            size_t n = std::min(remaining_, buf_.size() - pos_);
            skip(std::string_view(buf_).substr(pos_, n));
            pos_ += n;
            compact();
            if (remaining_ > 0) return std::nullopt;
            state_ = State::Headers;
            scan_ = pos_;
            continue;
        }
        case State::Body: {
            if (buf_.size() - pos_ < remaining_) return std::nullopt;
            FrameEvent ev;
            ev.kind = FrameEvent::Kind::Body;
            if (pos_ == 0 && remaining_ == buf_.size()) {
                ev.body = std::move(buf_);
                buf_.clear();
            } else {
                ev.body = buf_.substr(pos_, remaining_);
                pos_ += remaining_;
            }
            remaining_ = 0;
            state_ = State::Headers;
            compact();
            scan_ = pos_;
            return ev;
        }
        case State::Resync: {
            std::string_view view(buf_);
            size_t at = find_content_length(view, pos_);
            if (at == std::string_view::npos) {
                // Keep the tail that may hold the start of a split "Content-Length".
                size_t keep = std::min(buf_.size() - pos_, CONTENT_LENGTH.size() - 1);
                pos_ = buf_.size() - keep;
                compact();
                return std::nullopt;
            }
            pos_ = at;
            scan_ = pos_;
            state_ = State::Headers;
            compact();
            continue;
        }
        case State::Headers: {
            // Skip blank lines between frames.
            while (pos_ < buf_.size() && (buf_[pos_] == '\r' || buf_[pos_] == '\n')) {
                if (buf_[pos_] == '\r' && pos_ + 1 == buf_.size()) break;  // wait for the LF
                ++pos_;
            }
            scan_ = std::max(scan_, pos_);
            // Find the empty line that closes the block: "\n\n" or "\n\r\n".
            size_t block_start = pos_;
            size_t end = std::string::npos;
            for (size_t i = scan_; i < buf_.size(); ++i) {
                if (buf_[i] != '\n') continue;
                if (i + 1 < buf_.size() && buf_[i + 1] == '\n') {
                    end = i + 2;
                    break;
                }
                if (i + 2 < buf_.size() && buf_[i + 1] == '\r' && buf_[i + 2] == '\n') {
                    end = i + 3;
                    break;
                }
                if (i + 2 >= buf_.size()) {
                    scan_ = i;  // the closing line may still be arriving
                    break;
                }
                scan_ = i;
            }
            if (end == std::string::npos) {
                if (buf_.size() - block_start > MAX_HEADER_BYTES) {
                    pos_ = buf_.size();
                    state_ = State::Resync;
                    compact();
                    FrameEvent ev;
                    ev.kind = FrameEvent::Kind::Garbage;
                    ev.reason = "header block too long";
                    return ev;
                }
                compact();
                return std::nullopt;
            }
            if (end - block_start > MAX_HEADER_BYTES) {
                pos_ = end;
                state_ = State::Resync;
                FrameEvent ev;
                ev.kind = FrameEvent::Kind::Garbage;
                ev.reason = "header block too long";
                return ev;
            }
            auto ev = parse_headers(end, block_start);
            if (ev) return ev;
            continue;
        }
        }
    }
}

std::optional<FrameEvent> FrameReader::parse_headers(size_t end_of_block, size_t block_start) {
    std::string_view block(buf_.data() + block_start, end_of_block - block_start);
    pos_ = end_of_block;
    scan_ = pos_;

    size_t length = 0;
    int lengths_seen = 0;
    bool conflicting = false;
    std::string problem;
    while (!block.empty()) {
        size_t nl = block.find('\n');
        std::string_view line = block.substr(0, nl);
        block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            if (problem.empty()) problem = "malformed header line";
            continue;
        }
        std::string_view name = trim(line.substr(0, colon));
        if (!iequals(name, CONTENT_LENGTH)) continue;
        auto value = parse_length(trim(line.substr(colon + 1)));
        if (!value) {
            if (problem.empty()) problem = "Content-Length is not a number";
            continue;
        }
        if (lengths_seen > 0 && length != *value) conflicting = true;
        length = *value;
        ++lengths_seen;
    }
    if (conflicting) problem = "conflicting Content-Length headers";

    FrameEvent ev;
    if (lengths_seen == 0 || conflicting) {
        // Without a length the body cannot be found: look for the next frame instead. A block
        // without any length may be the tail of a body whose length was too short, with the
        // next header inside it, so the search starts within the block.
        if (lengths_seen == 0) pos_ = block_start + 1;
        state_ = State::Resync;
        ev.kind = FrameEvent::Kind::Garbage;
        ev.reason = problem.empty() ? "missing Content-Length" : problem;
        return ev;
    }
    if (problem.empty() && length <= MAX_CONTENT_LENGTH) {
        state_ = State::Body;
        remaining_ = length;
        return std::nullopt;
    }
    ev.kind = FrameEvent::Kind::Dropped;
    if (length > MAX_PLAUSIBLE_LENGTH) {
        state_ = State::Resync;
        ev.reason = "Content-Length is not a plausible length";
        return ev;
    }
    state_ = State::Skip;
    remaining_ = length;
    ev.reason = problem.empty() ? "Content-Length above the limit" : problem;
    return ev;
}

std::optional<std::string> find_string_member(std::string_view text, std::string_view key) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const std::string quoted = "\"" + std::string(key) + "\"";
    for (size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
        // A key follows '{' or ','; inside a string value no such quote can stand unescaped.
        size_t before = at;
        while (before > 0 && is_blank(text[before - 1])) --before;
        if (before > 0 && text[before - 1] != '{' && text[before - 1] != ',') continue;
        size_t i = at + quoted.size();
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) continue;
        Json value = Json::parse(text.substr(i, end + 1 - i), nullptr, /*allow_exceptions=*/false);
        if (value.is_string()) return value.get<std::string>();
    }
    return std::nullopt;
}

namespace {

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// String values at least this long are decoded here, not by the JSON reader, which spends
// about 85 instructions on every byte of a string; a document's text is nearly all of a
// didOpen or didChange message.
constexpr size_t LONG_STRING = 4096;

// What a long string stands as in the message handed to the JSON reader: a NUL, a tag and its
// index. A client may send such a string itself; put_back() then finds one too many.
constexpr std::string_view STAND_IN = std::string_view("\0olvex:", 7);

// Decodes the inside of a JSON string (between its quotes) when it holds nothing but UTF-8
// text and the escapes an editor writes; false for a "\u" escape (left to the reader) and
// for anything the reader refuses (a control byte, an unknown escape, invalid UTF-8).
bool decode_plain_string(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        size_t run = i;
        while (run < raw.size()) {
            const auto c = static_cast<unsigned char>(raw[run]);
            if (c < 0x20 || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(raw.data() + i, run - i);
        i = run;
        if (i >= raw.size()) break;
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x20) return false;
        if (c >= 0x80) {
            const utf8::Decoded d = utf8::decode(raw, i);
            if (!d.valid) return false;
            out.append(raw.data() + i, d.length);
            i += d.length;
            continue;
        }
        if (i + 1 >= raw.size()) return false;
        switch (raw[i + 1]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
        }
        i += 2;
    }
    return true;
}

// Moves each long string back to where its stand-in is; false unless the value holds exactly
// as many stand-ins as there are strings (so a client's own stand-in is always noticed).
bool put_back(Json& root, std::vector<std::string>& strings) {
    size_t found = 0;
    std::vector<Json*> stack{&root};
    while (!stack.empty()) {
        Json* j = stack.back();
        stack.pop_back();
        if (j->is_string()) {
            auto& s = j->get_ref<std::string&>();
            if (!s.starts_with(STAND_IN)) continue;
            size_t index = 0;
            const char* first = s.data() + STAND_IN.size();
            const char* last = s.data() + s.size();
            auto [end, ec] = std::from_chars(first, last, index);
            if (ec != std::errc() || end != last || index >= strings.size()) return false;
            ++found;
            s = std::move(strings[index]);
        } else if (j->is_structured()) {
            for (auto& child : *j) stack.push_back(&child);
        }
    }
    return found == strings.size();
}

}  // namespace

Json parse_body(std::string_view body) {
    auto reader = [](std::string_view text) { return Json::parse(text, nullptr, /*allow_exceptions=*/false); };
    if (body.size() < LONG_STRING) return reader(body);
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::vector<std::string> strings;
    std::string shortened;
    size_t copied = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '"') continue;
        size_t end = i + 1;
        while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
        if (end >= body.size()) break;  // no closing quote: the reader refuses the message
        size_t next = end + 1;
        while (next < body.size() && is_blank(body[next])) ++next;
        const bool is_key = next < body.size() && body[next] == ':';
        if (end - i - 1 >= LONG_STRING && !is_key) {
            std::string text;
            if (decode_plain_string(body.substr(i + 1, end - i - 1), text)) {
                shortened.append(body.data() + copied, i - copied);
                shortened += "\"\\u0000olvex:" + std::to_string(strings.size()) + '"';
                strings.push_back(std::move(text));
                copied = end + 1;
            }
        }
        i = end;
    }
    if (strings.empty()) return reader(body);
    shortened.append(body.data() + copied, body.size() - copied);
    // A string token stands where a string token stood, so the shortened message is JSON
    // exactly when the message is; should a stand-in not come back as planned, the reader
    // reads the whole message after all.
    Json j = reader(shortened);
    if (j.is_discarded() || !put_back(j, strings)) return reader(body);
    return j;
}

namespace {

// The index of the quote that closes the string opened at `open`, or npos.
size_t string_end(std::string_view s, size_t open) {
    for (size_t from = open + 1; from < s.size();) {
        const void* found = std::memchr(s.data() + from, '"', s.size() - from);
        if (found == nullptr) return std::string_view::npos;
        const size_t at = static_cast<size_t>(static_cast<const char*>(found) - s.data());
        size_t backslashes = 0;
        while (at - backslashes > open + 1 && s[at - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// Whether the arrays and objects of a body nest deeper than `limit`, read from its text
// before anything is built from it.
bool nests_deeper_than(std::string_view body, size_t limit) {
    size_t depth = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        switch (body[i]) {
        case '"':
            i = string_end(body, i);
            if (i == std::string_view::npos) return false;  // not JSON: the reader refuses it
            break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

// Reads the members of a message's top level that tell what it is ("jsonrpc", "id", "method",
// and whether "result" or "error" is there) and builds nothing of what lies deeper.
class TopLevel : public nlohmann::json_sax<Json> {
public:
    Json members = Json::object();

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(std::move(v)); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    size_t depth_ = 0;
    std::string key_;

    bool wanted() const {
        return depth_ == 1 &&
               (key_ == "jsonrpc" || key_ == "id" || key_ == "method" || key_ == "result" || key_ == "error");
    }
    bool scalar(Json v) {
        if (depth_ == 0) members = std::move(v);  // not an object: decode refuses it
        if (wanted()) members[key_] = std::move(v);
        return true;
    }
    bool open(Json empty) {
        if (depth_ == 0 && !empty.is_object()) members = Json::array();
        if (wanted()) members[key_] = std::move(empty);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
};

Message decode_value(Json j) {
    if (!j.is_object()) return Invalid{nullptr, code::INVALID_REQUEST, std::string(INVALID_REQUEST_MESSAGE)};

    Id id = nullptr;
    bool has_id = false;
    if (auto it = j.find("id"); it != j.end()) {
        if (valid_id(*it)) {
            id = std::move(*it);
            has_id = true;
        } else if (!it->is_null()) {
            return Invalid{nullptr, code::INVALID_REQUEST, std::string(INVALID_REQUEST_MESSAGE)};
        }
    }
    auto version = j.find("jsonrpc");
    if (version == j.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
        return Invalid{std::move(id), code::INVALID_REQUEST, std::string(INVALID_REQUEST_MESSAGE)};

    auto method = j.find("method");
    if (method == j.end()) {
        if (j.contains("result") || j.contains("error")) return Response{};
        return Invalid{std::move(id), code::INVALID_REQUEST, std::string(INVALID_REQUEST_MESSAGE)};
    }
    if (!method->is_string())
        return Invalid{std::move(id), code::INVALID_REQUEST, std::string(INVALID_REQUEST_MESSAGE)};

    Json params = nullptr;
    if (auto p = j.find("params"); p != j.end()) params = std::move(*p);
    std::string name = std::move(method->get_ref<std::string&>());
    if (has_id) return Request{std::move(id), std::move(name), std::move(params)};
    if (j.contains("id")) {
        // An explicit null id is neither a request we can answer by id nor a notification.
        return Invalid{nullptr, code::INVALID_REQUEST, std::string(INVALID_REQUEST_MESSAGE)};
    }
    return Notification{std::move(name), std::move(params)};
}

}  // namespace

Message decode(std::string_view body) {
    if (nests_deeper_than(body, MAX_NESTING)) {
        TopLevel top;
        if (!Json::sax_parse(body, &top)) return Invalid{nullptr, code::PARSE_ERROR, std::string(PARSE_ERROR_MESSAGE)};
        Message message = decode_value(std::move(top.members));
        const std::string reason = "nested deeper than " + std::to_string(MAX_NESTING) + " levels";
        if (auto* request = std::get_if<Request>(&message))
            return Invalid{std::move(request->id), code::INVALID_PARAMS,
                           std::string(INVALID_PARAMS_MESSAGE) + ": " + reason};
        if (auto* notification = std::get_if<Notification>(&message))
            return Ignored{std::move(notification->method), reason};
        return message;
    }
    Json j = parse_body(body);
    if (j.is_discarded()) return Invalid{nullptr, code::PARSE_ERROR, std::string(PARSE_ERROR_MESSAGE)};
    return decode_value(std::move(j));
}

std::string id_key(const Id& id) {
    if (id.is_string()) return "s" + id.get<std::string>();
    return "n" + id.dump();
}

Json result_message(const Id& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_message(const Id& id, int code, std::string_view message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json notification_message(std::string_view method, Json params) {
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string encode_frame(const Json& message) {
    std::string body = json_text(message);
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

std::string encode_result_frame(const Id& id, size_t size_hint, const std::function<void(std::string&)>& write_result) {
    constexpr std::string_view LENGTH_NAME = "Content-Length: ";
    constexpr std::string_view HEADER_END = "\r\n\r\n";
    const std::string head = R"({"jsonrpc":"2.0","id":)" + id.dump(-1, ' ', false, Json::error_handler_t::replace) +
                             R"(,"result":)";
    // The body goes after room for the header its expected length needs; the header is filled
    // in afterwards, and only a body of a length with another number of digits is moved.
    const size_t room = LENGTH_NAME.size() + std::to_string(head.size() + size_hint + 1).size() + HEADER_END.size();
    std::string out;
    out.reserve(room + head.size() + size_hint + 1);
    out.append(room, ' ');
    out += head;
    write_result(out);
    out += '}';
    const std::string header = std::string(LENGTH_NAME) + std::to_string(out.size() - room) + std::string(HEADER_END);
    out.replace(0, room, header);
    return out;
}

Lifecycle::Action Lifecycle::admit(const Request& request) {
    switch (state_) {
    case State::Uninitialized:
        if (request.method == "initialize") {
            state_ = State::Initializing;
            return Dispatch{};
        }
        return Reject{code::SERVER_NOT_INITIALIZED, NOT_INITIALIZED_MESSAGE};
    case State::Initializing:
        if (request.method == "initialize") return Reject{code::INVALID_REQUEST, INVALID_REQUEST_MESSAGE};
        return Reject{code::SERVER_NOT_INITIALIZED, NOT_INITIALIZED_MESSAGE};
    case State::Running:
        if (request.method == "initialize") return Reject{code::INVALID_REQUEST, INVALID_REQUEST_MESSAGE};
        if (request.method == "shutdown") state_ = State::ShutDown;
        return Dispatch{};
    case State::ShutDown:
    case State::Exited: return Reject{code::INVALID_REQUEST, INVALID_REQUEST_MESSAGE};
    }
    return Reject{code::INVALID_REQUEST, INVALID_REQUEST_MESSAGE};
}

Lifecycle::Action Lifecycle::admit(const Notification& notification) {
    if (state_ == State::Exited) return Ignore{};
    if (notification.method == "exit") {
        state_ = State::Exited;
        return Exit{};
    }
    if (notification.method == "$/cancelRequest") {
        if (notification.params.is_object()) {
            auto id = notification.params.find("id");
            if (id != notification.params.end() && valid_id(*id)) return Cancel{*id};
        }
        return Ignore{};
    }
    if (state_ == State::Running) return Dispatch{};
    return Ignore{};
}

void Lifecycle::initialize_finished(bool answered) {
    if (state_ != State::Initializing) return;
    state_ = answered ? State::Running : State::Uninitialized;
}

}  // namespace olvex::jsonrpc
