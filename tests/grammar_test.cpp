// The bpftrace grammar: the language record's figures, the trees it builds, the lexer's
// decisions and the external scanner.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tree_util.hpp"

extern "C" {
#include "tree_sitter/parser.h"
}

extern "C" {
// These are the external scanner's four entry points, declared with C linkage so that
// StateSerialisation can drive them directly with no parser involved.
void* tree_sitter_bpftrace_external_scanner_create(void);
void tree_sitter_bpftrace_external_scanner_destroy(void*);
unsigned tree_sitter_bpftrace_external_scanner_serialize(void*, char*);
void tree_sitter_bpftrace_external_scanner_deserialize(void*, const char*, unsigned);
}

using olvex::testing::first_of;
using olvex::testing::leaves;
using olvex::testing::parse_text;
using olvex::testing::Parsed;
using olvex::testing::sexp_of;
namespace syntax = olvex::syntax;

namespace {

// Every test reads the language record through this one call, and the figures below are checked on
// the value it returns.
const TSLanguage* lang() { return tree_sitter_bpftrace(); }

// ---------------------------------------------------------------------------------------------
// The language record. Symbol numbers matter beyond naming: the runtime compares them when it
// chooses between two parses, so a drift here changes trees.

TEST(LanguageRecord, Figures) {
    // The record's layout must match ABI version 15; the remaining figures pin the grammar's size,
    // so any added or removed rule, token, alias or field fails here first.
    EXPECT_EQ(ts_language_abi_version(lang()), 15u);
    EXPECT_EQ(lang()->symbol_count, 259u);
    EXPECT_EQ(lang()->alias_count, 2u);
    // The public count includes alias symbols, so it is the 259 grammar symbols plus the 2
    // aliases, which gives 261.
    EXPECT_EQ(ts_language_symbol_count(lang()), 261u);
    EXPECT_EQ(lang()->token_count, 141u);
    EXPECT_EQ(lang()->external_token_count, 1u);
    // The 35 fields are checked one by one, by name and id, in FieldNames below.
    EXPECT_EQ(ts_language_field_count(lang()), 35u);
    EXPECT_EQ(lang()->max_alias_sequence_length, 9u);
    EXPECT_EQ(lang()->supertype_count, 0u);
    // A null keyword lexer and a zero capture token mean the language has no keyword extraction.
    // The keyword cases among the trees, such as 'break' read as an identifier, therefore come
    // from the ordinary state-dependent lexer.
    EXPECT_EQ(lang()->keyword_lex_fn, nullptr);
    EXPECT_EQ(lang()->keyword_capture_token, 0);
    EXPECT_STREQ(ts_language_name(lang()), "bpftrace");
    // Metadata comes back as a pointer that may be null, so the ASSERT stops the test before any
    // version field is read.
    const TSLanguageMetadata* meta = ts_language_metadata(lang());
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->major_version, 0);
    EXPECT_EQ(meta->minor_version, 1);
    EXPECT_EQ(meta->patch_version, 0);
}

TEST(LanguageRecord, TerminalNumbersAndNames) {
    // Every terminal in symbol order: the end symbol, the 139 lexical tokens, the external one.
    const std::vector<std::string> expected = {
        "end",
        "line_comment",
        "block_comment",
        "hashbang",
        ";",
        "config",
        "=",
        "{",
        "}",
        "c_preproc",
        "c_preproc_block",
        "import",
        "let",
        "macro",
        "(",
        ",",
        ")",
        "/",
        "BEGIN",
        "END",
        "begin",
        "end",
        ":",
        "fentry",
        "f",
        "fexit",
        "fr",
        "kfunc",
        "kretfunc",
        "kprobe",
        "k",
        "kretprobe",
        "kr",
        "uprobe",
        "u",
        "uretprobe",
        "ur",
        "tracepoint",
        "t",
        "rawtracepoint",
        "rt",
        "hardware",
        "h",
        "software",
        "s",
        "bench",
        "test",
        "us",
        "ms",
        "hz",
        "profile",
        "p",
        "interval",
        "i",
        "iter",
        "it",
        "usdt",
        "U",
        "+",
        "watchpoint",
        "w",
        "r",
        "x",
        "return_statement",
        "break_statement",
        "continue_statement",
        "if",
        "comptime",
        "else",
        "while",
        "unroll",
        "for",
        "..",
        "<<=",
        ">>=",
        "+=",
        "-=",
        "*=",
        "/=",
        "%=",
        "&=",
        "|=",
        "^=",
        "%",
        "*",
        "-",
        "<<",
        ">>",
        "<=",
        ">=",
        "<",
        ">",
        "==",
        "!=",
        "&",
        "^",
        "|",
        "&&",
        "||",
        "[",
        "]",
        "typeof",
        "bool",
        "int8",
        "int16",
        "int32",
        "int64",
        "uint8",
        "uint16",
        "uint32",
        "uint64",
        "struct",
        "string_type",
        ".",
        "->",
        "sizeof",
        "offsetof",
        "?",
        "!",
        "~",
        "++",
        "--",
        "\"",
        "string_content",
        "escape_sequence",
        "integer_literal",
        "true",
        "false",
        "map_variable_token1",
        "script_parameter",
        "scratch_variable",
        "identifier",
        "wildcard_identifier",
        "file_identifier",
        "identifier_with_dash",
        "bpf_identifier",
        "argn_identifier",
        "retval_identifier",
        "args_keyword",
        "decimal_number",
        "c_struct",
    };
    // The size check comes first so the loop cannot index past the list. 'end' appears twice in
    // the list: as symbol 0, for the end of input, and as symbol 21, the lowercase keyword.
    ASSERT_EQ(expected.size(), 141u);
    for (TSSymbol s = 0; s < expected.size(); ++s) {
        // Streaming the number makes a failure point at the exact symbol that moved.
        EXPECT_EQ(ts_language_symbol_name(lang(), s), expected[s]) << "terminal " << s;
    }
    // Named tokens are visible nodes; the map-name token is hidden; the rest are anonymous.
    EXPECT_EQ(ts_language_symbol_type(lang(), 1), TSSymbolTypeRegular);
    // By the list above, symbol 1 is line_comment and 125 is integer_literal (both regular).
    // Symbol 128 is map_variable_token1 (auxiliary). Symbol 4 is ';' and 122 is the double quote
    // (both anonymous).
    EXPECT_EQ(ts_language_symbol_type(lang(), 125), TSSymbolTypeRegular);
    EXPECT_EQ(ts_language_symbol_type(lang(), 128), TSSymbolTypeAuxiliary);
    EXPECT_EQ(ts_language_symbol_type(lang(), 4), TSSymbolTypeAnonymous);
    EXPECT_EQ(ts_language_symbol_type(lang(), 122), TSSymbolTypeAnonymous);
    // Terminals occupy symbols 0 to 140, so 141 is the first nonterminal, and it is the root rule
    // source_file.
    EXPECT_STREQ(ts_language_symbol_name(lang(), 141), "source_file");
}

