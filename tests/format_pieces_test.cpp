// A large script parsed, walked and checked in pieces on several threads gives exactly what
// one parse gives; where pieces could read differently from the whole text, they are not used.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "corpus.hpp"
#include "format/check.hpp"
#include "format/format.hpp"
#include "format/hints.hpp"
#include "format/pieces.hpp"
#include "platform/parallel.hpp"
#include "syntax/parse.hpp"

namespace olvex::format {
namespace {

// Pieces even for a few bytes, and no pieces at all.
constexpr parallel::Split kPieces{4, 1};
constexpr parallel::Split kWhole{1, 1};

std::string outcome(const Result<std::string>& r) { return r ? "output:\n" + *r : "error: " + r.error().to_string(); }

bool same_hints(const FormatHints& a, const FormatHints& b) {
    auto same_spans = [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].first != y[i].first || x[i].second.end != y[i].second.end || x[i].second.kind != y[i].second.kind)
                return false;
        return true;
    };
    return a.predicate_starts == b.predicate_starts && a.struct_starts == b.struct_starts &&
           same_spans(a.protected_spans, b.protected_spans);
}

// Parsed in pieces when it can be, the hints and leaves are those of one parse; returns
// whether pieces were used.
bool expect_pieces_match_whole(const std::string& source, const std::string& name) {
    FormatHints in_pieces;
    LeafLog pieces_log;
    bool used = collect_hints_in_pieces(source, in_pieces, pieces_log, kPieces);
    if (!used) {
        EXPECT_TRUE(in_pieces.protected_spans.empty() && pieces_log.groups() == 0) << name;
        return false;
    }
    auto tree = parse::ensure_valid(source);
    EXPECT_TRUE(tree) << name << ": pieces were used for a text that does not parse";
    if (!tree) return true;
    FormatHints whole;
    LeafLog whole_log;
    collect_tree_hints(*tree, source, whole, &whole_log, kWhole);
    EXPECT_TRUE(same_hints(in_pieces, whole)) << name;
    EXPECT_TRUE(pieces_log == whole_log) << name;
    // And walked on several threads from the one tree.
    FormatHints split;
    LeafLog split_log;
    collect_tree_hints(*tree, source, split, &split_log, kPieces);
    EXPECT_TRUE(same_hints(split, whole)) << name;
    EXPECT_TRUE(split_log == whole_log) << name;
    return true;
}

struct Script {
    const char* text;
    bool pieced;  // cut into pieces that are used
};

const Script kScripts[] = {
    {"#!/usr/bin/env bpftrace\n#include <linux/sched.h>\nstruct S { int x; }\nconfig = { max_map_keys = 8 }\n"
     "BEGIN { printf(\"start\\n\"); }\n}\n",
     false},
    {"BEGIN\n{\n  @a = 1;\n}\n\nkprobe:do_nanosleep /pid > 100/\n{\n  @[comm] = count();\n}\n\n"
     "// between\nmacro m(x) { x + 1 }\n\ntracepoint:syscalls:sys_enter_openat\n{\n  printf(\"%s\\n\", "
     "str(args.filename));\n}\n\nEND\n{\n  clear(@a); /* end */\n}\n",
     true},
    // What real scripts begin with: the block ends before the first cut, and nothing after it
    // could end it.
    {"#ifndef BPFTRACE_HAVE_BTF\n#include <linux/sched.h>\n#endif\nBEGIN\n{\n  @a = 1;\n}\n\nEND\n{\n  @b = 2;\n}\n"
     "\nEND\n{\n  @c = 3;\n}\n",
     true},
    // The last piece only white space.
    {"BEGIN\n{\n}\n\n", true},
    {"interval:s:1\n{\n  if (-1 < 0) { @x = -2; }\n}\n/* block\n}\n*/\nEND\n{\n}\n", false},
    {"uprobe:/bin/bash:readline\n{\n  @[\"a//b\"] = 1;\n}\n\nhardware:cache-misses:1000000\n{\n  @m = 1;\n}\n", true},
};

TEST(FormatPieces, GiveWhatOneParseGives) {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const Script& s : kScripts) {
        EXPECT_EQ(expect_pieces_match_whole(s.text, s.text), s.pieced) << s.text;
        scripts.push_back({"table", s.text});
    }
    for (auto& s : olvex::testing::corpus_scripts()) scripts.push_back({s.name, s.text});
    std::vector<config::Config> configs(2);
    configs[1].blocks.brace_style = config::BraceStyle::same_line;
    configs[1].spacing.around_operators = false;

    size_t pieced = 0;
    for (const auto& [name, text] : scripts) {
        if (expect_pieces_match_whole(text, name)) ++pieced;
        for (const auto& config : configs) {
            auto whole = format_source(text, config, kWhole);
            EXPECT_EQ(outcome(format_source(text, config, kPieces)), outcome(whole)) << name;
            // The formatted text again, whose output is itself: the check is skipped, but its
            // pieces are those of the check of an output.
            if (whole) {
                EXPECT_EQ(outcome(format_source(*whole, config, kPieces)),
                          outcome(format_source(*whole, config, kWhole)))
                    << name;
            }
        }
    }
    EXPECT_GE(pieced, 3u) << "too few of the scripts were parsed in pieces to show anything";
}

