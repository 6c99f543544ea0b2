/*
 * Reads JSON-RPC frames from the input descriptor, decodes each into one message, admits it
 * through the lifecycle, and runs requests and notifications as spawned coroutines. All output
 * goes through one outbox drained by `write_loop`: `send_frame` queues a frame and waits for its
 * own signal, so senders resume in write order. `running_` holds every spawned handler and
 * `in_progress_` maps request ids to theirs for cancellation; `finished` wakes the reader through
 * `message_finished_`. At the end `run` stops reading, waits for every handler, then lets the
 * writer drain the outbox and waits for it.
 */
#include "lsp/server/connection.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <vector>

#include "protocol/protocol_json.hpp"

namespace olvex::lsp {

namespace {

// Bytes asked for per read (256 KiB); a longer frame arrives over several reads, which the frame
// reader joins.
constexpr size_t READ_CHUNK = 256 * 1024;

}  // namespace

Connection::Connection(asio::io_context& io, int input_fd, int output_fd)
    : io_(io),
      input_(io, input_fd),
      output_(io, output_fd),
      message_finished_(io.get_executor()),
      outbox_filled_(io.get_executor()),
      writer_finished_(io.get_executor()) {}

Connection::~Connection() = default;

void Connection::on_request(std::string method, RequestHandler handler) {
    requests_[std::move(method)] = std::move(handler);
}

void Connection::on_notification(std::string method, NotificationHandler handler) {
    notifications_[std::move(method)] = std::move(handler);
}

asio::awaitable<void> Connection::notify(std::string_view method, Json params) {
    auto sending = send(jsonrpc::notification_message(method, std::move(params)));
    co_await std::move(sending);
}

asio::awaitable<void> Connection::send(Json message) {
    auto sending = send_frame(jsonrpc::encode_frame(message));
    co_await std::move(sending);
}

asio::awaitable<void> Connection::send_frame(std::string frame) {
    // Once output has failed, frames return at once without being queued.
    if (output_failed_) co_return;
    // Each frame carries its own signal, so the sender resumes only after that frame was written
    // or dropped.
    auto written = std::make_shared<Signal>(io_.get_executor());
    outbox_.push_back({std::move(frame), written});
    outbox_filled_.notify();
    co_await written->wait();
}

asio::awaitable<void> Connection::write_loop() {
    for (;;) {
        while (!outbox_.empty()) {
            Outgoing item = std::move(outbox_.front());
            outbox_.pop_front();
            // After a failure the remaining items are still popped and their senders woken, but
            // nothing more is written.
            if (!output_failed_ && !co_await output_.write(item.frame)) {
                // Nobody is listening any more: stop reading and drop what is left.
                output_failed_ = true;
                stopping_ = true;
                input_.cancel();
            }
            item.written->notify();
        }
        // This is checked only when the outbox is empty, so every frame queued before the end is
        // written first.
        if (writer_done_) co_return;
        co_await outbox_filled_.wait();
    }
}

asio::awaitable<void> Connection::run() {
    bool writer_running = true;
    // The completion captures the local `writer_running` by reference. This holds because `run`
    // does not return until that flag is false.
    asio::co_spawn(io_, write_loop(), [this, &writer_running](std::exception_ptr) {
        writer_running = false;
        writer_finished_.notify();
    });

    std::vector<char> chunk(READ_CHUNK);
    jsonrpc::FrameReader frames;
    // The next message. While every place is taken it waits here, unless it is one that takes
    // no place (exit, a cancellation): the client can always end the server or free a place.
    std::optional<jsonrpc::Message> next;
    // `stopping_` is set by a failed write, by exit, or when input ends.
    while (!stopping_) {
        if (!next) {
            auto event = frames.next();
            if (!event) {
                size_t n = co_await input_.read_some(chunk);
                if (n == 0) break;  // end of input; a partial frame is dropped
                frames.feed(std::string_view(chunk.data(), n));
                continue;
            }
            switch (event->kind) {
            case jsonrpc::FrameEvent::Kind::Body: {
                next = jsonrpc::decode(event->body);
                auto* invalid = std::get_if<jsonrpc::Invalid>(&*next);
                // A body that does not parse may have been a document change, so it is reported as
                // lost with an empty tail; `next` still holds the invalid message, which is
                // answered with its error.
                if (invalid && invalid->code == jsonrpc::code::PARSE_ERROR && on_lost_) on_lost_(event->body, {});
                break;
            }
            case jsonrpc::FrameEvent::Kind::Dropped: {
                // A dropped frame has no readable id, so it is answered with a null id.
                auto sending = send(
                    jsonrpc::error_message(nullptr, jsonrpc::code::PARSE_ERROR, jsonrpc::PARSE_ERROR_MESSAGE));
                co_await std::move(sending);
                break;
            }
            case jsonrpc::FrameEvent::Kind::SkippedBody:
                if (on_lost_) on_lost_(event->body, event->tail);
                break;
            case jsonrpc::FrameEvent::Kind::Garbage: break;  // no body was found, so there is nothing to answer
            }
            // Every frame event loops back, so at most one message waits in `next`, and nothing
            // more is read while it waits.
            continue;
        }
        // Example: with MAX_IN_PROGRESS handlers running, a request waits until `finished` frees a
        // place, while exit or a cancellation passes.
        if (running_.size() >= MAX_IN_PROGRESS && !takes_no_place(*next)) {
            co_await message_finished_.wait();
            continue;
        }
        // The messages after initialize wait for its answer (the workspace scan runs on the
        // pool meanwhile), so that they are admitted against the state it leaves, in order.
        if (lifecycle_.state() == jsonrpc::Lifecycle::State::Initializing && !takes_no_place(*next)) {
            co_await message_finished_.wait();
            continue;
        }
        jsonrpc::Message message = std::move(*next);
        next.reset();
        // Requests and notifications only spawn their handlers here, so the reader is held up only
        // by sending error answers and cancellation replies.
        auto handling = handle_message(std::move(message));
        co_await std::move(handling);
    }
    // The order matters: handlers may still send, so the writer is told to finish only after
    // `running_` is empty.
    stopping_ = true;
    while (!running_.empty()) co_await message_finished_.wait();
    writer_done_ = true;
    outbox_filled_.notify();
    while (writer_running) co_await writer_finished_.wait();
}

bool Connection::takes_no_place(const jsonrpc::Message& message) {
    const auto* notification = std::get_if<jsonrpc::Notification>(&message);
    return notification && (notification->method == "exit" || notification->method == "$/cancelRequest");
}

asio::awaitable<void> Connection::handle_message(jsonrpc::Message message) {
    if (auto* invalid = std::get_if<jsonrpc::Invalid>(&message)) {
        auto sending = send(jsonrpc::error_message(invalid->id, invalid->code, invalid->message));
        co_await std::move(sending);
    } else if (auto* request = std::get_if<jsonrpc::Request>(&message)) {
        auto handling = handle_request(std::move(*request));
        co_await std::move(handling);
    } else if (auto* notification = std::get_if<jsonrpc::Notification>(&message)) {
        auto handling = handle_notification(std::move(*notification));
        co_await std::move(handling);
    } else if (auto* ignored = std::get_if<jsonrpc::Ignored>(&message)) {
        protocol::LogMessageParams log{protocol::MessageType::Warning,
                                       "ignored " + ignored->method + ": " + ignored->reason};
        auto sending = notify("window/logMessage", protocol::to_json(log));
        co_await std::move(sending);
    }
    // Responses from the client answer nothing we asked: ignored.
}

asio::awaitable<void> Connection::handle_request(jsonrpc::Request request) {
    auto action = lifecycle_.admit(request);
    if (auto* reject = std::get_if<jsonrpc::Lifecycle::Reject>(&action)) {
        auto sending = send(jsonrpc::error_message(request.id, reject->code, reject->message));
        co_await std::move(sending);
        co_return;
    }
    auto it = requests_.find(request.method);
    if (it == requests_.end()) {
        // An initialize with no handler never reaches `run_request`, which otherwise ends the
        // initializing state; without this call the reader would wait for it forever.
        if (request.method == "initialize") lifecycle_.initialize_finished(false);
        auto sending = send(
            jsonrpc::error_message(request.id, jsonrpc::code::METHOD_NOT_FOUND, jsonrpc::METHOD_NOT_FOUND_MESSAGE));
        co_await std::move(sending);
        co_return;
    }
    start_request(std::move(request), it->second);
}

asio::awaitable<void> Connection::handle_notification(jsonrpc::Notification notification) {
    auto action = lifecycle_.admit(notification);
    if (std::holds_alternative<jsonrpc::Lifecycle::Exit>(action)) {
        stopping_ = true;
        // Nobody waits for their answers now; what they wait on (a kernel read on the pool)
        // must not hold the exit.
        for (const auto& entry : std::vector(running_.begin(), running_.end())) {
            entry->cancelled = true;
            entry->signal.emit(asio::cancellation_type::terminal);
        }
    } else if (auto* cancel_action = std::get_if<jsonrpc::Lifecycle::Cancel>(&action)) {
        co_await cancel(cancel_action->id);
    } else if (std::holds_alternative<jsonrpc::Lifecycle::Dispatch>(action)) {
        auto it = notifications_.find(notification.method);
        if (it != notifications_.end()) start_notification(std::move(notification), it->second);
    }
}

asio::awaitable<void> Connection::cancel(const jsonrpc::Id& id) {
    auto it = in_progress_.find(jsonrpc::id_key(id));
    // An unknown id, or one already cancelled, sends nothing, so a request gets at most one
    // "Request cancelled" answer.
    if (it == in_progress_.end() || it->second->cancelled) co_return;
    auto entry = it->second;
    entry->cancelled = true;
    // Aborts the handler at the operation it waits on; whatever it would answer is dropped.
    entry->signal.emit(asio::cancellation_type::terminal);
    auto sending = send(
        jsonrpc::error_message(id, jsonrpc::code::REQUEST_CANCELLED, jsonrpc::REQUEST_CANCELLED_MESSAGE));
    co_await std::move(sending);
}

void Connection::start_request(jsonrpc::Request request, const RequestHandler& handler) {
    auto entry = std::make_shared<InProgress>();
    // A second request with the same id replaces the map entry. The check when a run ends erases
    // an entry only if it is still its own.
    in_progress_[jsonrpc::id_key(request.id)] = entry;
    running_.insert(entry);
    auto slot = entry->signal.slot();
    asio::co_spawn(io_, run_request(std::move(request), handler, entry),
                   asio::bind_cancellation_slot(slot, [this, entry](std::exception_ptr) { finished(entry); }));
}

asio::awaitable<void> Connection::run_request(jsonrpc::Request request, RequestHandler handler,
                                              std::shared_ptr<InProgress> entry) {
    std::string reply;
    bool succeeded = false;
    try {
        auto handling = handler(std::move(request.params));
        // The result is one of three kinds: a JSON value, a writer that puts raw JSON straight
        // into the frame with a size hint, or a protocol error.
        RequestResult result = co_await std::move(handling);
        if (auto* value = std::get_if<Json>(&result)) {
            reply = jsonrpc::encode_frame(jsonrpc::result_message(request.id, std::move(*value)));
            succeeded = true;
        } else if (auto* raw = std::get_if<RawJson>(&result)) {
            reply = jsonrpc::encode_result_frame(request.id, raw->size_hint, raw->write);
            succeeded = true;
        } else {
            auto& error = std::get<ResponseError>(result);
            reply = jsonrpc::encode_frame(jsonrpc::error_message(request.id, error.code, error.message));
        }
    } catch (const std::exception& e) {
        reply = jsonrpc::encode_frame(
            jsonrpc::error_message(request.id, jsonrpc::code::INTERNAL_ERROR,
                                   std::string(jsonrpc::INTERNAL_ERROR_MESSAGE) + ": " + e.what()));
    } catch (...) {
        reply = jsonrpc::encode_frame(
            jsonrpc::error_message(request.id, jsonrpc::code::INTERNAL_ERROR, jsonrpc::INTERNAL_ERROR_MESSAGE));
    }
    auto it = in_progress_.find(jsonrpc::id_key(request.id));
    if (it != in_progress_.end() && it->second == entry) in_progress_.erase(it);
    // Initialization counts as done only when its handler succeeded and was not cancelled; the
    // reader's wait on the initializing state ends once `finished` wakes it.
    if (request.method == "initialize") lifecycle_.initialize_finished(succeeded && !entry->cancelled);
    if (entry->cancelled) co_return;  // already answered with "Request cancelled"
    auto sending = send_frame(std::move(reply));
    co_await std::move(sending);
}

void Connection::start_notification(jsonrpc::Notification notification, const NotificationHandler& handler) {
    auto entry = std::make_shared<InProgress>();
    running_.insert(entry);
    auto slot = entry->signal.slot();
    asio::co_spawn(io_, handler(std::move(notification.params)),
                   asio::bind_cancellation_slot(slot, [this, entry](std::exception_ptr) {
                       // A notification has nobody to answer; a fault inside it has already
                       // poisoned any store it held, which stops the server at the next lock.
                       finished(entry);
                   }));
}

// The wake-up serves every wait of the reader: for a free place, for the end of initialize, and
// for all handlers at the end.
void Connection::finished(const std::shared_ptr<InProgress>& entry) {
    running_.erase(entry);
    message_finished_.notify();
}

}  // namespace olvex::lsp
