#include "http/http2_session.hpp"

#include "dorvikdb/server/errors.hpp"
#include "dorvikdb/server/peer_endpoint.hpp"
#include "http/admission.hpp"
#include "http/as_values.hpp"
#include "http/reply_head.hpp"
#include "http/safe_call.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace dorvikdb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// What a stream's window opens to once its head checks passed. The connection's window keeps its default:
// it bounds what a client may send on streams still being checked, before it learns their windows are shut.
constexpr int32_t STREAM_WINDOW = 256 * 1024;
// A streamed reply asks its producer for more once less than this waits unsent.
constexpr std::size_t STREAM_BACKLOG = 64 * 1024;
// How much the writer gathers into one socket write.
constexpr std::size_t WRITE_BATCH = 64 * 1024;

// Fields of one HTTP/1 connection, which have no meaning in HTTP/2 and which a peer must refuse.
bool connection_specific(std::string_view name) {
    for (std::string_view field : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}) {
        if (iequals(name, field)) return true;
    }
    return false;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return out;
}

std::optional<std::size_t> content_length(const Headers& headers) {
    const auto field = headers.get("content-length");
    if (!field) return std::nullopt;
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), value);
    if (ec != std::errc() || end != field->data() + field->size()) return std::nullopt;
    return value;
}

nghttp2_nv field(const std::string& name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
}

struct Stream {
    Stream(int32_t id, const asio::any_io_executor& executor)
        : id(id), wake(executor, asio::steady_timer::time_point::max()) {}

    // Wakes the stream's coroutine, wherever it waits for its stream.
    void notify() { wake.cancel(); }
    // What the reply sends: the session's own copy, or bytes that outlive the stream.
    std::string_view outbound() const { return static_out.empty() ? std::string_view(out) : static_out; }
    std::size_t unsent() const { return outbound().size() - out_at; }

    const int32_t id;
    // The head as it comes.
    std::string method, target, authority;
    Headers headers;
    std::vector<std::string> cookies;
    std::size_t head_bytes = 0;
    bool head_complete = false;
    bool head_too_large = false;

    // The body: waiting while the head checks run, kept once they passed, dropped when refused or too long.
    enum class Body { Waiting, Kept, Dropped } body_mode = Body::Waiting;
    std::string early;  // what came before the checks ended, under the window a client may use before our settings
    std::string body;
    std::size_t body_limit = 0;
    bool body_done = false;
    bool too_large = false;

    // The reply: bytes the session has not taken yet, and the producer of a streamed one.
    std::string out;
    std::string_view static_out;  // set: `out` is unused
    std::size_t out_at = 0;
    bool out_end = false;
    std::shared_ptr<ReplyStream> producer;
    // When the peer last took bytes of the reply (or the reply began): a stream whose bytes wait untaken for the
    // idle time has a reader that stopped reading.
    std::chrono::steady_clock::time_point taken_at;
    bool replied = false;  // the reply's last frame went out
    bool closed = false;

    asio::steady_timer wake;
    asio::cancellation_signal cancel;
};

class Http2Session : public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(std::shared_ptr<beast::tcp_stream> stream, const App& app, const SessionOptions& options,
                 std::optional<tcp::endpoint> peer, ConnectionPlace& place)
        : stream_(std::move(stream)),
          socket_(stream_->socket()),
          executor_(stream_->get_executor()),
          app_(app),
          options_(options),
          peer_(std::move(peer)),
          place_(place),
          kick_(executor_, asio::steady_timer::time_point::max()),
          all_ended_(executor_, asio::steady_timer::time_point::max()) {}
    ~Http2Session() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }
    Http2Session(const Http2Session&) = delete;
    Http2Session& operator=(const Http2Session&) = delete;

    asio::awaitable<void> run(beast::flat_buffer buffer);