// Texts where a piece parsed on its own would read differently from the whole text: the
// pieces are not used, and the result is that of one parse.
TEST(FormatPieces, DeclinedWhereAPieceWouldReadDifferently) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        // One comment in the whole text; "/" and "*" operators in the first piece.
        {"comment open at a cut", "BEGIN { @x = @a /*@b\n}\nEND { @y = 1 }\n/* c */\n"},
        // The preprocessor block runs to the last "#endif" of the text, inside a comment.
        {"preprocessor block", "#if A\n#endif\nBEGIN {\n@x=1;\n}\n// #endif\nEND { @y=2; }\n"},
        // Only the first piece may hold a preamble or a "#!" line.
        {"config after an action", "BEGIN {\n}\nconfig = { max_map_keys = 8 }\n"},
        {"#! after an action", "BEGIN {\n}\n#!/bin/x\nEND {\n}\n"},
        // A byte-order mark is passed over only at the start of the whole text.
        {"byte-order mark",
         "BEGIN {\n}\n\xEF\xBB\xBF"
         "END {\n}\n"},
        // A cut inside a struct definition.
        {"struct", "struct a { union {\n int x;\n}\n u; };\nBEGIN {\n}\n"},
    };
    for (const Case& c : cases) {
        FormatHints hints;
        LeafLog log;
        EXPECT_FALSE(collect_hints_in_pieces(c.text, hints, log, kPieces)) << c.name;
        EXPECT_EQ(outcome(format_source(c.text, {}, kPieces)), outcome(format_source(c.text, {}, kWhole))) << c.name;
    }
}

// An output whose pieces read well on their own but not as one text is refused, and a
// refusal names what the check of the whole output names.
TEST(FormatPieces, CheckOfAnOutputInPieces) {
    std::string source = "BEGIN\n{\n  @x = @a / *@b;\n}\n\nEND\n{\n  @y = 1; /* c */\n}\n\nEND\n{\n}\n";
    auto tree = parse::ensure_valid(source);
    ASSERT_TRUE(tree);
    LeafLog log = LeafLog::of(syntax::root(*tree));
    EXPECT_TRUE(check_output(source, log, source, kPieces));

    // "/ *" written as "/*": as one text, a comment up to the "*/" further down.
    std::string fused = "BEGIN\n{\n  @x = @a /*@b;\n}\n\nEND\n{\n  @y = 1; /* c */\n}\n\nEND\n{\n}\n";
    Status whole = check_output(source, log, fused, kWhole);
    ASSERT_FALSE(whole);
    Status pieces = check_output(source, log, fused, kPieces);
    ASSERT_FALSE(pieces);
    EXPECT_EQ(pieces.error().to_string(), whole.error().to_string());

    std::string changed = "BEGIN\n{\n  @x = @a / *@b;\n}\n\nEND\n{\n  @y = 2; /* c */\n}\n\nEND\n{\n}\n";
    Status refused = check_output(source, log, changed, kPieces);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), check_output(source, log, changed, kWhole).error().to_string());
    EXPECT_NE(refused.error().to_string().find("line 8 column 8"), std::string::npos) << refused.error().to_string();
}

TEST(FormatPieces, CutsFollowALineThatIsAClosingBraceAlone) {
    std::string text = "a {\n}\nb {\n  }\n}x\n}\nc\n}\n";
    EXPECT_EQ(piece_cuts(text, {1, 1}), (std::vector<size_t>{0, text.size()}));
    // Not after "  }" nor "}x"; never an empty last piece.
    EXPECT_EQ(piece_cuts(text, {8, 1}), (std::vector<size_t>{0, 6, 19, text.size()}));
    EXPECT_EQ(piece_cuts(text, {2, 1}), (std::vector<size_t>{0, 19, text.size()}));
    EXPECT_EQ(piece_cuts("no braces\n", {4, 1}), (std::vector<size_t>{0, 10}));
}

// Any run of groups reads as that part of the whole log.
TEST(LeafLogGroups, AnyRunReadsAsThatPartOfTheWhole) {
    std::string source = "BEGIN { @a = 1; }\n// c\nEND { @b = \"x y\"; }\nEND { }\n";
    auto tree = parse::ensure_valid(source);
    ASSERT_TRUE(tree);
    LeafLog log = LeafLog::of(syntax::root(*tree));
    ASSERT_EQ(log.groups(), ts_node_child_count(syntax::root(*tree)));
    auto read = [&](LeafLog::Reader reader) {
        std::vector<std::string> out;
        for (LeafLog::Entry e; reader.next(e);) out.push_back(source.substr(e.start, e.end - e.start));
        return out;
    };
    std::vector<std::string> all = read(LeafLog::Reader(log));
    std::vector<std::string> joined;
    for (size_t g = 0; g < log.groups(); ++g) {
        auto part = read(LeafLog::Reader(log, g, g + 1));
        EXPECT_FALSE(part.empty()) << g;
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, all);
    EXPECT_EQ(read(LeafLog::Reader(log, 1, 3)).front(), "// c");
    // Logs joined by appending read as one.
    LeafLog first, second;
    first.begin_group(0);
    first.add(ts_node_child(syntax::root(*tree), 0));
    second.begin_group(18);
    second.add(ts_node_child(syntax::root(*tree), 1));
    first.append(second);
    EXPECT_EQ(read(LeafLog::Reader(first)), (std::vector<std::string>{"BEGIN { @a = 1; }", "// c"}));
}

TEST(Parallel, RunsEveryTaskAndPassesOnAFailure) {
    std::vector<std::atomic<int>> ran(6);
    parallel::run(6, [&](unsigned i) { ran[i]++; });
    for (auto& r : ran) EXPECT_EQ(r.load(), 1);

    std::atomic<int> finished{0};
    EXPECT_THROW(parallel::run(4,
                               [&](unsigned i) {
                                   if (i == 2) throw std::runtime_error("piece 2");
                                   finished++;
                               }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(parallel::piece_count(10, {4, 100}), 1u);
    EXPECT_EQ(parallel::piece_count(1000, {4, 100}), 4u);
    EXPECT_EQ(parallel::piece_count(250, {4, 100}), 2u);
}

}  // namespace
}  // namespace olvex::format
