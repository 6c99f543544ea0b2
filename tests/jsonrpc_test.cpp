/*
 * Exercises the JSON-RPC transport layer. FrameReader splits a byte stream into Content-Length
 * frames and recovers from malformed ones. find_string_member, decode and parse_body read and
 * classify bodies, the encode helpers build outgoing frames, and Lifecycle admits messages
 * according to protocol state. In the tests, chunks are fed to a FrameReader and events are pulled
 * with next() until it returns empty, while decode and the encoders are checked on their own. Most
 * tests are table-driven, with a fresh object per case and failures tagged by case name or body
 * prefix. The Lifecycle scripts depend on step order, because each action depends on what was
 * admitted before.
 */
#include "platform/jsonrpc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvex::jsonrpc {
namespace {

using Kind = FrameEvent::Kind;

// Feeds the chunks one after another and collects every event; bodies are recorded as text,
// drops as "<dropped>" and garbage as "<garbage>".
std::vector<std::string> frame_events(const std::vector<std::string>& chunks, FrameReader& reader) {
    std::vector<std::string> out;
    for (const auto& chunk : chunks) {
        reader.feed(chunk);
        // Events are drained after every chunk, so a frame split across chunks only appears once
        // its last byte has been fed.
        while (auto ev = reader.next()) {
            // Other kinds, such as SkippedBody, are not recorded, so the expected lists in the
            // tables only ever contain bodies and these two markers.
            if (ev->kind == Kind::Body) out.push_back(ev->body);
            if (ev->kind == Kind::Dropped) out.push_back("<dropped>");
            if (ev->kind == Kind::Garbage) out.push_back("<garbage>");
        }
    }
    return out;
}

// One-character chunks hit every possible split point in headers, separators and bodies, which
// shows whether results depend on where chunks happen to end.
std::vector<std::string> bytewise(const std::string& s) {
    std::vector<std::string> out;
    for (char c : s) out.emplace_back(1, c);
    return out;
}

// name labels a failing case, chunks are fed in order, and events is the expected output in
// frame_events notation.
struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
};

TEST(FrameReader, SplitsAndRecoversFromBadFrames) {
    const std::string ok = "Content-Length: 2\r\n\r\n{}";
    // Most bad cases are followed by a good frame to show that the reader resyncs. A header block
    // with no usable length (missing, non-numeric, signed, hex, or two differing values) gives one
    // <garbage>. A line without a colon gives <dropped> instead, because the length was already
    // known and that body is skipped. Header names match regardless of case, and spaces around the
    // value are tolerated, so "CONTENT-LENGTH:  3 " gives "abc".
    const std::vector<FramingCase> cases = {
        {"crlf", {ok}, {"{}"}},
        {"bare line feeds", {"Content-Length: 2\n\n{}"}, {"{}"}},
        {"other headers and case",
         {"content-type: application/vscode-jsonrpc; charset=utf-8\r\nCONTENT-LENGTH:  3 \r\n\r\nabc"},
         {"abc"}},
        {"two frames in one chunk", {ok + "Content-Length: 1\r\n\r\nx"}, {"{}", "x"}},
        {"split inside header and body", {"Content-Le", "ngth: 5\r", "\n\r\nhel", "lo"}, {"hello"}},
        {"blank lines between frames", {ok + "\r\n\r\n" + ok}, {"{}", "{}"}},
        {"empty body", {"Content-Length: 0\r\n\r\n" + ok}, {"", "{}"}},
        {"missing length resyncs", {"Content-Type: x\r\n\r\n{\"a\":1}" + ok}, {"<garbage>", "{}"}},
        {"non-numeric length resyncs", {"Content-Length: ten\r\n\r\n0123456789" + ok}, {"<garbage>", "{}"}},
        {"signed length resyncs", {"Content-Length: -1\r\n\r\n" + ok}, {"<garbage>", "{}"}},
        {"hex length resyncs", {"Content-Length: 0x2\r\n\r\n{}" + ok}, {"<garbage>", "{}"}},
        {"conflicting lengths resync", {"Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc" + ok}, {"<garbage>", "{}"}},
        {"line without colon skips the body", {"Content-Length: 2\r\nbogus\r\n\r\n{}" + ok}, {"<dropped>", "{}"}},
        {"garbage before a frame", {"hello world\r\n\r\n" + ok}, {"<garbage>", "{}"}},
        {"partial frame gives nothing", {"Content-Length: 10\r\n\r\nabc"}, {}},
    };
    // Each case gets its own reader so that leftover buffered bytes from one case cannot change
    // the next.
    for (const auto& c : cases) {
        FrameReader reader;
        EXPECT_EQ(frame_events(c.chunks, reader), c.events) << c.name;
    }
}

