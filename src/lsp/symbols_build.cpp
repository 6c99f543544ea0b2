// The build of a SymbolIndex: one depth-first walk over the tree with an explicit stack (the
// nesting of scripts is unbounded), carrying each node's ancestors so that no parent needs to
// be asked of the tree. Names are resolved through one stack per name of the bindings in the
// scopes open at the walk's position, so a use costs the same however deep it lies.

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "lsp/catalog.hpp"
#include "lsp/symbols.hpp"
#include "platform/cancel.hpp"

namespace olvex::lsp::symbols {

namespace {

using syntax::Field;
using syntax::Kind;

bool opens_code(Kind k) {
    return k == Kind::Block || k == Kind::Action || k == Kind::BlockExpression || k == Kind::MacroDefinition ||
           k == Kind::Predicate;
}

// The name stacks of scratch variables, maps and parameters.
enum class Slot : uint8_t { Scratch = 0, Map = 1, Parameter = 2 };
Slot slot_of(SymbolKind kind) { return kind == SymbolKind::Map ? Slot::Map : Slot::Scratch; }

// How a node on the walk's stack is to be treated.
enum class Mode : uint8_t {
    Walk,      // the walk rule of its kind
    Contents,  // a loop or macro body: its named children in the item's scope, no new scope
    Declare,   // a loop variable: recorded as a declaration in the item's scope
};

struct Item {
    TSNode node;
    size_t scope;
    uint32_t depth;  // number of ancestors
    Mode mode;
    // Some ancestor is a block, action, block expression, macro definition or predicate: where
    // a call may be one of a macro.
    bool in_code;
};

// The length of the token "@name" (or "@" alone) that begins a map use's text.
size_t map_token_length(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (text.empty() || text[0] != '@') return 0;
    size_t n = 1;
    if (n < text.size() && letter(text[n])) {
        while (n < text.size() && (letter(text[n]) || (text[n] >= '0' && text[n] <= '9'))) ++n;
    }
    return n;
}

}  // namespace

bool valid_identifier(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (text.empty() || !letter(text[0])) return false;
    return std::all_of(text.begin() + 1, text.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool same_node(TSNode a, TSNode b) {
    if (ts_node_is_null(a) || ts_node_is_null(b)) return false;
    return ts_node_symbol(a) == ts_node_symbol(b) && ts_node_start_byte(a) == ts_node_start_byte(b) &&
           ts_node_end_byte(a) == ts_node_end_byte(b);
}

bool is_mutating_map_call(std::span<const TSNode> ancestors, std::string_view text) {
    size_t i = ancestors.size();
    while (i > 0 && syntax::kind(ancestors[i - 1]) == Kind::ParenthesizedExpression) --i;
    // ancestors[i - 1] is the first ancestor that is no parenthesised expression.
    if (i < 2 || syntax::kind(ancestors[i - 1]) != Kind::Arguments) return false;
    TSNode call = ancestors[i - 2];
    if (syntax::kind(call) != Kind::CallExpression) return false;
    TSNode function = syntax::field(call, Field::Function);
    if (ts_node_is_null(function)) return false;
    std::string_view name = syntax::text(function, text);
    return name == "zero" || name == "clear" || name == "delete";
}

class SymbolIndex::Builder {
public:
    Builder(SymbolIndex& index, std::string_view text, const std::atomic<bool>* cancelled)
        : ix_(index), text_(text), cancel_(cancelled) {}

    // False when the build was stopped through the cancellation flag.
    bool run(TSNode root) {
        // Room for what scripts typically hold, so the lists and lookups seldom grow: growing
        // copies them and touches fresh memory, which costs more than the walk itself.
        size_t size = text_.size();
        ix_.scopes.reserve(size / 96 + 1);
        ix_.bindings.reserve(size / 48);
        ix_.occurrences.reserve(size / 24);
        ix_.scope_variables.reserve(size / 48);
        // Growing this one moves a string per name, a few milliseconds at a time on a large text.
        ix_.free_names.reserve(size / 32);
        ix_.scopes.push_back({std::nullopt, 0, text_.size(), ScopeKind::Root});
        scope_state_.push_back({0, NONE, true});
        chain_.push_back(0);
        if (ts_node_is_null(root)) return true;
        cursor_.emplace(root);
        hoist_macros(root);
        return !cancel_.stopped() && walk(root);
    }

private:
    static constexpr size_t NONE = static_cast<size_t>(-1);

    // What the walk knows of a scope besides the index's Scope.
    struct ScopeState {
        size_t owner;         // the nearest macro scope at or around it, else the root
        size_t last_binding;  // into bindings_in_scope_: the newest of its bindings, or NONE
        bool open;            // on chain_
    };
    // One binding of a scope, linked to the scope's previous one.
    struct ScopeBinding {
        size_t slot;
        size_t binding;  // into bindings or named_bindings, after the slot's kind
        size_t previous;
    };

    SymbolIndex& ix_;
    std::string_view text_;
    // Asked at every item and at every child of a wide node (the root's children take
    // milliseconds to list).
    cancel::Check cancel_;
    std::vector<Item> stack_;
    std::vector<TSNode> ancestors_;         // of the item being handled, outermost first
    std::vector<TSNode> kids_;              // scratch buffer for a node's named children
    std::optional<syntax::Cursor> cursor_;  // for wide nodes' children

    // The scopes open at the walk's position, outermost first, and for every name the
    // bindings of that name in them, innermost last: the binding a use finds is the top of its
    // name's stack. A scope's bindings go on the stacks when it opens and off when it closes.
    std::vector<size_t> chain_;
    std::vector<ScopeState> scope_state_;  // by scope
    std::vector<ScopeBinding> bindings_in_scope_;
    ScopeLookup slot_ids_;  // (0, Slot, name) -> index into slots_
    std::vector<std::vector<size_t>> slots_;

    // Every top-level macro gets its binding and definition before any use is recorded.
    void hoist_macros(TSNode root) {
        named_children(root);
        for (TSNode child : kids_) {
            if (syntax::kind(child) != Kind::MacroDefinition) continue;
            TSNode name = syntax::field(child, Field::Name);
            if (!ts_node_is_null(name)) record_named(name, 0, NamedKind::Macro);
        }
    }

    // Fills kids_ with the named children of `n`, in order.
    void named_children(TSNode n) {
        kids_.clear();
        uint32_t count = ts_node_named_child_count(n);
        if (count == 0) return;  // leaves are most nodes
        // Indexed access costs the child's position per call, which is cheaper than a cursor's
        // steps for the few children most nodes have; wide nodes take the cursor.
        if (count <= 8) {
            for (uint32_t i = 0; i < count; ++i) kids_.push_back(ts_node_named_child(n, i));
            return;
        }
        cursor_->reset(n);
        if (!cursor_->goto_first_child()) return;
        do {
            // A stopped build is thrown away, so the list may stay short.
            if (cancel_.should_stop()) return;
            TSNode c = cursor_->node();
            if (ts_node_is_named(c)) kids_.push_back(c);
        } while (cursor_->goto_next_sibling());
    }

    // Pushes the named children of `parent` (an item at `depth`) to be walked in `scope`, so
    // that they come off the stack in document order.
    void push_children(TSNode parent, size_t scope, uint32_t depth, bool in_code) {
        named_children(parent);
        for (size_t i = kids_.size(); i-- > 0;) stack_.push_back({kids_[i], scope, depth + 1, Mode::Walk, in_code});
    }

    bool walk(TSNode root) {
        stack_.push_back({root, 0, 0, Mode::Walk, false});
        while (!stack_.empty()) {
            if (cancel_.should_stop()) return false;
            Item item = stack_.back();
            stack_.pop_back();
            ancestors_.resize(item.depth);
            open_scope(item.scope);
            walk_node(item);
        }
        return true;
    }

    // Makes `scope` the innermost open scope. The items of a scope follow the item that created
    // it, so either it is open already, with scopes of earlier items inside it to close, or it
    // is new, or a loop's scope after its header, and its parent is open.
    void open_scope(size_t scope) {
        if (chain_.back() == scope) return;
        if (!scope_state_[scope].open) {
            const size_t parent = *ix_.scopes[scope].parent;
            while (chain_.back() != parent) close_innermost();
            chain_.push_back(scope);
            scope_state_[scope].open = true;
            for (size_t b = scope_state_[scope].last_binding; b != NONE; b = bindings_in_scope_[b].previous)
                slots_[bindings_in_scope_[b].slot].push_back(bindings_in_scope_[b].binding);
            return;
        }
        while (chain_.back() != scope) close_innermost();
    }

    void close_innermost() {
        const size_t scope = chain_.back();
        chain_.pop_back();
        scope_state_[scope].open = false;
        for (size_t b = scope_state_[scope].last_binding; b != NONE; b = bindings_in_scope_[b].previous)
            slots_[bindings_in_scope_[b].slot].pop_back();
    }

    // Applies the rule of one item; its children go on the stack.
    void walk_node(const Item& item) {
        TSNode node = item.node;
        Kind kind = syntax::kind(node);
        if (item.mode == Mode::Declare) {
            record_variable(node, item.scope, AccessKind::Declaration);
            return;
        }
        // Recording reads the ancestors, which still end with the node's parent here.
        if (item.mode == Mode::Walk) {
            if (kind == Kind::MapVariable || kind == Kind::ScratchVariable)
                record_variable(node, item.scope, std::nullopt);
            else if (kind == Kind::Identifier)
                record_identifier(node, item.in_code);
        }
        ancestors_.push_back(node);
        bool child_in_code = item.in_code || opens_code(kind);
        if (item.mode == Mode::Walk) {
            switch (kind) {
            case Kind::Block:
            case Kind::Action:
            case Kind::BlockExpression:
                push_children(node, new_scope(item.scope, node, ScopeKind::Block), item.depth, child_in_code);
                return;
            case Kind::ForStatement:
                if (walk_for(item, child_in_code)) return;
                break;
            case Kind::MacroDefinition: walk_macro(item); return;
            case Kind::ProbesList:
            case Kind::StringLiteral:
                // Nothing below these is ever recorded (a probe's words are no names, and
                // the root holds no parameters), unless error recovery put it there.
                if (!ts_node_has_error(node)) return;
                break;
            default: break;
            }
        }
        push_children(node, item.scope, item.depth, child_in_code);
    }

    // The loop's own scope covers the body only; the loop variable is declared in it, the
    // iterated range or map is walked outside it, and the body's statements come last.
    bool walk_for(const Item& item, bool child_in_code) {
        TSNode body = syntax::field(item.node, Field::Body);
        if (ts_node_is_null(body)) return false;
        size_t loop_scope = new_scope(item.scope, body, ScopeKind::Block);
        named_children(item.node);
        stack_.push_back({body, loop_scope, item.depth + 1, Mode::Contents, child_in_code});
        for (size_t i = kids_.size(); i-- > 0;) {
            TSNode c = kids_[i];
            if (same_node(c, body)) continue;
            if (syntax::kind(c) == Kind::ScratchVariable)
                stack_.push_back({c, loop_scope, item.depth + 1, Mode::Declare, child_in_code});
            else
                stack_.push_back({c, item.scope, item.depth + 1, Mode::Walk, child_in_code});
        }
        return true;
    }

    // Parameters are declared in the macro's scope and the body is walked in it; the name was
    // recorded by the hoisting and nothing else of the definition is walked.
    void walk_macro(const Item& item) {
        size_t macro_scope = new_scope(item.scope, item.node, ScopeKind::Macro);
        TSNode params = syntax::field(item.node, Field::Parameters);
        if (!ts_node_is_null(params)) {
            named_children(params);
            for (TSNode p : kids_) {
                Kind k = syntax::kind(p);
                if (k == Kind::MapVariable || k == Kind::ScratchVariable)
                    record_variable(p, macro_scope, AccessKind::Declaration);
                else if (k == Kind::Identifier)
                    record_named(p, macro_scope, NamedKind::Parameter);
            }
        }
        TSNode body = syntax::field(item.node, Field::Body);
        if (!ts_node_is_null(body)) stack_.push_back({body, macro_scope, item.depth + 1, Mode::Contents, true});
    }

    size_t new_scope(size_t parent, TSNode node, ScopeKind kind) {
        ix_.scopes.push_back({parent, ts_node_start_byte(node), ts_node_end_byte(node), kind});
        size_t index = ix_.scopes.size() - 1;
        scope_state_.push_back({kind == ScopeKind::Macro ? index : scope_state_[parent].owner, NONE, false});
        return index;
    }

    // A name with its hash, computed once per use.
    struct Name {
        std::string_view text;
        size_t hash;
        explicit Name(std::string_view t) : text(t), hash(name_hash(t)) {}
    };

    // The innermost binding of that name in the open scopes.
    std::optional<size_t> innermost(Slot slot, const Name& name) const {
        auto it = slot_ids_.find(ScopedNameView{0, static_cast<uint8_t>(slot), name.text, name.hash});
        if (it == slot_ids_.end() || slots_[it->second].empty()) return std::nullopt;
        return slots_[it->second].back();
    }

    // Enters a new binding of `scope` on its name's stack. It is the innermost of its name
    // there: either `scope` is the innermost open scope, or no open scope inside it binds the
    // name (a map that goes to its macro), or `scope` is not open yet (a macro's parameters).
    void enter_binding(size_t scope, Slot slot, const Name& name, size_t binding) {
        ScopedNameView key{0, static_cast<uint8_t>(slot), name.text, name.hash};
        auto it = slot_ids_.find(key);
        if (it == slot_ids_.end()) {
            slots_.emplace_back();
            it = slot_ids_.emplace(ScopedName{0, key.kind, std::string(name.text), name.hash}, slots_.size() - 1).first;
        }
        ScopeState& state = scope_state_[scope];
        bindings_in_scope_.push_back({it->second, binding, state.last_binding});
        state.last_binding = bindings_in_scope_.size() - 1;
        if (state.open) slots_[it->second].push_back(binding);
    }

    size_t binding_in_scope(size_t scope, SymbolKind kind, const Name& name) {
        ScopedNameView key{scope, static_cast<uint8_t>(kind), name.text, name.hash};
        if (auto it = ix_.scope_variables.find(key); it != ix_.scope_variables.end()) return it->second;
        ix_.bindings.push_back({std::nullopt, std::string(name.text), {}, scope, kind, false});
        size_t index = ix_.bindings.size() - 1;
        // The smallest heap block holds three indexes anyway; most bindings need no more.
        ix_.bindings.back().occurrences.reserve(3);
        ix_.scope_variables.emplace(ScopedName{scope, key.kind, std::string(name.text), name.hash}, index);
        enter_binding(scope, slot_of(kind), name, index);
        return index;
    }

    size_t named_binding_in_scope(size_t scope, NamedKind kind, const Name& name) {
        ScopedNameView key{scope, static_cast<uint8_t>(kind), name.text, name.hash};
        if (auto it = ix_.scope_named.find(key); it != ix_.scope_named.end()) return it->second;
        ix_.named_bindings.push_back({std::string(name.text), {}, {}, scope, kind});
        size_t index = ix_.named_bindings.size() - 1;
        ix_.named_bindings.back().occurrences.reserve(3);
        ix_.scope_named.emplace(ScopedName{scope, key.kind, std::string(name.text), name.hash}, index);
        // Macros are looked up in the root alone; parameters from the uses in their macro.
        if (kind == NamedKind::Parameter) enter_binding(scope, Slot::Parameter, name, index);
        return index;
    }

    void push_named_occurrence(size_t binding, TSNode node, AccessKind access) {
        ix_.named_occurrences.push_back({binding, {ts_node_start_byte(node), ts_node_end_byte(node)}, access});
        size_t index = ix_.named_occurrences.size() - 1;
        NamedBinding& b = ix_.named_bindings[binding];
        b.occurrences.push_back(index);
        if (access == AccessKind::Declaration) b.definitions.push_back(index);
    }

    void record_named(TSNode node, size_t scope, NamedKind kind) {
        std::string_view name = syntax::text(node, text_);
        if (!valid_identifier(name)) return;
        push_named_occurrence(named_binding_in_scope(scope, kind, Name(name)), node, AccessKind::Declaration);
    }

    // Access of a variable use from its parent (ancestors_ ends with the parent); `plain` tells
    // whether a write is a plain "=" assignment.
    AccessKind access_of(TSNode node, bool is_map, bool& plain) const {
        plain = false;
        if (ancestors_.empty()) return AccessKind::Read;
        TSNode parent = ancestors_.back();
        switch (syntax::kind(parent)) {
        case Kind::DeclarationStatement:
            if (same_node(syntax::field(parent, Field::Name), node)) return AccessKind::Declaration;
            break;
        case Kind::MapDeclaration: return AccessKind::Declaration;
        case Kind::AssignmentStatement:
            if (same_node(syntax::field(parent, Field::Left), node)) {
                TSNode op = syntax::field(parent, Field::Operator);
                plain = !ts_node_is_null(op) && syntax::text(op, text_) == "=";
                return AccessKind::Write;
            }
            break;
        case Kind::UpdateExpression: return AccessKind::Write;
        default: break;
        }
        if (is_map && is_mutating_map_call(ancestors_, text_)) return AccessKind::Write;
        return AccessKind::Read;
    }

    // `scope` is the innermost open scope, but for a macro's parameters, which are declared
    // before the macro's scope opens; declarations look no further than their own scope.
    size_t choose_binding(size_t scope, SymbolKind kind, const Name& name, AccessKind access) {
        if (kind == SymbolKind::Scratch) {
            if (access == AccessKind::Declaration) return binding_in_scope(scope, kind, name);
            if (auto b = innermost(Slot::Scratch, name)) return *b;
            return binding_in_scope(scope, kind, name);
        }
        if (access == AccessKind::Declaration && scope != 0) return binding_in_scope(scope, kind, name);
        // The root's maps are not searched from inside: a map there is the root's only when it
        // belongs to no macro.
        if (scope != 0)
            if (auto b = innermost(Slot::Map, name); b && ix_.bindings[*b].scope != 0) return *b;
        // A map belongs to the nearest enclosing macro, else to the whole script.
        return binding_in_scope(scope_state_[scope].owner, kind, name);
    }
    void record_variable(TSNode node, size_t scope, std::optional<AccessKind> given) {
        Kind k = syntax::kind(node);
        if (k != Kind::MapVariable && k != Kind::ScratchVariable) return;
        bool is_map = k == Kind::MapVariable;
        std::string_view node_text = syntax::text(node, text_);
        // A map's own token is "@" and a name, as the lexer reads it; a blank or a comment may
        // stand between it and its subscript.
        if (is_map) node_text = node_text.substr(0, map_token_length(node_text));
        if (node_text.empty() || node_text[0] != (is_map ? '@' : '$')) return;
        std::string_view name = node_text.substr(1);
        if (name.empty() ? !is_map : !valid_identifier(name)) return;

        bool plain = false;
        AccessKind access = given ? *given : access_of(node, is_map, plain);
        SymbolKind kind = is_map ? SymbolKind::Map : SymbolKind::Scratch;
        size_t binding = choose_binding(scope, kind, Name(name), access);

        uint64_t start = ts_node_start_byte(node);
        ix_.occurrences.push_back({binding, {start, start + node_text.size()}, access});
        size_t index = ix_.occurrences.size() - 1;
        Binding& b = ix_.bindings[binding];
        b.occurrences.push_back(index);
        if (access == AccessKind::Declaration) {
            if (!b.declared) {
                b.definition = index;
                b.declared = true;
            }
        } else if (access == AccessKind::Write && !b.definition && (is_map || plain)) {
            b.definition = index;
        }
    }

    // ancestors_ ends with the identifier's parent.
    void record_identifier(TSNode node, bool in_code) {
        std::string_view text = syntax::text(node, text_);
        // Zero-width nodes of error recovery and other non-names record nothing.
        if (!valid_identifier(text)) return;
        Name name(text);
        TSNode parent = ancestors_.empty() ? TSNode{} : ancestors_.back();
        Kind parent_kind = ancestors_.empty() ? Kind::Other : syntax::kind(parent);
        if (parent_kind == Kind::MacroDefinition) return;
        // A field after "." or "->", a struct's name and the members of offsetof name no macro
        // or parameter, so a rename never touches them; but bpftrace puts a macro's argument in
        // place of offsetof's first member word (the "f" of "f.a.b"), so that word may name a
        // parameter.
        switch (parent_kind) {
        case Kind::StructType: return;
        case Kind::OffsetofExpression:
            if (ts_node_start_byte(syntax::field(parent, Field::Member)) != ts_node_start_byte(node)) return;
            break;
        case Kind::FieldExpression:
            if (ts_node_start_byte(syntax::field(parent, Field::Field)) == ts_node_start_byte(node)) return;
            break;
        default: break;
        }
        // Inside its macro a parameter is referred to by its name wherever it stands: a type
        // passed to the macro (through typeof) takes the place of the parameter where the body
        // names it as a type.
        if (auto p = innermost(Slot::Parameter, name)) {
            push_named_occurrence(*p, node, AccessKind::Read);
            return;
        }
        if (parent_kind == Kind::Probe || parent_kind == Kind::ConfigAssignment || !in_code) return;
        // A type word, a field's object or an offsetof member names no macro.
        const bool macro_position = parent_kind != Kind::FieldExpression && parent_kind != Kind::TypeSpecifier &&
                                    parent_kind != Kind::PointerType && parent_kind != Kind::OffsetofExpression;
        if (macro_position) {
            if (auto m = ix_.named_in_scope(0, NamedKind::Macro, name.text, name.hash)) {
                push_named_occurrence(*m, node, AccessKind::Read);
                return;
            }
            // A call of a name that is neither a macro nor a builtin becomes a macro without
            // definition. (The call test comes last here: it asks the tree for a field.)
            bool is_call = parent_kind == Kind::CallExpression &&
                           same_node(syntax::field(parent, Field::Function), node);
            if (is_call && !catalog::find(text)) {
                push_named_occurrence(named_binding_in_scope(0, NamedKind::Macro, name), node, AccessKind::Read);
                return;
            }
        }
        // A macro or parameter given this name would capture the identifier.
        ix_.free_names.push_back(
            {std::string(text), {ts_node_start_byte(node), ts_node_end_byte(node)}, macro_position});
    }
};

SymbolIndex SymbolIndex::build(std::string_view text, TSNode root) {
    SymbolIndex index;
    Builder(index, text, nullptr).run(root);
    return index;
}

SymbolIndex SymbolIndex::build(std::string_view text, const syntax::Tree& tree) {
    return build(text, tree ? syntax::root(tree) : TSNode{});
}

std::optional<SymbolIndex> SymbolIndex::build(std::string_view text, const syntax::Tree& tree,
                                              const std::atomic<bool>* cancelled) {
    struct Work {
        SymbolIndex index;
        std::optional<Builder> builder;
    };
    auto work = std::make_unique<Work>();
    work->builder.emplace(work->index, text, cancelled);
    if (!work->builder->run(tree ? syntax::root(tree) : TSNode{})) {
        // What a stopped build holds takes milliseconds to free on a large text; the caller
        // stopped it not to wait for that.
        syntax::release(std::move(work), text.size());
        return std::nullopt;
    }
    return std::move(work->index);
}

std::optional<size_t> SymbolIndex::variable_in_scope(size_t scope, SymbolKind kind, std::string_view name,
                                                     size_t hash) const {
    auto it = scope_variables.find(ScopedNameView{scope, static_cast<uint8_t>(kind), name, hash});
    if (it == scope_variables.end()) return std::nullopt;
    return it->second;
}

std::optional<size_t> SymbolIndex::named_in_scope(size_t scope, NamedKind kind, std::string_view name,
                                                  size_t hash) const {
    auto it = scope_named.find(ScopedNameView{scope, static_cast<uint8_t>(kind), name, hash});
    if (it == scope_named.end()) return std::nullopt;
    return it->second;
}

}  // namespace olvex::lsp::symbols
