#include "syntax/parse.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os.hpp"

namespace olvex::parse {

namespace {

constexpr uint32_t MIN_ABI = 13;
constexpr uint32_t MAX_ABI = 15;

struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// Work a parse may do per byte of text, and for any text: the runtime allocates about 50
// bytes per byte on valid scripts of any size (under 30 on the scripts we know), so this is
// twenty times that; the quadratic recoveries pass it early.
constexpr uint64_t WORK_PER_BYTE = 1024;
constexpr uint64_t WORK_ALLOWANCE = uint64_t{1} << 20;
// The text is handed out in chunks so that what the lexer reads again (a struct definition
// that never closes is looked for to the end of the text at every "struct") is counted too.
constexpr uint32_t CHUNK = 4096;

// What the runtime allocated on this thread: its work, near enough, including the quadratic
// error recoveries (each copies the whole error node so far).
thread_local uint64_t t_allocated = 0;

// The runtime cannot recover from a null allocation (it would crash on it), and none of its
// state can be unwound from here: a failed allocation ends the process as out of memory.
// Sizes of zero ask for one byte, where the C library could answer with null.
void* allocated(void* p) {
    if (!p) os::exit_out_of_memory();
    return p;
}
void* counting_malloc(size_t n) {
    t_allocated += n;
    return allocated(std::malloc(std::max<size_t>(n, 1)));
}
void* counting_calloc(size_t count, size_t n) {
    t_allocated += count * n;
    return allocated(std::calloc(std::max<size_t>(count, 1), std::max<size_t>(n, 1)));
}
void* counting_realloc(void* p, size_t n) {
    t_allocated += n;
    return allocated(std::realloc(p, std::max<size_t>(n, 1)));
}

struct Budget {
    std::string_view source;
    const std::atomic<bool>* cancelled;
    uint64_t allocated_before;
    uint64_t limit;
    uint64_t read = 0;

    bool exhausted() const { return t_allocated - allocated_before + read > limit; }
};

const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
    auto* budget = static_cast<Budget*>(payload);
    // Past the budget the lexer sees the end of the text, so it stops reading at once.
    if (byte_index >= budget->source.size() || budget->exhausted()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = std::min(CHUNK, static_cast<uint32_t>(budget->source.size() - byte_index));
    budget->read += *bytes_read;
    return budget->source.data() + byte_index;
}

bool stop_parsing(TSParseState* state) {
    auto* budget = static_cast<Budget*>(state->payload);
    return budget->exhausted() || (budget->cancelled && budget->cancelled->load(std::memory_order_relaxed));
}

}  // namespace

void collect_diagnostics(TSNode node, std::vector<Diagnostic>& out) {
    syntax::walk(node, [&](TSNode n) {
        bool error = ts_node_is_error(n);
        bool missing = ts_node_is_missing(n);
        if (error || missing) {
            uint32_t start = ts_node_start_byte(n);
            std::string message = "tree-sitter parse ";
            message += missing ? "missing" : "error";
            message += " at ";
            message += syntax::type_name(n);
            out.push_back({start, std::max(ts_node_end_byte(n), start + 1), std::move(message)});
        }
        return error || missing || ts_node_has_error(n);
    });
}

namespace {

// A parse of `source` within `allowance` plus the work per byte; `exhausted` tells whether it
// ran out of that budget.
Result<syntax::Tree> parse_tree(std::string_view source, const std::atomic<bool>* cancelled, uint64_t allowance,
                                bool& exhausted, const TSRange* range = nullptr) {
    static std::once_flag counting;
    std::call_once(counting, [] { ts_set_allocator(counting_malloc, counting_calloc, counting_realloc, std::free); });
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    const TSLanguage* language = tree_sitter_bpftrace();
    uint32_t abi = ts_language_abi_version(language);
    if (abi < MIN_ABI || abi > MAX_ABI) {
        return Error("Incompatible language version " + std::to_string(abi) + ". Expected minimum " +
                     std::to_string(MIN_ABI) + ", maximum " + std::to_string(MAX_ABI))
            .context("loading tree-sitter-bpftrace grammar");
    }
    ts_parser_set_language(parser.get(), language);
    size_t length = source.size();
    if (range) {
        if (!ts_parser_set_included_ranges(parser.get(), range, 1)) return Error("parsing bpftrace source");
        length = range->end_byte - range->start_byte;
    }
    Budget budget{source, cancelled, t_allocated, allowance + WORK_PER_BYTE * length};
    TSInput input{};
    input.payload = &budget;
    input.read = read_source;
    input.encoding = TSInputEncodingUTF8;
    input.decode = nullptr;
    TSParseOptions options{};
    options.payload = &budget;
    options.progress_callback = stop_parsing;
    syntax::Tree tree(ts_parser_parse_with_options(parser.get(), nullptr, input, options));
    // A parse that ran out of budget may still have finished, on a text cut short.
    exhausted = budget.exhausted();
    return tree;
}

}  // namespace

Result<ParseResult> parse(std::string_view source, const std::atomic<bool>* cancelled) {
    bool exhausted = false;
    auto tree = parse_tree(source, cancelled, WORK_ALLOWANCE, exhausted);
    if (!tree) return std::move(tree).error();
    if (exhausted) return Error(std::string(TOO_COMPLEX), ErrorKind::TooComplex);
    if (!*tree && cancelled && cancelled->load()) return Error(std::string(CANCELLED), ErrorKind::Cancelled);
    if (!*tree) return Error("parsing bpftrace source");
    ParseResult result{{}, std::move(*tree)};
    collect_diagnostics(syntax::root(result.tree), result.diagnostics);
    return result;
}

syntax::Tree parse_piece(std::string_view text, size_t begin, size_t end, unsigned pieces,
                         const std::atomic<bool>* cancelled) {
    if (begin > end || end > text.size() || end > UINT32_MAX) return nullptr;
    // Rows and columns of the range's ends, so that the piece's nodes have the points they
    // have in the whole text.
    auto point_at = [text](size_t offset) {
        std::string_view before = text.substr(0, offset);
        size_t line_start = before.rfind('\n');
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        auto rows = std::count(before.begin(), before.end(), '\n');
        return TSPoint{static_cast<uint32_t>(rows), static_cast<uint32_t>(offset - line_start)};
    };
    TSRange range{point_at(begin), point_at(end), static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
    bool exhausted = false;
    auto tree = parse_tree(text, cancelled, WORK_ALLOWANCE / std::max(pieces, 1u), exhausted, &range);
    if (!tree || exhausted || !*tree || ts_node_has_error(syntax::root(*tree))) return nullptr;
    return std::move(*tree);
}

Result<syntax::Tree> ensure_valid(std::string_view source) {
    auto parsed = parse(source);
    if (!parsed) {
        // Refused like a syntax error, though no tree says where.
        if (parsed.error().kind() == ErrorKind::TooComplex) return std::move(parsed).error().context("parse failed");
        return std::move(parsed).error();
    }
    if (!parsed->diagnostics.empty()) return Error("parse failed: " + parsed->diagnostics.front().message);
    return std::move(parsed->tree);
}

}  // namespace olvex::parse
