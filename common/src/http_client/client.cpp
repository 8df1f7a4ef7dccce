// The multi handle and its feeding: curl tells which sockets it wants watched and when its timer is due, Asio's
// reactor watches them and calls back into curl. Everything that touches the multi handle runs on one strand.
#include "common/http_client.hpp"
#include "transfer.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <unistd.h>
#include <mutex>
#include <unordered_map>

namespace common::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using detail::Transfer;

namespace {

// The one place a result meets its caller: on the caller's executor, with the caller's cancellation slot freed
// first (the slot must not call into an operation that has ended).
void deliver(std::unique_ptr<Client::Pending> handler, Result<Response> result, const asio::any_io_executor& executor) {
    asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        handler->complete(std::move(result));
    });
}

}  // namespace

struct Client::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::any_io_executor executor) : strand(asio::make_strand(executor)), timer(strand) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Runs once no transfer is in flight; closing the cached connections calls close_socket.
    ~Impl() {
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    // A socket curl wants watched: one it opened through us (owned), or one of its own (the resolver's), which
    // is watched but never closed here.
    struct Released {
        void operator()(asio::posix::stream_descriptor* descriptor) const {
            descriptor->release();
            delete descriptor;
        }
    };
    struct Watched {
        std::unique_ptr<tcp::socket> owned;
        std::unique_ptr<asio::posix::stream_descriptor, Released> foreign;
        int want = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
        bool reading = false;
        bool writing = false;
        uint64_t serial = 0;  // tells a reused descriptor number from the socket a wait was started on
    };

    void add(std::unique_ptr<Transfer> transfer);
    void cancel(uint64_t id);
    void action(curl_socket_t socket, int flags);
    void watch(curl_socket_t socket, int what);
    void arm(curl_socket_t socket, Watched& watched);
    void ready(curl_socket_t socket, uint64_t serial, int which, boost::system::error_code ec);
    void finish(CURL* easy, CURLcode code);
    void set_timer(long timeout_ms);

    // Everything below is used only on `strand`: the multi handle is single-threaded, so the strand is its
    // lock. A transfer holds the Impl alive (keep_alive) until it ends; waits hold only weak references.
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    CURLM* multi = nullptr;
    std::unordered_map<curl_socket_t, Watched> sockets;
    std::unordered_map<uint64_t, std::unique_ptr<Transfer>> transfers;
    std::unordered_map<uint64_t, std::shared_ptr<Impl>> keep_alive;
    uint64_t next_serial = 1;
    // The only member used off the strand: ids are taken by the callers' threads.
    std::atomic<uint64_t> next_id{1};
};

namespace {

int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    static_cast<Client::Impl*>(user)->watch(socket, what);
    return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user) {
    static_cast<Client::Impl*>(user)->set_timer(timeout_ms);
    return 0;
}

Error cancelled_error() { return Error{ErrorKind::Cancelled, "request cancelled", {}}; }

}  // namespace

namespace detail {

curl_socket_t open_socket(void* owner, curlsocktype purpose, curl_sockaddr* address) {
    auto* impl = static_cast<Client::Impl*>(owner);
    if (purpose != CURLSOCKTYPE_IPCXN || (address->family != AF_INET && address->family != AF_INET6)) {
        return CURL_SOCKET_BAD;
    }
    auto socket = std::make_unique<tcp::socket>(impl->strand);
    boost::system::error_code ec;
    socket->open(address->family == AF_INET ? tcp::v4() : tcp::v6(), ec);
    if (ec) return CURL_SOCKET_BAD;
    const curl_socket_t fd = socket->native_handle();
    auto& watched = impl->sockets[fd];
    watched = Client::Impl::Watched{};
    watched.owned = std::move(socket);
    watched.serial = impl->next_serial++;
    return fd;
}

int close_socket(void* owner, curl_socket_t socket) {
    auto* impl = static_cast<Client::Impl*>(owner);
    // Destroying the socket closes it and ends its waits.
    if (impl->sockets.erase(socket) == 0) ::close(socket);
    return 0;
}

}  // namespace detail

void Client::Impl::add(std::unique_ptr<Transfer> transfer) {
    const uint64_t id = transfer->id;
    CURL* easy = transfer->easy;
    transfers.emplace(id, std::move(transfer));
    keep_alive.emplace(id, shared_from_this());
    if (const CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
        auto node = transfers.extract(id);
        keep_alive.erase(id);
        Error error{ErrorKind::Transfer, "cannot start the request", {curl_multi_strerror(code)}};
        deliver(std::move(node.mapped()->handler), std::unexpected(std::move(error)), node.mapped()->caller);
    }
}

void Client::Impl::cancel(uint64_t id) {
    auto node = transfers.extract(id);
    if (node.empty()) return;  // it ended first
    // Removing an unfinished transfer closes its connection: the server sees the client go.
    curl_multi_remove_handle(multi, node.mapped()->easy);
    keep_alive.erase(id);
    deliver(std::move(node.mapped()->handler), std::unexpected(cancelled_error()), node.mapped()->caller);
}

void Client::Impl::action(curl_socket_t socket, int flags) {
    int running = 0;
    curl_multi_socket_action(multi, socket, flags, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        finish(easy, code);
    }
}

