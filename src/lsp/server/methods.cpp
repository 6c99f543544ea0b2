// The method table: every protocol method the server handles, bound to its Backend handler.
// Parameters are read into the handler's record (a request with the wrong shape is answered
// with invalid parameters, such a notification is dropped) and the result is written back.
#include "lsp/server/methods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/jsonrpc.hpp"
#include "protocol/protocol_json.hpp"

namespace olvex::lsp {

namespace {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// From this size on an answer's JSON text is written on the pool: writing it takes the loop
// long enough to hold up the requests behind it.
constexpr size_t LARGE_ANSWER_BYTES = size_t{256} << 10;
// Each item of a list of ranges, locations, highlights or edits holds a range: 63 bytes of
// JSON at least.
constexpr size_t LEAST_ITEM_BYTES = 63;

template <class T>
size_t least_json_size(const T&) {
    return 0;
}
size_t least_json_size(const std::vector<protocol::Location>& items) { return items.size() * LEAST_ITEM_BYTES; }
size_t least_json_size(const std::vector<protocol::DocumentHighlight>& items) {
    return items.size() * LEAST_ITEM_BYTES;
}
size_t least_json_size(const std::optional<protocol::WorkspaceEdit>& edit) {
    size_t items = 0;
    if (edit)
        for (const auto& change : edit->document_changes) items += change.edits.size();
    return items * LEAST_ITEM_BYTES;
}

template <class R>
constexpr bool HAS_JSON_TEXT = requires(std::string& out, const R& result) {
    protocol::append_json_text(out, result);
};

// The answer as JSON text written on the pool; the connection then only appends it to the frame.
template <class R>
asio::awaitable<RequestResult> written_on_the_pool(Backend& backend, R result) {
    auto writing = backend.scheduler.run([result = std::move(result)] {
        std::string text;
        if constexpr (HAS_JSON_TEXT<R>) {
            text.reserve(protocol::json_text_size(result));
            protocol::append_json_text(text, result);
        } else {
            text = jsonrpc::json_text(protocol::to_json(result));
        }
        return text;
    });
    auto waiting = value_of(std::move(writing));
    auto text = std::make_shared<const std::string>(co_await std::move(waiting));
    co_return RawJson{text->size(), [text](std::string& out) { out += *text; }};
}

template <class P, class R>
using RequestMethod = asio::awaitable<R> (Backend::*)(P);
template <class P>
using NotificationMethod = asio::awaitable<void> (Backend::*)(P);

template <class P, class R>
asio::awaitable<RequestResult> call_request(std::shared_ptr<Backend> backend, RequestMethod<P, R> method, Reads reads,
                                            Json params) {
    auto decoded = protocol::from_json<P>(params);
    if (!decoded) {
        co_return ResponseError{jsonrpc::code::INVALID_PARAMS,
                                std::string(jsonrpc::INVALID_PARAMS_MESSAGE) + ": " + decoded.error().to_string()};
    }
    // The answer reflects every change sent before the request that can change it, and a
    // program every file saved before it.
    if (auto uri = protocol::text_document_uri(params)) {
        auto waiting = backend->scheduler.ready(*uri, reads,
                                                [backend, uri = *uri](const std::vector<std::string>& others) {
                                                    return backend->joined_programs(uri, others);
                                                });
        co_await std::move(waiting);
    }
    auto handling = ((*backend).*method)(std::move(*decoded));
    R result = co_await std::move(handling);
    if constexpr (IsResult<R>::value) {
        if (!result) co_return ResponseError{jsonrpc::code::INVALID_PARAMS, result.error().to_string()};
        if (least_json_size(*result) >= LARGE_ANSWER_BYTES) {
            auto writing = written_on_the_pool(*backend, std::move(*result));
            co_return co_await std::move(writing);
        }
        co_return protocol::to_json(*result);
    } else if constexpr (HAS_JSON_TEXT<R>) {
        const size_t size = protocol::json_text_size(result);
        if (size >= LARGE_ANSWER_BYTES) {
            auto writing = written_on_the_pool(*backend, std::move(result));
            co_return co_await std::move(writing);
        }
        co_return RawJson{size,
                          [result = std::move(result)](std::string& out) { protocol::append_json_text(out, result); }};
    } else {
        if (least_json_size(result) >= LARGE_ANSWER_BYTES) {
            auto writing = written_on_the_pool(*backend, std::move(result));
            co_return co_await std::move(writing);
        }
        co_return protocol::to_json(result);
    }
}

template <class P>
asio::awaitable<void> call_notification(std::shared_ptr<Backend> backend, NotificationMethod<P> method, Json params) {
    auto decoded = protocol::from_json<P>(params);
    if (!decoded) {
        // A change that cannot be read leaves the document it names out of step with the editor.
        if constexpr (std::is_same_v<P, protocol::DidChangeTextDocumentParams>) {
            if (auto uri = protocol::text_document_uri(params)) backend->mark_stale(*uri);
        }
        co_return;
    }
    auto handling = ((*backend).*method)(std::move(*decoded));
    co_await std::move(handling);
}

template <class P, class R>
void request(Connection& connection, const char* name, const std::shared_ptr<Backend>& backend,
             RequestMethod<P, R> method, Reads reads = Reads::Document) {
    connection.on_request(name, [backend, method, reads](Json params) {
        return call_request<P, R>(backend, method, reads, std::move(params));
    });
}

template <class P>
void notification(Connection& connection, const char* name, const std::shared_ptr<Backend>& backend,
                  NotificationMethod<P> method) {
    connection.on_notification(name, [backend, method](Json params) {
        return call_notification<P>(backend, method, std::move(params));
    });
}

}  // namespace

void bind_methods(Connection& c, const std::shared_ptr<Backend>& b) {
    c.on_lost_message([b](std::string_view head, std::string_view tail) { b->lost_message(head, tail); });
    request(c, "initialize", b, &Backend::initialize);
    notification(c, "initialized", b, &Backend::initialized);
    request(c, "shutdown", b, &Backend::shutdown);
    notification(c, "textDocument/didOpen", b, &Backend::did_open);
    notification(c, "textDocument/didChange", b, &Backend::did_change);
    notification(c, "textDocument/didSave", b, &Backend::did_save);
    notification(c, "textDocument/didClose", b, &Backend::did_close);
    request(c, "textDocument/definition", b, &Backend::goto_definition, Reads::Program);
    request(c, "textDocument/references", b, &Backend::references, Reads::Program);
    request(c, "textDocument/documentHighlight", b, &Backend::document_highlight);
    request(c, "textDocument/hover", b, &Backend::hover);
    request(c, "textDocument/documentSymbol", b, &Backend::document_symbol);
    request(c, "textDocument/completion", b, &Backend::completion, Reads::Program);
    request(c, "textDocument/formatting", b, &Backend::formatting);
    request(c, "textDocument/rename", b, &Backend::rename, Reads::Program);
    request(c, "textDocument/prepareRename", b, &Backend::prepare_rename);
    notification(c, "workspace/didChangeConfiguration", b, &Backend::did_change_configuration);
    notification(c, "workspace/didChangeWorkspaceFolders", b, &Backend::did_change_workspace_folders);
    notification(c, "workspace/didChangeWatchedFiles", b, &Backend::did_change_watched_files);
}

}  // namespace olvex::lsp