TEST(LanguageRecord, FieldNames) {
    const std::vector<std::string> expected = {
        "address",   "alternative", "argn",        "argument", "arguments",  "binary",       "body",
        "condition", "consequence", "count",       "event",    "field",      "function",     "index",
        "left",      "length",      "member",      "mode",     "module",     "name",         "namespace",
        "object",    "operator",    "parameters",  "pin",      "program_id", "program_name", "provider",
        "rate",      "right",       "subprovider", "subsys",   "type",       "unit",         "value",
    };
    // Comparing the count with the list first also catches a field added at the end, which the
    // loop alone would never reach.
    ASSERT_EQ(ts_language_field_count(lang()), expected.size());
    // Field ids start at 1, with id 0 meaning no field. Hence the loop runs from 1 and reads
    // expected[f - 1]; the names run in alphabetical order.
    for (TSFieldId f = 1; f <= expected.size(); ++f)
        EXPECT_EQ(ts_language_field_name_for_id(lang(), f), expected[f - 1]);
}

TEST(LanguageRecord, NodeKindsAndAliases) {
    // The alias kinds and the names that renamed hidden rules show are visible kinds.
    for (const char* name :
         {"block_expression", "expression_statement", "assignment_statement", "declaration_statement",
          "binary_expression", "ustd_provider", "watchpoint_mode", "indexes_list"}) {
        // With is_named set to true, the lookup returns 0 when no visible kind has that name. A
        // nonzero symbol therefore proves that each alias or renamed rule is exposed as a named
        // node.
        EXPECT_NE(ts_language_symbol_for_name(lang(), name, static_cast<uint32_t>(strlen(name)), true), 0) << name;
    }
}

// Unlike the alias check above, this test fails both ways: on a visible kind the grammar gains and
// on a listed kind it loses.
TEST(LanguageRecord, NamedKindsAreExactlyTheVocabulary) {
    const std::set<std::string> expected = {
        // token kinds
        "line_comment",
        "block_comment",
        "hashbang",
        "c_preproc",
        "c_preproc_block",
        "return_statement",
        "break_statement",
        "continue_statement",
        "string_type",
        "string_content",
        "escape_sequence",
        "integer_literal",
        "script_parameter",
        "scratch_variable",
        "identifier",
        "wildcard_identifier",
        "file_identifier",
        "identifier_with_dash",
        "bpf_identifier",
        "argn_identifier",
        "retval_identifier",
        "args_keyword",
        "decimal_number",
        "c_struct",
        // rule kinds
        "source_file",
        "preamble",
        "config_block",
        "config_assignment",
        "import_statement",
        "map_declaration",
        "macro_definition",
        "macro_parameters",
        "action_block",
        "probes_list",
        "predicate",
        "probe",
        "begin_end_provider",
        "fentry_fexit_provider",
        "kprobe_kretprobe_provider",
        "uprobe_uretprobe_provider",
        "tracepoint_provider",
        "rawtracepoint_provider",
        "hardware_event_provider",
        "software_event_provider",
        "bench_test_provider",
        "time_unit",
        "profile_interval_provider",
        "iter_provider",
        "ustd_provider",
        "watchpoint_provider",
        "watchpoint_mode",
        "action",
        "block",
        "if_statement",
        "else_clause",
        "if_expression",
        "else_expression",
        "while_statement",
        "unroll_statement",
        "for_statement",
        "range",
        "assignment_statement",
        "declaration_statement",
        "binary_expression",
        "call_expression",
        "arguments",
        "cast_expression",
        "comptime_expression",
        "type_specifier",
        "array_type",
        "typeof_expression",
        "pointer_type",
        "integer_type",
        "struct_type",
        "field_expression",
        "subscript_expression",
        "sizeof_expression",
        "offsetof_expression",
        "pointer_expression",
        "conditional_expression",
        "unary_expression",
        "tuple_expression",
        "parenthesized_expression",
        "update_expression",
        "string_literal",
        "boolean_literal",
        "map_variable",
        "indexes_list",
        // alias kinds
        "block_expression",
        "expression_statement",
    };
    // A duplicate entry would collapse silently in the set, so this size check guards the list
    // itself before it is compared.
    ASSERT_EQ(expected.size(), 90u);
    std::set<std::string> actual;
    // The scan covers every symbol, alias symbols included, since ts_language_symbol_count counts
    // them. Only regular ones are kept, and a name shared by several symbols counts once.
    for (TSSymbol s = 0; s < ts_language_symbol_count(lang()); ++s)
        if (ts_language_symbol_type(lang(), s) == TSSymbolTypeRegular)
            actual.insert(ts_language_symbol_name(lang(), s));
    EXPECT_EQ(actual, expected);
}

// ---------------------------------------------------------------------------------------------
// Trees. Each case is a script, the kind of the first node to look at, and that node's tree.

struct TreeCase {
    const char* source;
    const char* kind;
    // In the expected trees, anonymous tokens appear in double quotes and named leaves show their
    // source text in backquotes. A field prefixes its child as 'name:'.
    const char* tree;
};

// This fixture is parameterised over TREE_CASES; gtest names each instance by its index in that
// array.
class Trees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(Trees, Shape) {
    const TreeCase& c = GetParam();
    // Parsed keeps the source alongside the tree, which the printer needs to show leaf text.
    Parsed p = parse_text(c.source);
    // Printing the whole tree on failure shows where an error node sits, which the single compared
    // subtree may not contain.
    EXPECT_TRUE(p.clean()) << c.source << "\n" << syntax::sexp(p.root(), p.source);
    // sexp_of works from the source text rather than from p, so the shape is checked on its own
    // parse.
    EXPECT_EQ(sexp_of(c.source, c.kind), c.tree) << c.source;
}