private:
    bool open_session();
    Stream* find(int32_t id) {
        const auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }
    void kick() { kick_.cancel(); }

    asio::awaitable<void> read_loop();
    asio::awaitable<void> write_loop();
    asio::awaitable<void> idle_watch();
    asio::awaitable<void> first_request_watch();
    void start(const std::shared_ptr<Stream>& s);
    asio::awaitable<void> run_stream(std::shared_ptr<Stream> s);
    asio::awaitable<void> wait(Stream& s);
    void keep_body(Stream& s);
    void drop_body(Stream& s);
    asio::awaitable<void> respond(std::shared_ptr<Stream> s, Reply reply, bool head);
    asio::awaitable<void> pump(std::shared_ptr<Stream> s);
    void end_streams();

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t flags, void* user);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_data_chunk(nghttp2_session* session, uint8_t flags, int32_t id, const uint8_t* data, size_t len,
                             void* user);
    static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user);
    static int on_stream_close(nghttp2_session*, int32_t id, uint32_t error_code, void* user);
    static ssize_t read_reply(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                              nghttp2_data_source* source, void* user);

    std::shared_ptr<beast::tcp_stream> stream_;
    tcp::socket& socket_;
    asio::any_io_executor executor_;
    const App& app_;
    const SessionOptions& options_;
    std::optional<tcp::endpoint> peer_;
    ConnectionPlace& place_;
    nghttp2_session* session_ = nullptr;
    std::map<int32_t, std::shared_ptr<Stream>> streams_;  // open streams, by id
    asio::steady_timer kick_;                             // wakes the writer
    asio::steady_timer all_ended_;                        // wakes the end of run() when the last stream ended
    std::size_t running_ = 0;                             // stream coroutines not yet ended
    uint64_t reads_ = 0;                                  // reads so far, for the idle watch
    // When the socket write under way began; none while no write is under way.
    std::optional<std::chrono::steady_clock::time_point> writing_since_;
    bool head_seen_ = false;  // some stream's head came whole
};

bool Http2Session::open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Windows open by hand: a stream's only once its head checks passed, the connection's as bodies are taken.
    nghttp2_option_set_no_auto_window_update(option, 1);
    const int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) return false;
    const std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, static_cast<uint32_t>(HTTP2_MAX_STREAMS)},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(options_.header_limit)},
    }};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
}

asio::awaitable<void> Http2Session::run(beast::flat_buffer buffer) {
    // The socket is used directly from here on; the stream's timer must not close it under the session.
    stream_->expires_never();
    if (!open_session()) co_return;
    const auto first = buffer.cdata();
    if (nghttp2_session_mem_recv(session_, static_cast<const uint8_t*>(first.data()), first.size()) >= 0) {
        // A preface and settings say nothing of a request: until a stream's head comes, the place may be taken.
        if (running_ == 0) place_.awaiting_head(true);
        co_await (read_loop() || write_loop() || idle_watch() || first_request_watch());
    }
    end_streams();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    // The streams' coroutines use this session until they end.
    while (running_ > 0) {
        all_ended_.expires_at(asio::steady_timer::time_point::max());
        co_await all_ended_.async_wait(as_values);
    }
}

asio::awaitable<void> Http2Session::read_loop() {
    std::array<uint8_t, 16 * 1024> chunk;
    while (true) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), as_values);
        if (ec) co_return;
        ++reads_;
        if (nghttp2_session_mem_recv(session_, chunk.data(), n) < 0) {
            // A broken frame: the session says so to the peer, and the writer ends once that is sent.
            nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
            kick();
            asio::steady_timer forever(executor_, asio::steady_timer::time_point::max());
            co_await forever.async_wait(as_values);
            co_return;
        }
        kick();
    }
}

asio::awaitable<void> Http2Session::write_loop() {
    std::string out;
    while (true) {
        out.clear();
        while (out.size() < WRITE_BATCH) {
            const uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) co_return;
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        if (!out.empty()) {
            writing_since_ = std::chrono::steady_clock::now();
            auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(out), as_values);
            writing_since_.reset();
            if (ec) co_return;
            continue;  // what was submitted meanwhile goes next
        }
        if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) co_return;
        kick_.expires_at(asio::steady_timer::time_point::max());
        co_await kick_.async_wait(as_values);
    }
}

