// What a client or a repository may bring: a document whose path has many components (the
// search for its formatting configuration walks them; 16,000 and 100,000 components, the first
// ones existing directories as deep as a path can name), and an ignore file of one pattern of
// nearly 1 MiB over a workspace of 1,000 scripts (the whole walk). Time should grow with the
// components linearly, and the long pattern cost next to nothing beside the walk itself.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lsp/settings.hpp"
#include "platform/uri.hpp"
#include "platform/walk.hpp"

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
    fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void BM_FormattingConfigManyComponents(benchmark::State& state) {
    const auto components = static_cast<size_t>(state.range(0));
    const fs::path base = scratch("olvex-bench-components");
    // Directories "a/a/..." as deep as a name can reach; the path goes on past them.
    for (std::string existing = base.native() + "/a"; existing.size() + 16 < PATH_MAX; existing += "/a")
        ::mkdir(existing.c_str(), 0700);
    std::string path = base.native();
    for (size_t i = 0; i < components; ++i) path += "/a";
    path += "/x.bt";
    const std::string uri = *olvex::uri::from_file_path(path);
    for (auto _ : state) {
        auto config = olvex::lsp::formatting_config(uri, {}, std::nullopt);
        benchmark::DoNotOptimize(config);
    }
    fs::remove_all(base);
}
BENCHMARK(BM_FormattingConfigManyComponents)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WalkWithLongIgnorePattern(benchmark::State& state) {
    const fs::path ws = scratch("olvex-bench-ignore");
    for (int d = 0; d < 10; ++d) {
        fs::create_directories(ws / ("d" + std::to_string(d)));
        for (int i = 0; i < 100; ++i) std::ofstream(ws / ("d" + std::to_string(d)) / ("s" + std::to_string(i) + ".bt"));
    }
    // 0: no ignore file; 1: "a*a*..."; 2: "*?*?..."; 3: "**/**/.../*.txt".
    std::string pattern;
    const size_t size = olvex::walk::MAX_IGNORE_FILE_BYTES - 8;
    switch (state.range(0)) {
    case 1:
        while (pattern.size() < size) pattern += "a*";
        break;
    case 2:
        while (pattern.size() < size) pattern += "*?";
        break;
    case 3:
        while (pattern.size() < size) pattern += "**/";
        pattern += "*.txt";
        break;
    default: break;
    }
    if (!pattern.empty()) std::ofstream(ws / ".ignore") << pattern << '\n';
    for (auto _ : state) {
        olvex::walk::Walker walker(ws, olvex::gitconfig::Environment{});
        size_t entries = 0;
        while (walker.next()) ++entries;
        benchmark::DoNotOptimize(entries);
    }
    fs::remove_all(ws);
}
BENCHMARK(BM_WalkWithLongIgnorePattern)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