// A few cases need care. 'BEGIN, { }' keeps a trailing comma, and for 'bench:f, test:g' only the
// first probe is compared. A minus glued to a number becomes part of the literal, as in '-1' and
// '(x) -1', unless an operand stands before it: 'a -1' is a subtraction. '- 1' with a space is a
// unary_expression. 'if ($x) { 1 }' becomes an if_expression when ';' follows it and an
// if_statement when another statement follows.
const TreeCase TREE_CASES[] = {
    // File structure and probes.
    {"BEGIN, END { }", "probes_list",
     "(probes_list (probe provider: (begin_end_provider \"BEGIN\")) \",\" (probe provider: (begin_end_provider "
     "\"END\")))"},
    {"BEGIN, { }", "probes_list", "(probes_list (probe provider: (begin_end_provider \"BEGIN\")) \",\")"},
    {"kprobe:vfs_read { }", "probe",
     "(probe provider: (kprobe_kretprobe_provider \"kprobe\") \":\" function: (wildcard_identifier `vfs_read`))"},
    {"kprobe:mod:func { }", "probe",
     "(probe provider: (kprobe_kretprobe_provider \"kprobe\") \":\" module: (wildcard_identifier `mod`) \":\" "
     "function: (wildcard_identifier `func`))"},
    {"kr:$1 { }", "probe",
     "(probe provider: (kprobe_kretprobe_provider \"kr\") \":\" function: (script_parameter `$1`))"},
    {"fentry:bpf:123:prog* { }", "probe",
     "(probe provider: (fentry_fexit_provider \"fentry\") \":\" subprovider: (bpf_identifier `bpf`) \":\" program_id: "
     "(decimal_number `123`) \":\" program_name: (wildcard_identifier `prog*`))"},
    {"fentry:bpf:prog { }", "probe",
     "(probe provider: (fentry_fexit_provider \"fentry\") \":\" subprovider: (bpf_identifier `bpf`) \":\" "
     "program_name: (wildcard_identifier `prog`))"},
    {"rt:sched_switch { }", "probe",
     "(probe provider: (rawtracepoint_provider \"rt\") \":\" function: (wildcard_identifier `sched_switch`))"},
    {"uprobe:/bin/bash:readline { }", "probe",
     "(probe provider: (uprobe_uretprobe_provider \"uprobe\") \":\" binary: (file_identifier `/bin/bash`) \":\" "
     "function: (identifier `readline`))"},
    {"tracepoint:syscalls:sys_enter_* { }", "probe",
     "(probe provider: (tracepoint_provider \"tracepoint\") \":\" subsys: (wildcard_identifier `syscalls`) \":\" "
     "event: (wildcard_identifier `sys_enter_*`))"},
    {"hardware:cache-misses:1000000 { }", "probe",
     "(probe provider: (hardware_event_provider \"hardware\") \":\" event: (identifier_with_dash `cache-misses`) \":\" "
     "count: (integer_literal `1000000`))"},
    {"s:page-faults { }", "probe",
     "(probe provider: (software_event_provider \"s\") \":\" event: (identifier_with_dash `page-faults`))"},
    {"bench:f, test:g { }", "probe",
     "(probe provider: (bench_test_provider \"bench\") \":\" function: (identifier `f`))"},
    {"profile:hz:99 { }", "probe",
     "(probe provider: (profile_interval_provider \"profile\") \":\" \"hz\" \":\" rate: (integer_literal `99`))"},
    {"interval:s:1 { }", "probe",
     "(probe provider: (profile_interval_provider \"interval\") \":\" unit: (time_unit \"s\") \":\" count: "
     "(integer_literal `1`))"},
    {"i:1 { }", "probe", "(probe provider: (profile_interval_provider \"i\") \":\" count: (integer_literal `1`))"},
    {"iter:task:/sys/fs/bpf/p { }", "probe",
     "(probe provider: (iter_provider \"iter\") \":\" object: (identifier `task`) \":\" pin: (file_identifier "
     "`/sys/fs/bpf/p`))"},
    {"watchpoint:0x1000:8:w { }", "probe",
     "(probe provider: (watchpoint_provider \"watchpoint\") \":\" address: (integer_literal `0x1000`) \":\" length: "
     "(integer_literal `8`) \":\" mode: (watchpoint_mode \"w\"))"},
    {"watchpoint:func+arg1:8:x { }", "probe",
     "(probe provider: (watchpoint_provider \"watchpoint\") \":\" function: (identifier `func`) \"+\" argn: "
     "(argn_identifier `arg1`) \":\" length: (integer_literal `8`) \":\" mode: (watchpoint_mode \"x\"))"},
    {"usdt:/bin/app:ns:probe { }", "probe",
     "(probe provider: (ustd_provider \"usdt\") \":\" binary: (file_identifier `/bin/app`) \":\" namespace: "
     "(identifier `ns`) \":\" function: (identifier `probe`))"},
    {"U:/bin/app:probe { }", "probe",
     "(probe provider: (ustd_provider \"U\") \":\" binary: (file_identifier `/bin/app`) \":\" function: (identifier "
     "`probe`))"},
    {"BEGIN /pid == 1/ { }", "predicate",
     "(predicate \"/\" (binary_expression left: (identifier `pid`) operator: \"==\" right: (integer_literal `1`)) "
     "\"/\")"},
    // Preamble.
    {"config = { a = 1; b = x; c = \"s\" }\nBEGIN { }", "config_block",
     "(config_block \"config\" \"=\" \"{\" (config_assignment name: (identifier `a`) \"=\" value: (integer_literal "
     "`1`)) \";\" (config_assignment name: (identifier `b`) \"=\" value: (identifier `x`)) \";\" (config_assignment "
     "name: (identifier `c`) \"=\" value: (string_literal \"\\\"\" (string_content `s`) \"\\\"\")) \"}\")"},
    {"import \"lib.bt\";\nlet @m = hash(1);\n", "preamble",
     "(preamble (import_statement \"import\" (string_literal \"\\\"\" (string_content `lib.bt`) \"\\\"\") \";\") "
     "(map_declaration \"let\" (map_variable `@m`) \"=\" (call_expression function: (identifier `hash`) arguments: "
     "(arguments \"(\" (integer_literal `1`) \")\")) \";\"))"},
    {"struct task { int pid; };\nBEGIN { }", "preamble", "(preamble (c_struct `struct task { int pid; }`) \";\")"},
    {"#!/usr/bin/env bpftrace\nBEGIN { }", "source_file",
     "(source_file (hashbang `#!/usr/bin/env bpftrace`) (action_block (probes_list (probe provider: "
     "(begin_end_provider \"BEGIN\"))) (action \"{\" \"}\")))"},
    // Macros.
    {"macro add($a, $b) { $a + $b }", "macro_definition",
     "(macro_definition \"macro\" name: (identifier `add`) parameters: (macro_parameters \"(\" (scratch_variable `$a`) "
     "\",\" (scratch_variable `$b`) \")\") body: (block \"{\" (expression_statement (binary_expression left: "
     "(scratch_variable `$a`) operator: \"+\" right: (scratch_variable `$b`))) \"}\"))"},
    {"macro m(x, @y) { }", "macro_parameters",
     "(macro_parameters \"(\" (identifier `x`) \",\" (map_variable `@y`) \")\")"},
    // Statements.
    {"BEGIN { $x = 1; $y = 2 }", "action",
     "(action \"{\" (assignment_statement left: (scratch_variable `$x`) operator: \"=\" right: (integer_literal `1`)) "
     "\";\" (assignment_statement left: (scratch_variable `$y`) operator: \"=\" right: (integer_literal `2`)) \"}\")"},
    {"BEGIN { if (1) { } $x = 1 }", "action",
     "(action \"{\" (if_statement \"if\" \"(\" condition: (integer_literal `1`) \")\" consequence: (block \"{\" "
     "\"}\")) (assignment_statement left: (scratch_variable `$x`) operator: \"=\" right: (integer_literal `1`)) "
     "\"}\")"},
    {"BEGIN { if $x { } }", "if_statement",
     "(if_statement \"if\" (scratch_variable `$x`) consequence: (block \"{\" \"}\"))"},
    {"BEGIN { if comptime f(1) { } else if 2 { } else { } }", "if_statement",
     "(if_statement \"if\" \"comptime\" (call_expression function: (identifier `f`) arguments: (arguments \"(\" "
     "(integer_literal `1`) \")\")) consequence: (block \"{\" \"}\") alternative: (else_clause \"else\" (if_statement "
     "\"if\" (integer_literal `2`) consequence: (block \"{\" \"}\") alternative: (else_clause \"else\" (block \"{\" "
     "\"}\")))))"},
    {"BEGIN { while (1) { break } }", "while_statement",
     "(while_statement \"while\" \"(\" condition: (integer_literal `1`) \")\" body: (block \"{\" (break_statement "
     "`break`) \"}\"))"},
    {"BEGIN { unroll(3) { continue; } }", "unroll_statement",
     "(unroll_statement \"unroll\" \"(\" (integer_literal `3`) \")\" body: (block \"{\" (continue_statement "
     "`continue`) \";\" \"}\"))"},
    {"BEGIN { for $k : @m { } }", "for_statement",
     "(for_statement \"for\" (scratch_variable `$k`) \":\" (map_variable `@m`) body: (block \"{\" \"}\"))"},
    {"BEGIN { for ($i : 0 .. 10) { } }", "for_statement",
     "(for_statement \"for\" \"(\" (scratch_variable `$i`) \":\" (range left: (integer_literal `0`) \"..\" right: "
     "(integer_literal `10`)) \")\" body: (block \"{\" \"}\"))"},
    {"BEGIN { for $i : (0 .. 10) { } }", "range",
     "(range \"(\" left: (integer_literal `0`) \"..\" right: (integer_literal `10`) \")\")"},
    {"BEGIN { let $s: string[16] = \"a\"; return }", "action",
     "(action \"{\" (declaration_statement \"let\" name: (scratch_variable `$s`) \":\" type: (type_specifier "
     "(array_type (string_type `string`) \"[\" (integer_literal `16`) \"]\")) \"=\" value: (string_literal \"\\\"\" "
     "(string_content `a`) \"\\\"\")) \";\" (return_statement `return`) \"}\")"},
    {"BEGIN { @x[1, 2] += 3 }", "assignment_statement",
     "(assignment_statement left: (map_variable (indexes_list \"[\" (integer_literal `1`) \",\" (integer_literal `2`) "
     "\"]\")) operator: \"+=\" right: (integer_literal `3`))"},
    // Expressions.
    {"BEGIN { -1 }", "expression_statement", "(expression_statement (integer_literal `-1`))"},
    {"BEGIN { - 1 }", "expression_statement",
     "(expression_statement (unary_expression operator: \"-\" argument: (integer_literal `1`)))"},
    {"BEGIN { a -1 }", "expression_statement",
     "(expression_statement (binary_expression left: (identifier `a`) operator: \"-\" right: (integer_literal `1`)))"},
    {"BEGIN { $x = { $y = 1; $y } }", "block_expression",
     "(block_expression \"{\" (assignment_statement left: (scratch_variable `$y`) operator: \"=\" right: "
     "(integer_literal `1`)) \";\" (scratch_variable `$y`) \"}\")"},
    {"BEGIN { $x = if 1 { 2 } else if 3 { 4 } else { 5 }; }", "if_expression",
     "(if_expression \"if\" (integer_literal `1`) consequence: \"{\" consequence: (integer_literal `2`) consequence: "
     "\"}\" alternative: (else_expression \"else\" (if_expression \"if\" (integer_literal `3`) consequence: \"{\" "
     "consequence: (integer_literal `4`) consequence: \"}\" alternative: (else_expression \"else\" \"{\" "
     "(integer_literal `5`) \"}\"))))"},
    {"BEGIN { retval; retval(); retval().x }", "action",
     "(action \"{\" (expression_statement (retval_identifier `retval`)) \";\" (expression_statement (retval_identifier "
     "`retval`) \"(\" \")\") \";\" (expression_statement (field_expression argument: (retval_identifier `retval`) "
     "argument: \"(\" argument: \")\" \".\" field: (identifier `x`))) \"}\")"},
    {"BEGIN { @a[1].x }", "field_expression",
     "(field_expression argument: (map_variable (indexes_list \"[\" (integer_literal `1`) \"]\")) \".\" field: "
     "(identifier `x`))"},
    {"BEGIN { $a.1 }", "field_expression",
     "(field_expression argument: (scratch_variable `$a`) \".\" field: (integer_literal `1`))"},
    {"BEGIN { args->x.y }", "field_expression",
     "(field_expression argument: (field_expression argument: (args_keyword `args`) \"->\" field: (identifier `x`)) "
     "\".\" field: (identifier `y`))"},
    {"BEGIN { \"abc\"[1] }", "subscript_expression",
     "(subscript_expression argument: (string_literal \"\\\"\" (string_content `abc`) \"\\\"\") \"[\" index: "
     "(integer_literal `1`) \"]\")"},
    {"BEGIN { $1[0] }", "subscript_expression",
     "(subscript_expression argument: (script_parameter `$1`) \"[\" index: (integer_literal `0`) \"]\")"},
    {"BEGIN { $o = offsetof(struct foo, a.b.c) }", "offsetof_expression",
     "(offsetof_expression \"offsetof\" \"(\" type: (struct_type \"struct\" (identifier `foo`)) \",\" member: "
     "(identifier `a`) member: \".\" member: (identifier `b`) member: \".\" member: (identifier `c`) \")\")"},
    {"BEGIN { $x = (uint8*)1 }", "cast_expression",
     "(cast_expression \"(\" type: (type_specifier (pointer_type (integer_type \"uint8\") \"*\")) \")\" value: "
     "(integer_literal `1`))"},
    {"BEGIN { $y = (struct foo)2 }", "cast_expression",
     "(cast_expression \"(\" type: (type_specifier (struct_type \"struct\" (identifier `foo`))) \")\" value: "
     "(integer_literal `2`))"},
    {"BEGIN { $z = (int8[4])3 }", "cast_expression",
     "(cast_expression \"(\" type: (type_specifier (array_type (integer_type \"int8\") \"[\" (integer_literal `4`) "
     "\"]\")) \")\" value: (integer_literal `3`))"},
    {"BEGIN { $z = (x **)3 }", "cast_expression",
     "(cast_expression \"(\" type: (type_specifier (pointer_type (identifier `x`) \"*\" \"*\")) \")\" value: "
     "(integer_literal `3`))"},
    {"BEGIN { let $t: typeof($x) = 1 }", "type_specifier",
     "(type_specifier (typeof_expression \"typeof\" \"(\" (scratch_variable `$x`) \")\"))"},
    {"BEGIN { $a = &$b }", "pointer_expression", "(pointer_expression \"&\" argument: (scratch_variable `$b`))"},
    {"BEGIN { (1, 2) }", "tuple_expression",
     "(tuple_expression \"(\" (integer_literal `1`) \",\" (integer_literal `2`) \")\")"},
    {"BEGIN { $a++; --@b }", "action",
     "(action \"{\" (expression_statement (update_expression (scratch_variable `$a`) \"++\")) \";\" "
     "(expression_statement (update_expression \"--\" (map_variable `@b`))) \"}\")"},
    {"BEGIN { $c = comptime 1 }", "comptime_expression", "(comptime_expression \"comptime\" (integer_literal `1`))"},
    {"BEGIN { sizeof($x) }", "sizeof_expression",
     "(sizeof_expression \"sizeof\" \"(\" value: (scratch_variable `$x`) \")\")"},
    {"BEGIN { $b = true }", "boolean_literal", "(boolean_literal \"true\")"},
    {"BEGIN { $s = \"a\\tb\" }", "string_literal",
     "(string_literal \"\\\"\" (string_content `a`) (escape_sequence `\\t`) (string_content `b`) \"\\\"\")"},
    {"BEGIN { $c = $x ? 1 : 2 }", "conditional_expression",
     "(conditional_expression condition: (scratch_variable `$x`) \"?\" consequence: (integer_literal `1`) \":\" "
     "alternative: (integer_literal `2`))"},
    {"BEGIN { !f(x) }", "unary_expression",
     "(unary_expression operator: \"!\" argument: (call_expression function: (identifier `f`) arguments: (arguments "
     "\"(\" (identifier `x`) \")\")))"},
    // The four declared conflicts.
    {"BEGIN { (x) * y }", "expression_statement",
     "(expression_statement (cast_expression \"(\" type: (type_specifier (identifier `x`)) \")\" value: "
     "(pointer_expression \"*\" argument: (identifier `y`))))"},
    {"BEGIN { (x) - 1 }", "cast_expression",
     "(cast_expression \"(\" type: (type_specifier (identifier `x`)) \")\" value: (unary_expression operator: \"-\" "
     "argument: (integer_literal `1`)))"},
    {"BEGIN { (x) -1 }", "cast_expression",
     "(cast_expression \"(\" type: (type_specifier (identifier `x`)) \")\" value: (integer_literal `-1`))"},
    {"BEGIN { (x); }", "expression_statement",
     "(expression_statement (parenthesized_expression \"(\" (identifier `x`) \")\"))"},
    {"BEGIN { (x) }", "expression_statement",
     "(expression_statement (parenthesized_expression \"(\" (identifier `x`) \")\"))"},
    {"BEGIN { (x) y }", "expression_statement",
     "(expression_statement (cast_expression \"(\" type: (type_specifier (identifier `x`)) \")\" value: (identifier "
     "`y`)))"},
    {"BEGIN { (x *) y }", "cast_expression",
     "(cast_expression \"(\" type: (type_specifier (pointer_type (identifier `x`) \"*\")) \")\" value: (identifier "
     "`y`))"},
    {"BEGIN { (x * y) }", "parenthesized_expression",
     "(parenthesized_expression \"(\" (binary_expression left: (identifier `x`) operator: \"*\" right: (identifier "
     "`y`)) \")\")"},
    {"BEGIN { sizeof(x) }", "sizeof_expression",
     "(sizeof_expression \"sizeof\" \"(\" type: (type_specifier (identifier `x`)) \")\")"},
    {"BEGIN / a / { }", "action_block",
     "(action_block (probes_list (probe provider: (begin_end_provider \"BEGIN\"))) (predicate \"/\" (identifier `a`) "
     "\"/\") (action \"{\" \"}\"))"},
    {"BEGIN / a / { 1 } / { }", "predicate",
     "(predicate \"/\" (binary_expression left: (identifier `a`) operator: \"/\" right: (block_expression \"{\" "
     "(integer_literal `1`) \"}\")) \"/\")"},
    {"BEGIN { if ($x) { printf(\"a\") } }", "action",
     "(action \"{\" (expression_statement (if_expression \"if\" \"(\" condition: (scratch_variable `$x`) \")\" "
     "consequence: \"{\" consequence: (call_expression function: (identifier `printf`) arguments: (arguments \"(\" "
     "(string_literal \"\\\"\" (string_content `a`) \"\\\"\") \")\")) consequence: \"}\")) \"}\")"},
    {"BEGIN { if ($x) { 1 } else { 2 } }", "expression_statement",
     "(expression_statement (if_expression \"if\" \"(\" condition: (scratch_variable `$x`) \")\" consequence: \"{\" "
     "consequence: (integer_literal `1`) consequence: \"}\" alternative: (else_expression \"else\" \"{\" "
     "(integer_literal `2`) \"}\")))"},
    {"BEGIN { if ($x) { 1 } $y = 2 }", "action",
     "(action \"{\" (if_statement \"if\" \"(\" condition: (scratch_variable `$x`) \")\" consequence: (block \"{\" "
     "(expression_statement (integer_literal `1`)) \"}\")) (assignment_statement left: (scratch_variable `$y`) "
     "operator: \"=\" right: (integer_literal `2`)) \"}\")"},
    {"BEGIN { if ($x) { 1 }; }", "action",
     "(action \"{\" (expression_statement (if_expression \"if\" \"(\" condition: (scratch_variable `$x`) \")\" "
     "consequence: \"{\" consequence: (integer_literal `1`) consequence: \"}\")) \";\" \"}\")"},
    // A keyword lexes as a keyword only where the grammar accepts it.
    {"BEGIN { break }", "expression_statement", "(expression_statement (identifier `break`))"},
    {"BEGIN { typeof(x) }", "call_expression",
     "(call_expression function: (identifier `typeof`) arguments: (arguments \"(\" (identifier `x`) \")\"))"},
    {"BEGIN { retvalx + strings + ifx }", "expression_statement",
     "(expression_statement (binary_expression left: (binary_expression left: (identifier `retvalx`) operator: \"+\" "
     "right: (identifier `strings`)) operator: \"+\" right: (identifier `ifx`)))"},
};