void Client::Impl::finish(CURL* easy, CURLcode code) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    auto node = transfers.extract(raw->id);
    curl_multi_remove_handle(multi, easy);
    Transfer& transfer = *node.mapped();
    Result<Response> result = std::unexpected(Error{ErrorKind::Transfer, {}, {}});
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = static_cast<uint16_t>(status);
        result = std::move(transfer.response);
    } else {
        result = std::unexpected(detail::transfer_error(transfer, code));
    }
    deliver(std::move(transfer.handler), std::move(result), transfer.caller);
    // Not the last reference: every entry into the Impl holds one of its own while it runs.
    keep_alive.erase(transfer.id);
}

void Client::Impl::set_timer(long timeout_ms) {
    if (timeout_ms < 0) {
        timer.cancel();
        return;
    }
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->action(CURL_SOCKET_TIMEOUT, 0);
    });
}

void Client::Impl::watch(curl_socket_t socket, int what) {
    auto it = sockets.find(socket);
    if (what == CURL_POLL_REMOVE && it != sockets.end() && it->second.foreign) {
        sockets.erase(it);  // released, not closed: curl closes its own descriptor
        return;
    }
    if (it == sockets.end()) {
        if (what == CURL_POLL_REMOVE) return;
        Watched watched;
        watched.foreign.reset(new asio::posix::stream_descriptor(strand, socket));
        watched.serial = next_serial++;
        it = sockets.emplace(socket, std::move(watched)).first;
    }
    Watched& watched = it->second;
    const int pending = (watched.reading ? CURL_POLL_IN : 0) | (watched.writing ? CURL_POLL_OUT : 0);
    watched.want = what == CURL_POLL_REMOVE ? 0 : what;
    // A wait nobody wants any more is ended, so that an idle kept-alive connection holds no pending work; the
    // ended waits re-arm what is still wanted.
    if ((pending & ~watched.want) != 0) {
        boost::system::error_code ignored;
        if (watched.owned) {
            watched.owned->cancel(ignored);
        } else {
            watched.foreign->cancel(ignored);
        }
        return;
    }
    arm(socket, watched);
}

void Client::Impl::arm(curl_socket_t socket, Watched& watched) {
    const auto start = [&](int which) {
        auto done = [weak = weak_from_this(), socket, serial = watched.serial, which](boost::system::error_code ec) {
            if (auto self = weak.lock()) self->ready(socket, serial, which, ec);
        };
        const bool read = which == CURL_POLL_IN;
        if (watched.owned) {
            watched.owned->async_wait(read ? tcp::socket::wait_read : tcp::socket::wait_write, std::move(done));
        } else {
            using Descriptor = asio::posix::stream_descriptor;
            watched.foreign->async_wait(read ? Descriptor::wait_read : Descriptor::wait_write, std::move(done));
        }
    };
    if ((watched.want & CURL_POLL_IN) != 0 && !watched.reading) {
        watched.reading = true;
        start(CURL_POLL_IN);
    }
    if ((watched.want & CURL_POLL_OUT) != 0 && !watched.writing) {
        watched.writing = true;
        start(CURL_POLL_OUT);
    }
}

void Client::Impl::ready(curl_socket_t socket, uint64_t serial, int which, boost::system::error_code ec) {
    auto it = sockets.find(socket);
    if (it == sockets.end() || it->second.serial != serial) return;
    (which == CURL_POLL_IN ? it->second.reading : it->second.writing) = false;
    if ((it->second.want & which) != 0 && ec != asio::error::operation_aborted) {
        const int flags = ec ? CURL_CSELECT_ERR : which == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        action(socket, flags);
        it = sockets.find(socket);
        if (it == sockets.end() || it->second.serial != serial) return;
    }
    arm(socket, it->second);
}

Client::Client(asio::any_io_executor executor, ClientOptions options, std::shared_ptr<Impl> impl)
    : executor_(std::move(executor)), options_(std::move(options)), impl_(std::move(impl)) {}

Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(asio::any_io_executor executor) {
    return create(std::move(executor), ClientOptions{});
}

Result<std::shared_ptr<Client>> Client::create(asio::any_io_executor executor, ClientOptions options) {
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) {
        return std::unexpected(Error{ErrorKind::InvalidRequest, "cannot set up the HTTP library", {}});
    }
    TRY(detail::check_headers(options.default_headers));
    auto impl = std::make_shared<Impl>(executor);
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) {
        return std::unexpected(Error{ErrorKind::InvalidRequest, "cannot set up the HTTP library", {}});
    }
    curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
    curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
    curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections));
    return std::shared_ptr<Client>(new Client(std::move(executor), std::move(options), std::move(impl)));
}

void Client::start(Request request, asio::any_io_executor caller, asio::cancellation_slot slot,
                   std::unique_ptr<Pending> handler) {
    auto prepared = detail::prepare_transfer(std::move(request), options_, impl_.get());
    if (!prepared) {
        deliver(std::move(handler), std::unexpected(std::move(prepared.error())), caller);
        return;
    }
    std::unique_ptr<Transfer> transfer = std::move(*prepared);
    const uint64_t id = impl_->next_id.fetch_add(1, std::memory_order_relaxed);
    transfer->id = id;
    transfer->handler = std::move(handler);
    transfer->caller = std::move(caller);
    // Queued before the slot is armed, so that a cancellation always finds the transfer on the strand.
    asio::post(impl_->strand,
               [impl = impl_, transfer = std::move(transfer)]() mutable { impl->add(std::move(transfer)); });
    if (slot.is_connected()) {
        slot.assign([weak = std::weak_ptr<Impl>(impl_), id](asio::cancellation_type) {
            if (auto impl = weak.lock()) asio::post(impl->strand, [impl, id] { impl->cancel(id); });
        });
    }
}

}  // namespace common::http