TEST(FrameReader, ByteByByteFeedingMatchesWholeFeeding) {
    // "abc" is followed directly by another header block with no separator, the second frame uses
    // bare line feeds, and "nonsense" is a header block without a length.
    const std::string stream =
        "Content-Length: 3\r\n\r\nabcX-Other: 1\r\nContent-Length: 2\n\n{}"
        "nonsense\r\n\r\nContent-Length: 1\r\n\r\nz";
    FrameReader whole, bytes;
    auto expected = frame_events({stream}, whole);
    EXPECT_EQ(expected, (std::vector<std::string>{"abc", "{}", "<garbage>", "z"}));
    // The reader may not commit to a header, a body or a garbage run before it has enough bytes,
    // or the two lists would differ.
    EXPECT_EQ(frame_events(bytewise(stream), bytes), expected);
}

TEST(FrameReader, OversizedBodyIsSkippedWithoutBeingStored) {
    FrameReader reader;
    // One byte over the limit is enough to refuse the body.
    const size_t length = MAX_CONTENT_LENGTH + 1;
    // <dropped> comes as soon as the header block ends, before any body byte arrives.
    std::vector<std::string> events = frame_events({"Content-Length: " + std::to_string(length) + "\r\n\r\n"}, reader);
    EXPECT_EQ(events, std::vector<std::string>{"<dropped>"});
    const std::string chunk(1 << 20, 'x');
    size_t sent = 0;
    // Only whole 1 MiB (1 << 20 byte) chunks are sent while they fit inside the body. buffered()
    // staying at 0 shows that skipped bytes are discarded rather than held.
    while (sent + chunk.size() <= length) {
        reader.feed(chunk);
        EXPECT_FALSE(reader.next().has_value());
        EXPECT_EQ(reader.buffered(), 0u);
        sent += chunk.size();
    }
    // rest finishes the body exactly, so the following header starts right at the frame boundary.
    std::string rest(length - sent, 'x');
    EXPECT_EQ(frame_events({rest + "Content-Length: 2\r\n\r\n{}"}, reader), std::vector<std::string>{"{}"});
}

TEST(FrameReader, AbsurdLengthDoesNotOverflow) {
    FrameReader reader;
    // The length is far beyond any 64-bit integer. It must be refused, not wrapped to a small
    // value that would take "abc" as the body.
    EXPECT_EQ(frame_events({"Content-Length: 99999999999999999999999999\r\n\r\nabc"}, reader),
              std::vector<std::string>{"<dropped>"});
}

TEST(FrameReader, FindsTheNextFrameAfterAShortOrImplausibleLength) {
    const std::string ok = "Content-Length: 2\r\n\r\n{}";
    // With length 5 the body is the five bytes {"a": and the leftover 12} is reported as garbage.
    // With a length of two billion the reader does not wait out those bytes: the good frame inside
    // that range is still delivered after <dropped>.
    const std::vector<FramingCase> cases = {
        // The next header stands in the tail of the body that the short length left unread.
        {"short length", {"Content-Length: 5\r\n\r\n{\"a\":12}" + ok}, {"{\"a\":", "<garbage>", "{}"}},
        {"short length, split", bytewise("Content-Length: 5\r\n\r\n{\"a\":12}" + ok), {"{\"a\":", "<garbage>", "{}"}},
        {"beyond any real frame", {"Content-Length: 2000000000\r\n\r\n{\"x\":1}" + ok}, {"<dropped>", "{}"}},
        {"overflowing", {"Content-Length: 99999999999999999999999999\r\n\r\nabc" + ok}, {"<dropped>", "{}"}},
    };
    for (const auto& c : cases) {
        FrameReader reader;
        EXPECT_EQ(frame_events(c.chunks, reader), c.events) << c.name;
    }
}