// The 'Grammar' prefix groups these instances with the Precedence and Lexer instances below.
INSTANTIATE_TEST_SUITE_P(Grammar, Trees, ::testing::ValuesIn(TREE_CASES));

// The division rule makes the left operand of "/" everything before it, while every other
// binary operator keeps its usual level. Each case: an expression and its full parenthesisation.

std::string parenthesize(TSNode n, const std::string& src) {
    using syntax::Field;
    using syntax::Kind;
    // This rebuilds an expression with every operation in parentheses by walking fields
    // recursively. Kinds not handled below fall through to their verbatim source text.
    Kind k = syntax::kind(n);
    auto sub = [&](Field f) { return parenthesize(syntax::field(n, f), src); };
    // Binary operators get a space on each side; for example, 'a -1' parses as a subtraction and
    // renders as '(a - 1)'.
    if (k == Kind::BinaryExpression)
        return "(" + sub(Field::Left) + " " + std::string(syntax::text(syntax::field(n, Field::Operator), src)) + " " +
               sub(Field::Right) + ")";
    if (k == Kind::UnaryExpression || k == Kind::PointerExpression) {
        // The operator is taken as child 0 rather than from a field, because pointer_expression
        // trees carry no operator field. '-a' therefore renders as '(-a)', with no space.
        TSNode op = ts_node_child(n, 0);
        return "(" + std::string(syntax::text(op, src)) + sub(Field::Argument) + ")";
    }
    if (k == Kind::ConditionalExpression)
        return "(" + sub(Field::Condition) + " ? " + sub(Field::Consequence) + " : " + sub(Field::Alternative) + ")";
    // A comptime node has no field for its operand, and the keyword is an anonymous token, so the
    // first named child is the operand: 'comptime a + b' gives '(comptime (a + b))'.
    if (k == Kind::ComptimeExpression) return "(comptime " + parenthesize(ts_node_named_child(n, 0), src) + ")";
    // The type is copied verbatim inside its own parentheses, so '(t) a' renders as '((t) a)'.
    if (k == Kind::CastExpression)
        return "((" + std::string(syntax::text(syntax::field(n, Field::Type), src)) + ") " + sub(Field::Value) + ")";
    if (k == Kind::SubscriptExpression) return "(" + sub(Field::Argument) + "[" + sub(Field::Index) + "])";
    if (k == Kind::FieldExpression) return "(" + sub(Field::Argument) + "." + sub(Field::Field) + ")";
    // Calls and updates are kept whole rather than descended into. So '!f(x)' gives '(!(f(x)))',
    // and '$a++ + 1' gives '(($a++) + 1)' whichever side the update operator sits on.
    if (k == Kind::CallExpression) return "(" + std::string(syntax::text(n, src)) + ")";
    if (k == Kind::UpdateExpression) return "(" + std::string(syntax::text(n, src)) + ")";
    // A range gets no outer parentheses, so only its two bounds show grouping, as in '(1 + 2) ..
    // (3 * 4)'.
    if (k == Kind::Range) return sub(Field::Left) + " .. " + sub(Field::Right);
    // Leaves and parenthesized expressions come out as written, so in 'a - -1' the literal '-1'
    // stays in one piece.
    return std::string(syntax::text(n, src));
}

