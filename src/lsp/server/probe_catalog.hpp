#pragma once
// Probe completion candidates, gathered in a fixed order: the program's scripts, the running
// kernel (trusted workspaces only), the compiled-in tracepoint list and the built-in targets.
// Kernel metadata is read on the runtime's blocking pool and kept in the KernelMetadataCache
// for the life of the server.
//
// One load per item runs at a time (the target list; each probe's fields): a request that
// finds a load running waits for that one. The load stores its result when it ends, also
// when every request waiting for it has been cancelled meanwhile.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lsp/probes.hpp"
#include "lsp/server/kernel_cache.hpp"
#include "lsp/server/store.hpp"
#include "protocol/protocol.hpp"

namespace olvex::lsp {

// The blocking readers, replaceable so that tests can count and steer loads.
struct KernelLoaders {
    std::function<std::vector<probes::TargetCandidate>()> targets = [] { return probes::load_kernel_targets(); };
    std::function<std::map<std::string, std::vector<probes::FieldCandidate>>(const std::vector<std::string>&)> fields =
        [](const std::vector<std::string>& p) { return probes::load_kernel_fields(p); };

    // The readers of the tracing files below `system_root` instead of "/".
    static KernelLoaders below(std::filesystem::path system_root) {
        return {[system_root] { return probes::load_kernel_targets(system_root); },
                [system_root](const std::vector<std::string>& p) {
                    return probes::load_kernel_fields(p, system_root);
                }};
    }
};

class ProbeCatalog {
public:
    // `pool` runs the blocking reads; waiting requests resume on their own executor.
    ProbeCatalog(std::shared_ptr<Store<KernelMetadataCache>> cache, asio::any_io_executor pool,
                 KernelLoaders loaders = {});

    // The probe items of a request. Kernel candidates only when `trusted`; an untrusted
    // request never touches the cache.
    asio::awaitable<protocol::CompletionList> complete(probes::CompletionRequest request,
                                                       probes::WorkspaceMetadata metadata, bool trusted);
    // Every kernel tracepoint and function: from the cache, else from the one shared load.
    // A request cancelled while it waits ends with operation_aborted.
    asio::awaitable<std::shared_ptr<const probes::SortedTargets>> kernel_targets();
    // The kernel fields of each probe of a probe list (split at ',', trimmed), in its order.
    asio::awaitable<std::vector<probes::FieldCandidate>> kernel_fields(std::string probes);

private:
    std::shared_ptr<Store<KernelMetadataCache>> cache_;
    asio::any_io_executor pool_;
    std::shared_ptr<const KernelLoaders> loaders_;
};

}  // namespace olvex::lsp
