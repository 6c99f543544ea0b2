#pragma once
// The asynchronous runtime built by the entry. Opaque here so that the pure layers (the
// command-line driver among them) never include Asio; its definition lives with the server.

namespace olvex {

struct Runtime;

}  // namespace olvex
