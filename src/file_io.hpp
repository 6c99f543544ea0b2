#pragma once
// Writing whole files so that a failure never leaves a partial file behind.

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace olvex::file_io {

// Replaces an existing file: readers see the old content or the new, never a mix. A symbolic
// link stays in place and the file it points to is replaced; the permission bits of the old
// file are kept (owner, timestamps and extended attributes are not).
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates a file that must not exist yet (a symbolic link counts as existing) with mode 0666
// before the umask; removes it again when writing or syncing fails.
Status write_new(const std::filesystem::path& path, std::string_view bytes);

}  // namespace olvex::file_io
