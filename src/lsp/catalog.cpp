/*
 * Holds the fixed table of bpftrace words offered for completion and hover, built at compile time
 * by four helpers. Each helper fixes a group's detail text, completion contexts and kind, and
 * marks the row not deprecated. There are 70 rows: 19 providers, 30 functions, 11 values and 10
 * keywords. find looks a word up by its exact name, and completion_item turns a row into a
 * protocol completion item whose kind follows from the row's group.
 */
#include "lsp/catalog.hpp"

namespace olvex::lsp::catalog {

namespace {

// Providers are offered both at the top level and where a probe provider is expected.
constexpr CatalogEntry provider(std::string_view name, std::string_view doc) {
    return {name, "probe provider", doc, CONTEXT_TOP_LEVEL | CONTEXT_PROBE_PROVIDER, CatalogKind::ProbeProvider, false};
}
// Functions and values share the expression and statement contexts, so both appear wherever either
// is asked for.
constexpr CatalogEntry function(std::string_view name, std::string_view doc) {
    return {name, "builtin function", doc, CONTEXT_EXPRESSION | CONTEXT_STATEMENT, CatalogKind::BuiltinFunction, false};
}
constexpr CatalogEntry value(std::string_view name, std::string_view doc) {
    return {name, "builtin value", doc, CONTEXT_EXPRESSION | CONTEXT_STATEMENT, CatalogKind::BuiltinValue, false};
}
// Only keywords take their contexts row by row: break only at a statement start, config only at
// the top level, if in expressions and statements.
constexpr CatalogEntry keyword(std::string_view name, uint8_t contexts, std::string_view doc) {
    return {name, "keyword", doc, contexts, CatalogKind::Keyword, false};
}

// Maps each group to a protocol completion kind: providers become events, builtin values
// variables, functions functions and keywords keywords.
constexpr protocol::CompletionItemKind item_kind(CatalogKind kind) {
    switch (kind) {
    case CatalogKind::ProbeProvider: return protocol::CompletionItemKind::Event;
    case CatalogKind::BuiltinFunction: return protocol::CompletionItemKind::Function;
    case CatalogKind::BuiltinValue: return protocol::CompletionItemKind::Variable;
    case CatalogKind::Keyword: return protocol::CompletionItemKind::Keyword;
    }
    // Reached only for a value outside the four enumerators, which the switch leaves unhandled.
    return protocol::CompletionItemKind::Text;
}

}  // namespace

// Constant-initialised: no code runs at start-up to build it.
constinit const std::array<CatalogEntry, 70> CATALOG = {{
    provider("BEGIN", "Run once when bpftrace starts."),
    provider("END", "Run once when bpftrace exits."),
    provider("bench", "Benchmark probe provider."),
    provider("fentry", "Kernel function entry probe using BTF."),
    provider("fexit", "Kernel function exit probe using BTF."),
    provider("hardware", "Hardware performance counter probe."),
    provider("interval", "Periodic interval probe."),
    provider("iter", "Kernel iterator probe."),
    provider("kprobe", "Kernel function entry probe."),
    provider("kretprobe", "Kernel function return probe."),
    provider("profile", "Timed profile probe."),
    provider("rawtracepoint", "Raw kernel tracepoint probe."),
    provider("software", "Software performance counter probe."),
    provider("test", "Test probe provider."),
    provider("tracepoint", "Kernel tracepoint probe."),
    provider("uprobe", "Userspace function entry probe."),
    provider("uretprobe", "Userspace function return probe."),
    provider("usdt", "Userspace statically defined tracepoint."),
    provider("watchpoint", "Memory watchpoint probe."),
    function("avg", "Calculate an average aggregation."),
    function("cat", "Print the contents of a file."),
    function("clear", "Remove all values from a map."),
    function("count", "Count occurrences in a map aggregation."),
    function("delete", "Delete an element from a map."),
    function("exit", "Terminate tracing."),
    function("hist", "Build a power-of-two histogram."),
    function("join", "Join an array of strings."),
    function("kaddr", "Resolve a kernel symbol address."),
    function("kstack", "Capture a kernel stack trace."),
    function("ksym", "Resolve a kernel address to a symbol."),
    function("lhist", "Build a linear histogram."),
    function("max", "Calculate a maximum aggregation."),
    function("min", "Calculate a minimum aggregation."),
    function("print", "Print a value or map."),
    function("printf", "Print formatted output."),
    function("reg", "Read a register by name."),
    function("sprintf", "Format a string."),
    function("stats", "Calculate count, average, and total statistics."),
    function("str", "Read a string from a pointer."),
    function("strcmp", "Compare strings."),
    function("strlen", "Return string length."),
    function("sum", "Calculate a sum aggregation."),
    function("sym", "Resolve an address to a symbol."),
    function("system", "Execute a shell command asynchronously."),
    function("time", "Print the current time."),
    function("uaddr", "Resolve a userspace symbol address."),
    function("ustack", "Capture a userspace stack trace."),
    function("usym", "Resolve a userspace address to a symbol."),
    function("zero", "Set all map values to zero."),
    value("args", "Probe arguments exposed by BTF or tracepoint metadata."),
    value("comm", "Current task command name."),
    value("cpu", "Current CPU identifier."),
    value("curtask", "Pointer to the current task."),
    value("elapsed", "Elapsed nanoseconds since tracing started."),
    value("gid", "Current group identifier."),
    value("nsecs", "Current timestamp in nanoseconds."),
    value("pid", "Current process identifier."),
    value("retval", "Function return value."),
    value("tid", "Current thread identifier."),
    value("uid", "Current user identifier."),
    keyword("break", CONTEXT_STATEMENT, "Exit the nearest loop."),
    keyword("config", CONTEXT_TOP_LEVEL, "Start the root script configuration block."),
    keyword("continue", CONTEXT_STATEMENT, "Continue the nearest loop."),
    keyword("for", CONTEXT_STATEMENT, "Start a loop."),
    keyword("if", CONTEXT_EXPRESSION | CONTEXT_STATEMENT, "Start a conditional block."),
    keyword("import", CONTEXT_TOP_LEVEL, "Import a bpftrace script or supported source file."),
    keyword("let", CONTEXT_TOP_LEVEL | CONTEXT_STATEMENT, "Declare a map or scratch variable."),
    keyword("macro", CONTEXT_TOP_LEVEL, "Define a hygienic macro."),
    keyword("return", CONTEXT_STATEMENT, "Return a value from a macro body."),
    keyword("while", CONTEXT_STATEMENT, "Start a while loop."),
}};

// Linear scan of the 70 rows that stops at the first match. The comparison is case-sensitive, so
// "begin" finds nothing while "BEGIN" finds the provider. The pointer refers into the static array
// and stays valid for the life of the program.
const CatalogEntry* find(std::string_view name) {
    for (const CatalogEntry& entry : CATALOG)
        if (entry.name == name) return &entry;
    return nullptr;
}

protocol::CompletionItem CatalogEntry::completion_item() const {
    protocol::CompletionItem item;
    // The views point into static text; the item gets its own copies as protocol strings.
    item.label = std::string(name);
    item.kind = item_kind(kind);
    item.detail = std::string(detail);
    // Sent as markdown, the form each row's one sentence of documentation is written in.
    item.documentation = protocol::Documentation{protocol::Documentation::Kind::Markdown, std::string(documentation)};
    // Written only when true, leaving the item's default otherwise; no row in the table sets it.
    if (deprecated) item.deprecated = true;
    return item;
}

}  // namespace olvex::lsp::catalog
