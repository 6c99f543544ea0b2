#pragma once
// A temporary directory tree built by a test and removed afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_dir.hpp"

namespace olvex::testing {

// Paths are canonical, so they compare equal to the canonical roots the index keeps.
class TempTree : public ScratchDir {
public:
    TempTree() : root_(std::filesystem::canonical(ScratchDir::path())) {}

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& rel) const { return rel.empty() ? root_ : root_ / rel; }

    // Writes a file, creating its parent directories.
    std::filesystem::path write(const std::string& rel, const std::string& content = "") const {
        auto p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path mkdir(const std::string& rel) const {
        auto p = path(rel);
        std::filesystem::create_directories(p);
        return p;
    }
    // A file of `size` bytes without writing them.
    std::filesystem::path sparse(const std::string& rel, uint64_t size) const {
        auto p = write(rel);
        std::filesystem::resize_file(p, size);
        return p;
    }
    std::filesystem::path symlink(const std::string& target, const std::string& rel) const {
        auto p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
        return p;
    }
    std::filesystem::path fifo(const std::string& rel) const {
        auto p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        if (::mkfifo(p.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
        return p;
    }

private:
    std::filesystem::path root_;
};

}  // namespace olvex::testing
