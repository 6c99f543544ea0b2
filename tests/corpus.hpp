#pragma once
// Real bpftrace scripts written by others, read where they lie (never copied into the
// project). OLVEX_CORPUS names the folder; otherwise the shared folder beside the checkout.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace olvex::testing {

inline std::filesystem::path corpus_dir() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("OLVEX_CORPUS")) return env;
    fs::path beside = fs::path(OLVEX_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::error_code ec;
    if (fs::is_directory(beside, ec)) return beside;
    return {};
}

struct CorpusScript {
    std::string name;
    std::string text;
};

inline std::vector<CorpusScript> corpus_scripts() {
    std::vector<CorpusScript> out;
    std::filesystem::path dir = corpus_dir();
    if (dir.empty()) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".bt") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back({entry.path().filename().string(), ss.str()});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

}  // namespace olvex::testing