// A connection without streams that reads nothing for the idle time ends, and so does one whose socket takes
// none of a write for that long. A stream whose reader leaves its bytes untaken for that long (its window shut)
// is reset: a reader that stops reading must not hold its reply.
asio::awaitable<void> Http2Session::idle_watch() {
    asio::steady_timer timer(executor_);
    while (true) {
        const uint64_t seen = reads_;
        timer.expires_after(options_.idle_timeout);
        co_await timer.async_wait(as_values);
        if (streams_.empty() && running_ == 0 && reads_ == seen) co_return;
        const auto now = std::chrono::steady_clock::now();
        if (writing_since_ && now - *writing_since_ >= options_.idle_timeout) co_return;
        bool reset = false;
        for (const auto& [id, s] : streams_) {
            if (!s->producer || s->replied || s->unsent() == 0 || now - s->taken_at < options_.idle_timeout) continue;
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
            reset = true;
        }
        if (reset) kick();
    }
}

// A connection whose first request head has not come whole in the first-request time ends, as an HTTP/1 one
// does: a preface and settings alone hold no place.
asio::awaitable<void> Http2Session::first_request_watch() {
    asio::steady_timer timer(executor_);
    if (options_.first_request_timeout.count() > 0) {
        timer.expires_after(options_.first_request_timeout);
        co_await timer.async_wait(as_values);
        if (!head_seen_) co_return;
    }
    timer.expires_at(asio::steady_timer::time_point::max());
    co_await timer.async_wait(as_values);
}

void Http2Session::end_streams() {
    for (auto& [id, s] : streams_) {
        s->closed = true;
        s->cancel.emit(asio::cancellation_type::terminal);
        if (s->producer) s->producer->client_gone();
        s->notify();
    }
    streams_.clear();
}

void Http2Session::start(const std::shared_ptr<Stream>& s) {
    if (running_++ == 0) place_.head_read();
    // The completion holds the stream, so that its cancellation signal outlives the slot bound to it.
    asio::co_spawn(executor_, run_stream(s), asio::bind_cancellation_slot(s->cancel.slot(), [s](std::exception_ptr) {
                       // A stream cancelled because it closed ends by an exception; nothing is owed to anyone.
                   }));
}

asio::awaitable<void> Http2Session::wait(Stream& s) {
    s.wake.expires_at(asio::steady_timer::time_point::max());
    co_await s.wake.async_wait(as_values);
}

asio::awaitable<void> Http2Session::run_stream(std::shared_ptr<Stream> s) {
    auto self = shared_from_this();
    struct Ended {
        Http2Session& session;
        ~Ended() {
            if (--session.running_ > 0) return;
            session.all_ended_.cancel();
            session.place_.awaiting_head(true);
        }
    } ended{*this};

    Request request = Request::make(std::move(s->method), s->target);
    request.headers = std::move(s->headers);
    if (!s->authority.empty() && !request.headers.contains("host")) request.headers.add("Host", s->authority);
    if (!s->cookies.empty()) {
        std::string joined;
        for (const auto& crumb : s->cookies) joined += (joined.empty() ? "" : "; ") + crumb;
        request.headers.add("Cookie", std::move(joined));
    }
    const bool head = request.method == "HEAD";
    if (s->head_too_large || request.method.empty() || s->target.empty()) {
        drop_body(*s);
        co_await respond(s, refused_request_reply(s->head_too_large ? 431 : 400), head);
        co_return;
    }
    Context context = app_.begin(request);
    if (peer_) context.peer = peer_address(*peer_);
    auto refused = co_await check_head_safely(app_, request, context);
    if (s->closed) co_return;
    if (refused) {
        drop_body(*s);
        co_await respond(s, std::move(*refused), head);
        co_return;
    }
    if (context.key_shown) place_.key_shown();
    s->body_limit = context.body_limit;
    const auto length = content_length(request.headers);
    s->too_large = length && *length > context.body_limit;
    if (s->too_large || s->body_done) {
        drop_body(*s);
    } else {
        keep_body(*s);
    }
    while (!s->body_done && !s->too_large && !s->closed) co_await wait(*s);
    if (s->closed) co_return;
    if (s->too_large) {
        context.body_too_large = true;
    } else {
        request.body = std::move(s->body);
    }
    Reply reply = co_await serve_safely(app_, request, context);
    if (s->closed) co_return;
    co_await respond(s, std::move(reply), head);
}

