#pragma once
// Small helpers for tests that look at syntax trees.

#include <string>
#include <string_view>
#include <vector>

#include "syntax/parse.hpp"
#include "syntax/syntax.hpp"

namespace olvex::testing {

struct Parsed {
    std::string source;
    parse::ParseResult result;
    TSNode root() const { return syntax::root(result.tree); }
    bool clean() const { return result.diagnostics.empty() && !ts_node_has_error(root()); }
};

inline Parsed parse_text(std::string source) {
    auto r = parse::parse(source);
    if (!r) return {std::move(source), {}};
    return {std::move(source), std::move(r).value()};
}

// The first node of `kind` in pre-order, or a null node.
inline TSNode first_of(const Parsed& p, std::string_view kind) {
    TSNode found{};
    bool done = false;
    syntax::walk(p.root(), [&](TSNode n) {
        if (done) return false;
        if (syntax::type_name(n) == kind) {
            found = n;
            done = true;
            return false;
        }
        return true;
    });
    return found;
}

// S-expression of the first node of `kind` (anonymous children and all fields shown).
inline std::string sexp_of(const std::string& source, std::string_view kind) {
    Parsed p = parse_text(source);
    TSNode n = first_of(p, kind);
    if (ts_node_is_null(n)) return "<no " + std::string(kind) + ">";
    return syntax::sexp(n, p.source);
}

// Leaf tokens as "kind:text" (anonymous tokens as their text), extras included.
inline std::vector<std::string> leaves(const Parsed& p) {
    std::vector<std::string> out;
    syntax::walk(p.root(), [&](TSNode n) {
        if (ts_node_child_count(n) == 0) {
            std::string_view k = syntax::type_name(n);
            std::string_view t = syntax::text(n, p.source);
            if (ts_node_is_missing(n))
                out.push_back("MISSING:" + std::string(k));
            else if (ts_node_is_named(n))
                out.push_back(std::string(k) + ":" + std::string(t));
            else
                out.push_back(std::string(t));
        }
        return true;
    });
    return out;
}

}  // namespace olvex::testing