struct PrecedenceCase {
    const char* expression;
    // The expected text must follow parenthesize's format exactly, spaces included.
    const char* grouped;
};

class Precedence : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(Precedence, Grouping) {
    const PrecedenceCase& c = GetParam();
    // Each expression becomes the right side of an assignment inside a probe, and that right field
    // is what gets rendered.
    Parsed p = parse_text(std::string("BEGIN { $r = ") + c.expression + "; }");
    // This is an ASSERT rather than an EXPECT because a tree with errors would give a grouping
    // that means nothing.
    ASSERT_TRUE(p.clean()) << c.expression;
    TSNode assignment = first_of(p, "assignment_statement");
    // Streaming the expression makes a failing instance show its input, not only its index.
    EXPECT_EQ(parenthesize(syntax::field(assignment, syntax::Field::Right), p.source), c.grouped) << c.expression;
}

// With the division rule, even '||' folds into the left operand, as in '((1 || 2) / 3)'. In 'a + b
// / c * d', the '*' after the division applies to the whole division. Some groupings differ from
// C: 'a && b | c' gives '((a && b) | c)' while '^' still binds tighter than '&&'. The '?:'
// operator groups to the right.
const PrecedenceCase PRECEDENCE_CASES[] = {
    {"a && b | c", "((a && b) | c)"},
    {"a | b && c", "((a | b) && c)"},
    {"a && b ^ c", "(a && (b ^ c))"},
    {"a || b && c", "(a || (b && c))"},
    {"a == b < c", "(a == (b < c))"},
    {"a & b == c", "(a & (b == c))"},
    {"a << b + c", "(a << (b + c))"},
    {"a + b * c - d % e", "((a + (b * c)) - (d % e))"},
    {"1 + 2 / 3", "((1 + 2) / 3)"},
    {"4 / 5 + 6", "((4 / 5) + 6)"},
    {"1 / 2 * 3", "((1 / 2) * 3)"},
    {"1 * 2 / 3", "((1 * 2) / 3)"},
    {"a + b / c * d", "(((a + b) / c) * d)"},
    {"1 / 2 / 3", "((1 / 2) / 3)"},
    {"1 || 2 / 3", "((1 || 2) / 3)"},
    {"1 ? 2 : 3 / 4", "((1 ? 2 : 3) / 4)"},
    {"1 / 2 ? 3 : 4", "((1 / 2) ? 3 : 4)"},
    {"-a / b", "((-a) / b)"},
    {"(t) a / b", "(((t) a) / b)"},
    {"comptime a + b", "(comptime (a + b))"},
    {"comptime a / b", "(comptime (a / b))"},
    {"comptime a ? b : c", "(comptime (a ? b : c))"},
    {"1 + comptime 2 + 3", "(1 + (comptime (2 + 3)))"},
    {"a ? b : c ? d : e", "(a ? b : (c ? d : e))"},
    {"a || b ? c : d", "((a || b) ? c : d)"},
    {"a ? b : c + d", "(a ? b : (c + d))"},
    {"-a[1]", "(-(a[1]))"},
    {"*a.b", "(*(a.b))"},
    {"!f(x)", "(!(f(x)))"},
    {"$a++ + 1", "(($a++) + 1)"},
    {"a - -1", "(a - -1)"},
    {"a -1", "(a - 1)"},
};