TEST(FrameReader, SkippedBodyKeepsItsStartAndEnd) {
    FrameReader reader;
    // Ten bytes over the limit, so the body is skipped while its start and end are kept.
    const size_t length = MAX_CONTENT_LENGTH + 10;
    const std::string head = R"({"jsonrpc":"2.0","method":"textDocument/didChange")";
    const std::string tail = R"("uri":"file:///a.bt"}})";
    std::string middle(1 << 20, 'x');
    // head arrives in the same chunk as the header, so it forms the first bytes of the skipped
    // body.
    reader.feed("Content-Length: " + std::to_string(length) + "\r\n\r\n" + head);
    size_t sent = head.size();
    std::optional<FrameEvent> skipped;
    // Drains all ready events and keeps only the latest SkippedBody.
    auto collect = [&] {
        while (auto ev = reader.next())
            if (ev->kind == Kind::SkippedBody) skipped = std::move(ev);
    };
    collect();
    // The loop stops with exactly tail.size() body bytes outstanding. n is clamped so the filler
    // never overshoots into the place the tail must occupy.
    while (sent + tail.size() < length) {
        size_t n = std::min(middle.size(), length - tail.size() - sent);
        reader.feed(std::string_view(middle).substr(0, n));
        sent += n;
        collect();
    }
    // SkippedBody is not reported until the whole body has passed.
    EXPECT_FALSE(skipped.has_value());
    // The tail completes the body, and a good frame follows in the same chunk.
    reader.feed(tail + "Content-Length: 2\r\n\r\n{}");
    std::vector<std::string> bodies;
    while (auto ev = reader.next()) {
        if (ev->kind == Kind::SkippedBody) skipped = std::move(ev);
        if (ev->kind == Kind::Body) bodies.push_back(ev->body);
    }
    ASSERT_TRUE(skipped.has_value());
    // The event keeps SKIPPED_BODY_KEPT bytes from each end of the body: body starts with head and
    // tail ends with tail.
    EXPECT_EQ(skipped->body.size(), SKIPPED_BODY_KEPT);
    EXPECT_TRUE(skipped->body.starts_with(head));
    EXPECT_EQ(skipped->tail.size(), SKIPPED_BODY_KEPT);
    EXPECT_TRUE(skipped->tail.ends_with(tail));
    EXPECT_EQ(bodies, std::vector<std::string>{"{}"});
}