void Http2Session::keep_body(Stream& s) {
    s.body_mode = Stream::Body::Kept;
    const std::size_t early = s.early.size();
    if (early > s.body_limit) {
        s.too_large = true;
        drop_body(s);
        return;
    }
    s.body = std::move(s.early);
    if (early > 0) nghttp2_session_consume(session_, s.id, early);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, s.id,
                                          static_cast<int32_t>(std::min<std::size_t>(s.body_limit, STREAM_WINDOW)));
    kick();
}

// The stream's window stays shut; what still comes only reopens the connection's.
void Http2Session::drop_body(Stream& s) {
    s.body_mode = Stream::Body::Dropped;
    // Kept bytes were given back as they came; early ones not yet.
    if (!s.early.empty()) nghttp2_session_consume_connection(session_, s.early.size());
    s.early = std::string();
    s.body = std::string();
    kick();
}

asio::awaitable<void> Http2Session::respond(std::shared_ptr<Stream> s, Reply reply, bool head) {
    const std::string status = std::to_string(reply.status);
    const std::string status_name = ":status";
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [name, value] : reply.headers.fields()) {
        if (connection_specific(name) || !is_visible_header_value(value)) continue;
        fields.emplace_back(lowercase(name), value);
    }
    const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    if (!reply.stream && !bodyless && !reply.headers.contains("content-length")) {
        fields.emplace_back("content-length", std::to_string(reply.body_bytes().size()));
    }
    std::vector<nghttp2_nv> nva{field(status_name, status)};
    for (const auto& [name, value] : fields) nva.push_back(field(name, value));

    const bool sends = !head && !bodyless;
    nghttp2_data_provider provider{};
    provider.source.ptr = s.get();
    provider.read_callback = read_reply;
    if (reply.stream && !sends) reply.stream->client_gone();
    if (reply.stream && sends) {
        s->producer = reply.stream;
        s->taken_at = std::chrono::steady_clock::now();
    } else {
        if (sends && reply.static_body.empty()) s->out = std::move(reply.body);
        if (sends) s->static_out = reply.static_body;
        s->out_end = true;
    }
    const bool with_data = sends && (s->producer || s->unsent() > 0);
    // An unread request body is ended by a reset once the reply is out (on_frame_send).
    nghttp2_submit_response(session_, s->id, nva.data(), nva.size(), with_data ? &provider : nullptr);
    kick();
    if (s->producer) co_await pump(s);
}

asio::awaitable<void> Http2Session::pump(std::shared_ptr<Stream> s) {
    while (true) {
        while (!s->closed && s->unsent() >= STREAM_BACKLOG) co_await wait(*s);
        if (s->closed) co_return;
        std::optional<std::string> piece = co_await s->producer->next();
        if (s->closed) co_return;
        if (s->out_at > 0) {
            s->out.erase(0, s->out_at);
            s->out_at = 0;
        }
        if (piece) s->out += *piece;
        s->out_end = !piece;
        nghttp2_session_resume_data(session_, s->id);
        kick();
        if (!piece) co_return;
    }
}

int Http2Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& self = *static_cast<Http2Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    self.streams_[frame->hd.stream_id] = std::make_shared<Stream>(frame->hd.stream_id, self.executor_);
    return 0;
}