INSTANTIATE_TEST_SUITE_P(Grammar, Precedence, ::testing::ValuesIn(PRECEDENCE_CASES));

TEST(Grammar, RangeTakesWholeExpressions) {
    // p holds two loops, but first_of returns only the first range, so the second loop is parsed
    // again on its own as q to reach its range.
    Parsed p = parse_text("BEGIN { for $i : 1 + 2 .. 3 * 4 { } for $j : a ? b : c .. d { } }");
    ASSERT_TRUE(p.clean());
    TSNode r = first_of(p, "range");
    EXPECT_EQ(parenthesize(r, p.source), "(1 + 2) .. (3 * 4)");
    Parsed q = parse_text("BEGIN { for $j : a ? b : c .. d { } }");
    ASSERT_TRUE(q.clean());
    // The conditional's last branch stops before '..', so the whole conditional becomes the left
    // bound, and 'd' alone is the right.
    EXPECT_EQ(parenthesize(first_of(q, "range"), q.source), "(a ? b : c) .. d");
}

TEST(Grammar, DivisionStatementAnswersInheritedFields) {
    // A statement made only of a division carries the binary fields itself, so left, operator and
    // right answer on the expression_statement node.
    Parsed p = parse_text("BEGIN { 4 / 5 }");
    TSNode stmt = first_of(p, "expression_statement");
    EXPECT_EQ(syntax::text(syntax::field(stmt, syntax::Field::Left), p.source), "4");
    EXPECT_EQ(syntax::text(syntax::field(stmt, syntax::Field::Operator), p.source), "/");
    EXPECT_EQ(syntax::text(syntax::field(stmt, syntax::Field::Right), p.source), "5");
    Parsed q = parse_text("BEGIN { 4 + 5 }");
    // With '+', the statement instead holds a binary_expression child, so asking the statement for
    // its left field gives a null node.
    EXPECT_TRUE(ts_node_is_null(syntax::field(first_of(q, "expression_statement"), syntax::Field::Left)));
}

// Texts that the grammar refuses.
TEST(Grammar, SyntaxErrors) {
    // The refused texts include: preamble items (config, import, let) after a probe; a hashbang
    // preceded by a space or placed after the first line; a trailing comma in a tuple or macro
    // parameter list; chained subscripts; and a struct without a name or without a closing brace.
    const char* refused[] = {
        "BEGIN { $x = 1 $y = 2 }",
        "BEGIN { $x = { $y = 1; } }",
        "BEGIN { a[1][2] }",
        "BEGIN { f(1)[2] }",
        "BEGIN { @a[1][2] }",
        "BEGIN { $c = &@m }",
        "BEGIN { (1,) }",
        "watchpoint:0x1000:8:rw { }",
        "macro m($a,) { }",
        "BEGIN { } config = { a = 1 }",
        "BEGIN { } import \"x\";",
        "BEGIN { } let @m = hash(1);",
        "kprobes:x { }",
        "uprobe:/lib/x86_64-linux-gnu/libc.so.6:malloc { }",
        "BEGIN { $ }",
        "BEGIN { f(\"a\\\n\") }",
        "BEGIN { \xc3\xa9 }",
        "#pragma once\nBEGIN { }",
        "#if X\nBEGIN { }",
        "BEGIN { @x = 1 } #define A 1",
        " #!/bin/bpftrace\nBEGIN { }",
        "BEGIN { }\n#!/bin/bpftrace\n",
        "struct{ int x; }\nBEGIN { }",
        "struct a { int x; \nBEGIN { }",
    };
    for (const char* src : refused) {
        Parsed p = parse_text(src);
        // A text counts as refused when parsing yields at least one diagnostic. If none comes, the
        // printed tree shows how the text was read.
        EXPECT_FALSE(p.result.diagnostics.empty()) << src << "\n" << syntax::sexp(p.root(), p.source);
    }
}

