#pragma once
// The JSON-RPC message loop over standard input and output. It knows nothing of the language
// features: handlers are registered by method name, take the raw parameters and give a raw
// result. The loop enforces the life cycle, answers unknown requests, tracks the requests in
// progress for cancellation, and keeps at most MAX_IN_PROGRESS client messages running.
// Everything runs on the one thread of the io_context; handlers interleave only where they
// co_await.

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "lsp/server/streams.hpp"
#include "platform/jsonrpc.hpp"

namespace olvex::lsp {

using Json = nlohmann::json;

// An error answer to a request.
struct ResponseError {
    int code = jsonrpc::code::INTERNAL_ERROR;
    std::string message;
};

// A result written as JSON text straight into the answer's frame, of about `size_hint` bytes.
struct RawJson {
    size_t size_hint = 0;
    std::function<void(std::string&)> write;
};

using RequestResult = std::variant<Json, RawJson, ResponseError>;
using RequestHandler = std::function<asio::awaitable<RequestResult>(Json params)>;
using NotificationHandler = std::function<asio::awaitable<void>(Json params)>;

class Connection {
public:
    static constexpr size_t MAX_IN_PROGRESS = 4;

    Connection(asio::io_context& io, int input_fd, int output_fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void on_request(std::string method, RequestHandler handler);
    void on_notification(std::string method, NotificationHandler handler);
    // Called with what is known of a message that could not be read (a body too large to
    // keep: its start and end; a body that is not JSON: all of it), so that the server can
    // tell which document it may have concerned.
    void on_lost_message(std::function<void(std::string_view head, std::string_view tail)> handler) {
        on_lost_ = std::move(handler);
    }

    // Sends a notification to the client; resumes once it has been written, or at once when
    // the output is gone.
    asio::awaitable<void> notify(std::string_view method, Json params);

    // Serves until the input ends, `exit` arrives or the output fails; then lets the messages
    // in progress finish and flushes what they sent.
    asio::awaitable<void> run();

private:
    struct InProgress {
        asio::cancellation_signal signal;
        bool cancelled = false;
    };
    struct Outgoing {
        std::string frame;
        std::shared_ptr<Signal> written;
    };

    asio::awaitable<void> send(Json message);
    asio::awaitable<void> send_frame(std::string frame);
    asio::awaitable<void> write_loop();
    static bool takes_no_place(const jsonrpc::Message& message);
    asio::awaitable<void> handle_message(jsonrpc::Message message);
    asio::awaitable<void> handle_request(jsonrpc::Request request);
    asio::awaitable<void> handle_notification(jsonrpc::Notification notification);
    asio::awaitable<void> cancel(const jsonrpc::Id& id);
    void start_request(jsonrpc::Request request, const RequestHandler& handler);
    void start_notification(jsonrpc::Notification notification, const NotificationHandler& handler);
    asio::awaitable<void> run_request(jsonrpc::Request request, RequestHandler handler,
                                      std::shared_ptr<InProgress> entry);
    void finished(const std::shared_ptr<InProgress>& entry);

    asio::io_context& io_;
    InputStream input_;
    OutputStream output_;
    jsonrpc::Lifecycle lifecycle_;
    std::unordered_map<std::string, RequestHandler> requests_;
    std::unordered_map<std::string, NotificationHandler> notifications_;

    std::function<void(std::string_view, std::string_view)> on_lost_;

    std::unordered_map<std::string, std::shared_ptr<InProgress>> in_progress_;  // requests by id key
    std::set<std::shared_ptr<InProgress>> running_;  // client messages whose handlers have not finished
    Signal message_finished_;

    std::deque<Outgoing> outbox_;
    Signal outbox_filled_;
    Signal writer_finished_;
    bool writer_done_ = false;
    bool output_failed_ = false;
    bool stopping_ = false;
};

}  // namespace olvex::lsp
