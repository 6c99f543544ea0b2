// The yardstick of the whole-process formatter figures: one parse of a file with the project's
// grammar and nothing else (no diagnostics, no walk, the tree left to the process's exit).
// `bare_parse --script BYTES` prints the benchmarks' varied script of about that size instead.
#include <tree_sitter/api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "script_builder.hpp"

extern "C" const TSLanguage* tree_sitter_bpftrace(void);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--script") == 0) {
        std::cout << olvex::bench::varied_script(std::strtoull(argv[2], nullptr, 10));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_parse FILE | bare_parse --script BYTES\n");
        return 2;
    }
    std::string text;
    std::FILE* in = std::fopen(argv[1], "rb");
    char buffer[1 << 16];
    for (size_t n; in && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    if (!in || std::ferror(in)) {
        std::fprintf(stderr, "bare_parse: cannot read %s\n", argv[1]);
        return 1;
    }
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_bpftrace());
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
    // A script with errors would make every ratio meaningless.
    return tree && !ts_node_has_error(ts_tree_root_node(tree)) ? 0 : 1;
}