TEST(FindStringMember, ReadsCompletePairsOnly) {
    struct Case {
        std::string text;
        std::optional<std::string> uri;
    };
    // The search may start mid-text after stray "}]," and tolerates spaces around the colon. It
    // turns \/ into / but leaves %20 as it is. It passes over a "uri" whose value is a number and
    // goes on to a later string one. Empty text gives nullopt.
    const std::vector<Case> cases = {
        {R"({"textDocument":{"uri":"file:///a.bt","version":2})", "file:///a.bt"},
        {R"(xx"}],"textDocument":{ "uri" : "file:///b%20c.bt"}})", "file:///b%20c.bt"},
        {R"({"uri":"file:\/\/\/e.bt"})", "file:///e.bt"},
        // Inside a string value the key's quotes are escaped; a value cut off is no value.
        {R"({"text":"say \"uri\":\"file:///no\"","x":1})", std::nullopt},
        {R"({"text":"say \"uri":"x"})", std::nullopt},
        {R"({"textDocument":{"uri":"file:///cut)", std::nullopt},
        {R"({"uri":5,"textDocument":{"uri":"file:///f.bt"}})", "file:///f.bt"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_string_member(c.text, "uri"), c.uri) << c.text;
}

TEST(FrameReader, EndlessHeaderIsRefused) {
    FrameReader reader;
    // A header line longer than MAX_HEADER_BYTES with no line end.
    std::string junk(MAX_HEADER_BYTES + 10, 'a');
    auto events = frame_events({junk, "\r\n\r\nContent-Length: 1\r\n\r\nq"}, reader);
    // The overlong line is reported once as garbage, and the frame after it is still read.
    EXPECT_EQ(events, (std::vector<std::string>{"<garbage>", "q"}));
    // A small buffered() shows that the overlong header was thrown away rather than accumulated.
    EXPECT_LT(reader.buffered(), 64u);
}

// What decode makes of a body, written compactly: "request id method", "notification method",
// "response", "ignored method", or "invalid code id".
std::string describe(const Message& m) {
    // id.dump() writes JSON, so a string id keeps its quotes and "1" stays distinct from 1.
    if (auto* r = std::get_if<Request>(&m)) return "request " + r->id.dump() + " " + r->method;
    if (auto* n = std::get_if<Notification>(&m)) return "notification " + n->method;
    if (auto* i = std::get_if<Ignored>(&m)) return "ignored " + i->method;
    if (std::holds_alternative<Response>(m)) return "response";
    // Anything not matched above is taken to be Invalid; std::get throws if it is some other
    // alternative.
    const auto& inv = std::get<Invalid>(m);
    return "invalid " + std::to_string(inv.code) + " " + inv.id.dump();
}

TEST(Decode, ClassifiesBodies) {
    // Text that does not parse, including truncated JSON or an invalid byte inside a string, gives
    // -32700 with a null id. Valid JSON that is not an object gives -32600 with a null id. An
    // object with an integer or string id but a wrong or missing version, a non-string method, or
    // neither method nor result gives -32600 under that id. Fractional, boolean and null ids are
    // not carried over, so the error has a null id. Negative integer ids are accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", "request 1 initialize"},
        {R"({"jsonrpc":"2.0","id":"a-7","method":"shutdown"})", "request \"a-7\" shutdown"},
        {R"({"jsonrpc":"2.0","id":-4,"method":"x"})", "request -4 x"},
        {R"({"jsonrpc":"2.0","method":"initialized","params":{}})", "notification initialized"},
        {R"({"jsonrpc":"2.0","id":3,"result":null})", "response"},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"m"}})", "response"},
        {"not json", "invalid -32700 null"},
        {"", "invalid -32700 null"},
        {R"({"jsonrpc":"2.0","id":1,"method":"x")", "invalid -32700 null"},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":\"\xff\"}", "invalid -32700 null"},
        {"[1,2]", "invalid -32600 null"},
        {"42", "invalid -32600 null"},
        {R"({"id":1,"method":"x"})", "invalid -32600 1"},
        {R"({"jsonrpc":"1.0","id":1,"method":"x"})", "invalid -32600 1"},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", "invalid -32600 1"},
        {R"({"jsonrpc":"2.0","id":1})", "invalid -32600 1"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", "invalid -32600 null"},
        {R"({"jsonrpc":"2.0","id":true,"method":"x"})", "invalid -32600 null"},
        {R"({"jsonrpc":"2.0","id":null,"method":"x"})", "invalid -32600 null"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(describe(decode(body)), expected) << body;
}

TEST(Decode, KeepsParamsAndSurvivesDeepNesting) {
    auto m = decode(R"({"jsonrpc":"2.0","id":2,"method":"m","params":{"a":[1,2]}})");
    ASSERT_TRUE(std::holds_alternative<Request>(m));
    // params are kept as parsed JSON, not as text.
    EXPECT_EQ(std::get<Request>(m).params, (Json{{"a", {1, 2}}}));

    // 200000 levels: a notification nested this deep is expected to come back as ignored, and a
    // bare run of brackets as a parse error, not to fail any other way.
    const size_t depth = 200000;
    std::string nested = R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(depth, '[') +
                         std::string(depth, ']') + "}";
    EXPECT_EQ(describe(decode(nested)), "ignored m");
    EXPECT_EQ(describe(decode(std::string(depth, '['))), "invalid -32700 null");
}

// Depth is counted from the text before anything is built: a request nested too deep is
// refused as invalid parameters under its id (wherever the id stands), a notification is
// ignored, and brackets inside strings do not count.
TEST(Decode, RefusesMessagesNestedTooDeep) {
    // Builds levels opening brackets followed by as many closing ones, which is nesting of exactly
    // that depth.
    auto nest = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto request = [](const std::string& params) {
        return R"({"jsonrpc":"2.0","id":9,"method":"m","params":)" + params + "}";
    };
    const std::string deepest_kept = nest(MAX_NESTING - 1);  // the message is one level more
    const std::string too_deep = nest(MAX_NESTING);
    const std::string brackets(1000, '[');
    // The id is found even after the params ("late"). A deep settings payload in a notification is
    // ignored. A deep result is still a response. A wrong version is reported as -32600 before
    // depth is considered, and truncated text is -32700. The last case puts 2000 '[' inside one
    // string, around an escaped quote, to show that brackets and escaped quotes inside strings do
    // not end or count toward the depth.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {request(deepest_kept), "request 9 m"},
        {request(too_deep), "invalid -32602 9"},
        {request(nest(60000)), "invalid -32602 9"},
        {R"({"jsonrpc":"2.0","method":"m","params":)" + too_deep + R"(,"id":"late"})", "invalid -32602 \"late\""},
        {R"({"jsonrpc":"2.0","method":"workspace/didChangeConfiguration","params":{"settings":)" + nest(60000) + "}}",
         "ignored workspace/didChangeConfiguration"},
        {R"({"jsonrpc":"2.0","id":4,"result":)" + too_deep + "}", "response"},
        {R"({"jsonrpc":"1.0","id":4,"method":"m","params":)" + too_deep + "}", "invalid -32600 4"},
        {R"({"jsonrpc":"2.0","id":4,"method":"m","params":)" + too_deep, "invalid -32700 null"},
        {request("[\"" + brackets + "\\\"" + brackets + "\"]"), "request 9 m"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(describe(decode(body)), expected) << body.substr(0, 80);
    auto refused = decode(request(too_deep));
    // The message text is compared verbatim, so any change to its wording must be made here too.
    EXPECT_EQ(std::get<Invalid>(refused).message, "Invalid params: nested deeper than 128 levels");
}

// Long string values are decoded apart from the JSON reader; whatever the message, the value
// (or the refusal) is the reader's own.
TEST(ParseBody, GivesWhatTheJsonReaderGives) {
    // 5000 bytes makes every value long enough to go through parse_body's separate string
    // decoding.
    const std::string text(5000, 'x');
    // Mixes escaped quotes, backslash, tab, slash, backspace, form feed and carriage return with
    // raw multi-byte text ahead of the long run.
    const std::string plain = "BEGIN { printf(\\\"%s\\\\n\\\", \\\"\xC3\xA9\xF0\x9F\x98\x80\\\"); }\\t\\/\\b\\f\\r" +
                              text;
    auto change = [](const std::string& inner) {
        return R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"contentChanges":[{"text":")" + inner +
               R"("}]}})";
    };
    // An escaped NUL followed by a prefix. The cases below follow it with '0', '1' or 'x', and
    // each must parse exactly as Json::parse would parse it.
    const std::string stand_in = R"(\u0000olvex:)";
    const std::vector<std::string> bodies = {
        change(plain),
        change(text + R"(\u00e9 \ud83d\ude00)"),  // \u escapes: left to the reader
        change(text + "\x01"),                    // a raw control byte
        change(text + "\xC0\xAF"),                // an overlong sequence
        change(text + "\xED\xA0\x80"),            // an encoded surrogate
        change(text + R"(\x)"),                   // an unknown escape
        change(text + R"(\\)") + "  ",            // an escaped backslash just before the quote
        R"({"a":")" + text + R"(", "b": [")" + text + R"(", 1, {"c": ")" + plain + R"("}]})",
        R"({")" + text + R"(" : "key", "v": ")" + text + R"("})",  // a long key stays with the reader
        R"({"a":")" + text + R"(", "b":")" + stand_in + R"(0"})",  // a stand-in sent by the client
        R"({"a":")" + text + R"(", "b":")" + stand_in + R"(1"})",
        R"({"a":")" + text + R"(", "b":")" + stand_in + R"(x"})",
        R"({"a":")" + text + R"(", "b": tru})",  // invalid after the string
        R"({"a": tru ")" + text + R"("})",       // invalid before it
        R"({"a":")" + text,                      // no closing quote
        R"([")" + text + R"(",])",
        "\"" + text + "\"",
    };
    for (const std::string& body : bodies) {
        // Bodies exceed 5000 bytes, so the trace shows only the first 80 and the last 20.
        SCOPED_TRACE(body.substr(0, 80) + " ... " + body.substr(body.size() - 20));
        // The nullptr callback and false disable exceptions, so a refusal shows up as a discarded
        // value. The two readers must agree on refusal and, when they accept, on the value.
        Json expected = Json::parse(body, nullptr, false);
        Json got = parse_body(body);
        EXPECT_EQ(got.is_discarded(), expected.is_discarded());
        if (!expected.is_discarded()) {
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(Encode, FramesByByteLengthAndReplacesBadUtf8) {
    // é takes two bytes in UTF-8, so the header must count bytes, not characters.
    std::string frame = encode_frame(notification_message("m", Json{{"t", "é"}}));
    std::string body = R"({"jsonrpc":"2.0","method":"m","params":{"t":"é"}})";
    EXPECT_EQ(frame, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);

    std::string bad = encode_frame(result_message(1, Json("a\xff")));
    // The 0xff byte cannot appear in valid UTF-8. The test expects it to be replaced in the
    // output, not copied through.
    EXPECT_NE(bad.find("a\xef\xbf\xbd"), std::string::npos);

    EXPECT_EQ(error_message(nullptr, code::PARSE_ERROR, "Parse error"),
              Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"));
    // A numeric id and a string id with the same digits must give different keys.
    EXPECT_NE(id_key(Json(1)), id_key(Json("1")));
}

// A result written into the frame: the header must match the body whatever the size hint was,
// including hints whose length has another number of digits than the body's.
TEST(Encode, ResultFrameHeaderMatchesBodyForAnyHint) {
    const std::string result = "[" + std::string(5000, '7') + "]";
    const std::string body = R"({"jsonrpc":"2.0","id":"x","result":)" + result + "}";
    const std::string expected = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Hints of 0, 9, the exact size and 100000 give headers whose digit counts differ from the
    // true length. Each must still produce the exact expected frame. The callback appends the
    // result text to out.
    for (size_t hint : {size_t{0}, size_t{9}, result.size(), size_t{100000}}) {
        EXPECT_EQ(encode_result_frame(Json("x"), hint, [&](std::string& out) { out += result; }), expected)
            << "hint " << hint;
    }
}

// One step of a life-cycle script: a message and the action expected for it.
struct Step {
    bool request;
    const char* method;
    const char* action;         // "dispatch", "reject <code>", "ignore", "exit", "cancel"
    // 1 calls initialize_finished(true), -1 calls initialize_finished(false), and 0 calls nothing.
    int finish_initialize = 0;  // after this step: 1 answered, -1 failed
};

std::string action_name(const Lifecycle::Action& a) {
    if (std::holds_alternative<Lifecycle::Dispatch>(a)) return "dispatch";
    if (auto* r = std::get_if<Lifecycle::Reject>(&a)) return "reject " + std::to_string(r->code);
    if (std::holds_alternative<Lifecycle::Ignore>(a)) return "ignore";
    if (std::holds_alternative<Lifecycle::Exit>(a)) return "exit";
    // Any action not matched above is reported as cancel.
    return "cancel";
}

void run_script(const char* name, const std::vector<Step>& steps) {
    Lifecycle life;
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        // Every request uses id 1 and null params. $/cancelRequest gets {"id":1} so that it names
        // that id, and other notifications get null params.
        Lifecycle::Action a = s.request ? life.admit(Request{1, s.method, nullptr})
                                        : life.admit(Notification{s.method, std::string(s.method) == "$/cancelRequest"
                                                                                ? Json{{"id", 1}}
                                                                                : Json(nullptr)});
        EXPECT_EQ(action_name(a), s.action) << name << " step " << i << " " << s.method;
        // State changes only through admit and initialize_finished, applied in step order.
        if (s.finish_initialize) life.initialize_finished(s.finish_initialize > 0);
    }
}

TEST(Lifecycle, FollowsTheProtocol) {
    // Before initialize, requests get -32002 and notifications are ignored. A hover while
    // initialize is still pending also gets -32002, and a second initialize gets -32600. After
    // shutdown, further requests, including another shutdown, get -32600. The first exit exits and
    // the second is ignored.
    run_script("normal", {
                             {true, "textDocument/hover", "reject -32002"},
                             {false, "textDocument/didOpen", "ignore"},
                             {true, "initialize", "dispatch"},
                             {true, "textDocument/hover", "reject -32002"},
                             {true, "initialize", "reject -32600", 1},
                             {false, "initialized", "dispatch"},
                             {true, "initialize", "reject -32600"},
                             {true, "textDocument/codeAction", "dispatch"},
                             {false, "$/cancelRequest", "cancel"},
                             {true, "shutdown", "dispatch"},
                             {true, "textDocument/hover", "reject -32600"},
                             {true, "shutdown", "reject -32600"},
                             {false, "textDocument/didOpen", "ignore"},
                             {false, "exit", "exit"},
                             {false, "exit", "ignore"},
                         });
    // A failed initialize leaves the server uninitialized, so shutdown gets -32002 and initialize
    // can be dispatched again.
    run_script("failed initialize may be retried", {
                                                       {true, "initialize", "dispatch", -1},
                                                       {true, "shutdown", "reject -32002"},
                                                       {true, "initialize", "dispatch", 1},
                                                       {true, "shutdown", "dispatch"},
                                                   });
    // exit is honoured even when no initialize was ever sent.
    run_script("exit before initialize", {{false, "exit", "exit"}});
}

}  // namespace
}  // namespace olvex::jsonrpc
