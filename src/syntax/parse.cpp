#include "syntax/parse.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cancel.hpp"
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
// The text is handed out in chunks so that what the lexer reads again is counted too: a block
// comment that never closes is looked for to the end of the text at every "/*". A byte read
// takes longer than ten allocated, so it weighs sixteen; valid scripts read each byte about
// twice.
constexpr uint32_t CHUNK = 4096;
constexpr uint64_t READ_WEIGHT = 16;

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

    bool exhausted() const { return t_allocated - allocated_before + READ_WEIGHT * read > limit; }
    bool stopped() const { return exhausted() || (cancelled && cancelled->load(std::memory_order_relaxed)); }
};

const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
    auto* budget = static_cast<Budget*>(payload);
    // Past the budget, or once cancelled, the lexer sees the end of the text, so it stops
    // reading at once: a scanner that reads far ahead would otherwise hold off the check of
    // stop_parsing.
    if (byte_index >= budget->source.size() || budget->stopped()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = std::min(CHUNK, static_cast<uint32_t>(budget->source.size() - byte_index));
    budget->read += *bytes_read;
    return budget->source.data() + byte_index;
}

bool stop_parsing(TSParseState* state) { return static_cast<Budget*>(state->payload)->stopped(); }

std::string diagnostic_message(TSNode node) {
    std::string message = "tree-sitter parse ";
    message += ts_node_is_missing(node) ? "missing" : "error";
    message += " at ";
    message += syntax::type_name(node);
    return message;
}

}  // namespace

void collect_diagnostics(TSNode node, std::vector<Diagnostic>& out) {
    syntax::walk(node, [&](TSNode n) {
        bool error = ts_node_is_error(n);
        bool missing = ts_node_is_missing(n);
        if (error || missing) {
            uint32_t start = ts_node_start_byte(n);
            out.push_back({start, std::max(ts_node_end_byte(n), start + 1), diagnostic_message(n)});
        }
        return error || missing || ts_node_has_error(n);
    });
}

std::optional<std::string> first_diagnostic_message(TSNode node) {
    std::optional<std::string> found;
    syntax::walk(node, [&](TSNode n) {
        if (found) return false;
        if (ts_node_is_error(n) || ts_node_is_missing(n)) {
            found = diagnostic_message(n);
            return false;
        }
        return ts_node_has_error(n);
    });
    return found;
}

Result<ParseResult> parse(std::string_view source, const std::atomic<bool>* cancelled) {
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
    Budget budget{source, cancelled, t_allocated, WORK_ALLOWANCE + WORK_PER_BYTE * source.size()};
    TSInput input{};
    input.payload = &budget;
    input.read = read_source;
    input.encoding = TSInputEncodingUTF8;
    input.decode = nullptr;
    TSParseOptions options{};
    options.payload = &budget;
    options.progress_callback = stop_parsing;
    syntax::Tree tree(ts_parser_parse_with_options(parser.get(), nullptr, input, options));
    // A parse that ran out of budget may still have finished, on a text cut short; even a
    // finished tree may be of a text cut short once cancelled.
    const bool exhausted = budget.exhausted();
    if (exhausted || (cancelled && cancelled->load())) {
        // A parse stopped halfway keeps its partial tree in the parser. Freeing either takes
        // milliseconds on a large text, which the caller stopped the parse not to wait for.
        syntax::release(std::move(parser), source.size());
        syntax::release(std::move(tree), source.size());
        if (exhausted) return Error(std::string(TOO_COMPLEX), ErrorKind::TooComplex);
        return cancel::cancelled("parse");
    }
    if (!tree) return Error("parsing bpftrace source");
    ParseResult result{{}, std::move(tree)};
    collect_diagnostics(syntax::root(result.tree), result.diagnostics);
    return result;
}

Result<syntax::Tree> ensure_valid(std::string_view source, const std::atomic<bool>* cancelled) {
    auto parsed = parse(source, cancelled);
    if (!parsed) {
        // Refused like a syntax error, though no tree says where.
        if (parsed.error().kind() == ErrorKind::TooComplex) return std::move(parsed).error().context("parse failed");
        return std::move(parsed).error();
    }
    if (!parsed->diagnostics.empty()) return Error("parse failed: " + parsed->diagnostics.front().message);
    return std::move(parsed->tree);
}

}  // namespace olvex::parse