TEST(Grammar, EmptyAndCommentOnlyTextsAreValid) {
    // The root kind is checked as well, so a text with no probe at all must still yield a
    // source_file root.
    for (const char* src : {"", "// only a comment", "/* a */\n// b\n", "\n\n"}) {
        Parsed p = parse_text(src);
        EXPECT_TRUE(p.clean()) << src;
        EXPECT_EQ(syntax::type_name(p.root()), "source_file");
    }
}

// ---------------------------------------------------------------------------------------------
// The lexer: each case is a script and its leaf tokens in order.

struct LexCase {
    const char* source;
    // Each leaf appears as 'kind:text' for a named token and as bare text for an anonymous one.
    // Error nodes show as 'ERROR:text'.
    std::vector<std::string> tokens;
};

class Lexer : public ::testing::TestWithParam<LexCase> {};

TEST_P(Lexer, Tokens) {
    const LexCase& c = GetParam();
    Parsed p = parse_text(c.source);
    // The whole leaf sequence is compared, comments included, so a token that is split or merged
    // differently fails even where the tree shape would match.
    EXPECT_EQ(leaves(p), c.tokens) << c.source;
}

// Wraps an expression in a probe so that its tokens are lexed in an expression position.
std::vector<std::string> in_probe(std::vector<std::string> inner) {
    // This builds the leaves of 'BEGIN { ... }' around the inner tokens; cases with a comment
    // outside the braces spell out their full list instead.
    std::vector<std::string> out = {"BEGIN", "{"};
    out.insert(out.end(), inner.begin(), inner.end());
    out.push_back("}");
    return out;
}

// A few cases need care. '--5' lexes as a decrement followed by 5. '@1' is no map name and leaves
// an error. 'string' and 'bool' are identifiers except as a cast type. Block comments do not nest.
// A line comment keeps the '\r' of a CRLF ending. In '\x41', only '\x' is the escape. A
// preprocessor line stops before a block comment but follows backslash continuations. A '#if'
// block runs to its last '#endif', swallowing the probe between.
const LexCase LEX_CASES[] = {
    {"BEGIN { 12ULL }", in_probe({"integer_literal:12ULL"})},
    {"BEGIN { 0x1fULL }", in_probe({"integer_literal:0x1fULL"})},
    {"BEGIN { 100ms }", in_probe({"integer_literal:100ms"})},
    {"BEGIN { 1e9 }", in_probe({"integer_literal:1e9"})},
    {"BEGIN { 1_000_000 }", in_probe({"integer_literal:1_000_000"})},
    {"BEGIN { 012 + 09 }", in_probe({"integer_literal:012", "+", "integer_literal:09"})},
    {"BEGIN { $x = -0x10 }", in_probe({"scratch_variable:$x", "=", "integer_literal:-0x10"})},
    {"BEGIN { --5 }", in_probe({"--", "integer_literal:5"})},
    {"BEGIN { @; @x; @x_1 }", in_probe({"map_variable:@", ";", "map_variable:@x", ";", "map_variable:@x_1"})},
    {"BEGIN { @1 }", in_probe({"ERROR:@", "integer_literal:1"})},
    {"BEGIN { $1 + $x }", in_probe({"script_parameter:$1", "+", "scratch_variable:$x"})},
    {"BEGIN { retval + args.x }",
     in_probe({"retval_identifier:retval", "+", "args_keyword:args", ".", "identifier:x"})},
    {"BEGIN { (string)$x }", in_probe({"(", "string_type:string", ")", "scratch_variable:$x"})},
    {"BEGIN { string + bool }", in_probe({"identifier:string", "+", "identifier:bool"})},
    {"BEGIN { arg0 + bpf }", in_probe({"identifier:arg0", "+", "identifier:bpf"})},
    {"BEGIN { 1 } // x", {"BEGIN", "{", "integer_literal:1", "}", "line_comment:// x"}},
    {"BEGIN { } //\r\n", {"BEGIN", "{", "}", "line_comment://\r"}},
    {"BEGIN { } /* a /* b */", {"BEGIN", "{", "}", "block_comment:/* a /* b */"}},
    {"/**/ /* a **/ BEGIN { }", {"block_comment:/**/", "block_comment:/* a **/", "BEGIN", "{", "}"}},
    {"BEGIN { \" a\tb\" }", in_probe({"\"", "string_content: a\tb", "\""})},
    {"BEGIN { \"a\nb\" }", in_probe({"\"", "string_content:a", "string_content:b", "\""})},
    {"BEGIN { \"\\x41\" }", in_probe({"\"", "escape_sequence:\\x", "string_content:41", "\""})},
    {"BEGIN { \"a // b\" }", in_probe({"\"", "string_content:a // b", "\""})},
    {"BEGIN { \"/* x */ y\" }", in_probe({"\"", "string_content:/* x */ y", "\""})},
    {"BEGIN { \" /* c */\" }", in_probe({"\"", "block_comment: /* c */", "\""})},
    {"#!/usr/bin/env bpftrace\nBEGIN { }", {"hashbang:#!/usr/bin/env bpftrace", "BEGIN", "{", "}"}},
    {"#!\nBEGIN { }", {"hashbang:#!", "BEGIN", "{", "}"}},
    {"#define A 1 /* doc */\nBEGIN { }", {"c_preproc:#define A 1 ", "block_comment:/* doc */", "BEGIN", "{", "}"}},
    {"#define A(x) \\\n  (x)\nBEGIN { }", {"c_preproc:#define A(x) \\\n  (x)", "BEGIN", "{", "}"}},
    {"#define URL a//b\nBEGIN { }", {"c_preproc:#define URL a//b", "BEGIN", "{", "}"}},
    {"# \n include <x.h>\nBEGIN { }", {"c_preproc:# \n include <x.h>", "BEGIN", "{", "}"}},
    {"#definex\nBEGIN { }", {"c_preproc:#definex", "BEGIN", "{", "}"}},
    {"#if X\nA\n#endif\nBEGIN { }\n#if Y\nB\n#endif\n",
     {"c_preproc_block:#if X\nA\n#endif\nBEGIN { }\n#if Y\nB\n#endif"}},
    {"#ifdef X\n#endifx\n", {"c_preproc_block:#ifdef X\n#endif", "x"}},
};

INSTANTIATE_TEST_SUITE_P(Grammar, Lexer, ::testing::ValuesIn(LEX_CASES));