int Http2Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                            const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto& self = *static_cast<Http2Session*>(user);
    Stream* s = frame->hd.type == NGHTTP2_HEADERS ? self.find(frame->hd.stream_id) : nullptr;
    if (s == nullptr || s->head_complete) return 0;  // trailers carry nothing the server reads
    s->head_bytes += namelen + valuelen;
    if (s->head_bytes > self.options_.header_limit) {
        s->head_too_large = true;
        return 0;
    }
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
        s->method = std::move(v);
    } else if (n == ":path") {
        s->target = std::move(v);
    } else if (n == ":authority") {
        s->authority = std::move(v);
    } else if (n == "cookie") {
        s->cookies.push_back(std::move(v));
    } else if (!n.starts_with(':')) {
        s->headers.add(std::string(n), std::move(v));
    }
    return 0;
}

int Http2Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& self = *static_cast<Http2Session*>(user);
    const auto it = self.streams_.find(frame->hd.stream_id);
    if (it == self.streams_.end()) return 0;
    const auto& s = it->second;
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !s->head_complete) {
        s->head_complete = true;
        self.head_seen_ = true;
        s->body_done = ends;
        self.start(s);
    } else if (ends && (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
        s->body_done = true;
        s->notify();
    }
    return 0;
}

int Http2Session::on_data_chunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                                void* user) {
    auto& self = *static_cast<Http2Session*>(user);
    Stream* s = self.find(id);
    if (s == nullptr || s->body_mode == Stream::Body::Dropped) {
        nghttp2_session_consume_connection(session, len);
        return 0;
    }
    if (s->body_mode == Stream::Body::Waiting) {
        s->early.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }
    if (s->body.size() + len > s->body_limit) {
        s->too_large = true;
        nghttp2_session_consume_connection(session, len);
        self.drop_body(*s);
        s->notify();
        return 0;
    }
    s->body.append(reinterpret_cast<const char*>(data), len);
    nghttp2_session_consume(session, id, len);
    return 0;
}

int Http2Session::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto& self = *static_cast<Http2Session*>(user);
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    if (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) return 0;
    Stream* s = self.find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    s->replied = true;
    // The reply is complete while the client still sends: it may stop, as the body will never be read.
    if (!s->body_done) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
    return 0;
}

int Http2Session::on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    auto& self = *static_cast<Http2Session*>(user);
    const auto it = self.streams_.find(id);
    if (it == self.streams_.end()) return 0;
    const auto s = it->second;
    self.streams_.erase(it);
    s->closed = true;
    // A stream the client reset before its reply was out: its handler is cancelled, its producer told.
    if (!s->replied) s->cancel.emit(asio::cancellation_type::terminal);
    if (s->producer) s->producer->client_gone();
    s->notify();
    return 0;
}

ssize_t Http2Session::read_reply(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                                 nghttp2_data_source* source, void*) {
    auto& s = *static_cast<Stream*>(source->ptr);
    const std::size_t n = std::min(length, s.unsent());
    std::memcpy(buf, s.outbound().data() + s.out_at, n);
    s.out_at += n;
    if (n > 0) s.taken_at = std::chrono::steady_clock::now();
    if (s.unsent() == 0) {
        s.out.clear();
        s.static_out = {};
        s.out_at = 0;
        if (s.out_end) *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    if (s.producer && s.unsent() < STREAM_BACKLOG) s.notify();
    if (n == 0 && !s.out_end) return NGHTTP2_ERR_DEFERRED;
    return static_cast<ssize_t>(n);
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<beast::tcp_stream> stream, beast::flat_buffer buffer, const App& app,
                                  const SessionOptions& options, std::optional<tcp::endpoint> peer,
                                  ConnectionPlace& place) {
    auto session = std::make_shared<Http2Session>(std::move(stream), app, options, std::move(peer), place);
    co_await session->run(std::move(buffer));
}

}  // namespace dorvikdb::server