// Longest match decides where an integer literal ends, whatever follows it.
TEST(Lexer, IntegerLiteralEnds) {
    // A literal stops at several points. An exponent takes no sign: '1e+6' ends at '1'. No
    // fraction is taken: '1.5' ends at '1'. '0b' is no prefix. A suffix letter that cannot join
    // the suffix before it is dropped: '12lu' ends at '12l'. 'LL' must be in one case: '12lL' ends
    // at '12l'. A trailing underscore stays: '1_'.
    const std::pair<const char*, const char*> cases[] = {
        {"12lu", "12l"},        {"12mins", "12m"},  {"12usx", "12us"},
        {"12lll", "12ll"},      {"5e1_0", "5e1"},   {"1_0e5", "1_0"},
        {"0b1", "0"},           {"1e", "1"},        {"1e+6", "1"},
        {"1.5", "1"},           {"0x", "0"},        {"0xg", "0"},
        {"0x12dns", "0x12dns"}, {"12uLL", "12uLL"}, {"12lL", "12l"},
        {"12LLu", "12LL"},      {"7d", "7d"},       {"7ns", "7ns"},
        {"0XAB_cd", "0XAB_cd"}, {"1_", "1_"},
    };
    // Each text sits alone in an action, and only the first integer_literal is compared, so
    // whatever follows the literal is not checked.
    for (const auto& [text, literal] : cases) {
        Parsed p = parse_text(std::string("BEGIN { ") + text + " }");
        TSNode n = first_of(p, "integer_literal");
        // This is an ASSERT because a null node has no text to compare; it also ends the whole
        // test at the first text that yields no literal.
        ASSERT_FALSE(ts_node_is_null(n)) << text;
        EXPECT_EQ(syntax::text(n, p.source), literal) << text;
    }
}

// A "//" after an escape inside a string starts a comment that runs to the end of the line,
// swallowing the closing quote, and the string stays open.
TEST(Lexer, CommentInsideStringAfterEscape) {
    // After the escaped quote, the rest of the line becomes the comment. The '}' on the next line
    // is then read as string content, the action never closes, and a diagnostic results.
    Parsed p = parse_text("BEGIN { f(\"a\\\" // x\")\n}");
    std::vector<std::string> t = leaves(p);
    EXPECT_NE(std::find(t.begin(), t.end(), "line_comment: // x\")"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "string_content:}"), t.end());
    EXPECT_FALSE(p.result.diagnostics.empty());
}

// ---------------------------------------------------------------------------------------------
// The external scanner for C struct definitions.

std::string first_struct(const std::string& src) {
    Parsed p = parse_text(src);
    TSNode n = first_of(p, "c_struct");
    return ts_node_is_null(n) ? "<none>" : std::string(syntax::text(n, p.source));
}

TEST(Scanner, StructTokens) {
    // The token runs to the brace matching its first '{', with nested structs included. Braces and
    // ';' inside block or line comments are ignored, and a '/' that starts no comment is plain
    // text. No token comes from an unnamed struct, a forward declaration, a '}' before any '{', or
    // a comment left open.
    const std::pair<std::string, std::string> cases[] = {
        {"struct task { int pid; };\nBEGIN { }", "struct task { int pid; }"},
        {"  \n\tstruct a { struct { int x; } inner; int y; }\n", "struct a { struct { int x; } inner; int y; }"},
        {"struct a { int x; /* } */ int y; }", "struct a { int x; /* } */ int y; }"},
        {"struct a { int x; // }\nint y; }", "struct a { int x; // }\nint y; }"},
        {"struct/* c */a { int x; }", "struct/* c */a { int x; }"},
        {"struct// c\na { int x; }", "struct// c\na { int x; }"},
        {"struct a { int x; /* note **/ int y; }", "struct a { int x; /* note **/ int y; }"},
        {"struct a { int x; / 2 { } }", "struct a { int x; / 2 { } }"},
        {"struct a { int x; /{ } }", "struct a { int x; /{ } }"},
        {"struct a /* ; */ { int x; }", "struct a /* ; */ { int x; }"},
        {"struct{ int x; }", "<none>"},
        {"struct a;", "<none>"},
        {"struct a } { }", "<none>"},
        {"struct a { int x; /* open", "<none>"},
    };
    for (const auto& [src, token] : cases) EXPECT_EQ(first_struct(src), token) << src;
}

TEST(Scanner, ForwardDeclarationDoesNotSwallowTheProbe) {
    // A forward declaration is no token, and the probe after it stays a probe.
    Parsed p = parse_text("struct a;\nBEGIN { @x = 1; }\n");
    // No c_struct token is produced, yet the action block and its assignment still parse, so
    // nothing after 'struct a;' is absorbed into a struct.
    EXPECT_TRUE(ts_node_is_null(first_of(p, "c_struct")));
    EXPECT_FALSE(ts_node_is_null(first_of(p, "action_block")));
    EXPECT_FALSE(ts_node_is_null(first_of(p, "assignment_statement")));
}

TEST(Scanner, StructsInThePreambleAmongOtherItems) {
    // The preamble mixes a preprocessor line with two structs, one ending in ';' and one not.
    Parsed p = parse_text("#include <linux/sched.h>\nstruct a { int x; }\nstruct b { int y; };\nBEGIN { }\n");
    EXPECT_TRUE(p.clean());
    // The c_struct text stops at its closing brace. A following ';' is a separate token in the
    // preamble, and a struct without one is accepted.
    EXPECT_EQ(syntax::sexp(first_of(p, "preamble"), p.source),
              "(preamble (c_preproc `#include <linux/sched.h>`) (c_struct `struct a { int x; }`) (c_struct `struct b { "
              "int y; }`) \";\")");
}

TEST(Scanner, DepthIsOneByte) {
    // This builds 'struct a' with depth opening braces and as many closing ones, then a probe, so
    // only the nesting depth varies between the two parses.
    auto nested = [](int depth) {
        std::string s = "struct a ";
        for (int i = 0; i < depth; ++i) s += "{ ";
        for (int i = 0; i < depth; ++i) s += "} ";
        return s + "\nBEGIN { }\n";
    };
    // 255 levels still give a token and a clean parse, 255 being the largest value one unsigned
    // byte holds.
    Parsed ok = parse_text(nested(255));
    EXPECT_TRUE(ok.clean());
    EXPECT_FALSE(ts_node_is_null(first_of(ok, "c_struct")));
    // One level deeper gives no token at all (a syntax error), never one that ends early.
    Parsed deep = parse_text(nested(256));
    EXPECT_FALSE(deep.result.diagnostics.empty());
    EXPECT_TRUE(ts_node_is_null(first_of(deep, "c_struct")));
}

TEST(Scanner, StateSerialisation) {
    void* state = tree_sitter_bpftrace_external_scanner_create();
    // The buffer uses the runtime's own size limit, the most any serialise call may write.
    char buffer[TREE_SITTER_SERIALIZATION_BUFFER_SIZE];
    // A fresh state serialises to two zero bytes, and the return value is the number of bytes
    // written.
    EXPECT_EQ(tree_sitter_bpftrace_external_scanner_serialize(state, buffer), 2u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    // An arbitrary state written back in must come out unchanged on the next serialise.
    const char saved[2] = {4, 7};
    tree_sitter_bpftrace_external_scanner_deserialize(state, saved, 2);
    tree_sitter_bpftrace_external_scanner_serialize(state, buffer);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 7);
    // Restoring from an empty buffer does not return to the fresh state: afterwards the first byte
    // reads 1, not 0.
    tree_sitter_bpftrace_external_scanner_deserialize(state, nullptr, 0);
    tree_sitter_bpftrace_external_scanner_serialize(state, buffer);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0);
    tree_sitter_bpftrace_external_scanner_destroy(state);
}

}  // namespace
