#include "testing/fake_printer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <thread>

namespace tezgaro::testing {

namespace {

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The answers to DLE EOT 1, 2, 3 and 4 of a printer in `mode`; every answer byte has bits 1 and 4 set.
std::array<uint8_t, 4> status_answers(FakePrinterMode mode) {
    switch (mode) {
        case FakePrinterMode::paper_end:
            return {0x1A, 0x32, 0x12, 0x72};
        case FakePrinterMode::offline:
            return {0x1A, 0x12, 0x12, 0x12};
        case FakePrinterMode::cover_open:
            return {0x1A, 0x16, 0x12, 0x12};
        default:
            return {0x12, 0x12, 0x12, 0x12};
    }
}

bool is_status_request(std::span<const uint8_t> at) {
    return at.size() >= 3 && at[0] == 0x10 && at[1] == 0x04 && at[2] >= 1 && at[2] <= 4;
}

std::string job_file_name(size_t number) {
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "job-%04zu.bin", number);
    return name.data();
}

}  // namespace

struct FakePrinter::State {
    FakePrinterOptions options;
    int listener = -1;
    int stop_event = -1;  // readable once the printer stops
    uint16_t port = 0;
    std::vector<int> fillers;  // no-accept: our own connections that fill the backlog

    mutable std::mutex m;
    std::condition_variable changed;
    std::map<size_t, FakeJob> jobs;  // guarded by m
    size_t accepted = 0;             // guarded by m
    size_t open = 0;                 // guarded by m
    size_t most_open = 0;            // guarded by m

    // Each thread waits on the listener, accepts a connection and serves it itself, then waits again; one that
    // accepts while no other waits starts another first. A job's bytes are read as they arrive, without a hand-over
    // to another thread or a thread made for it, and every connection is served at once however many are open.
    size_t listening = 0;              // guarded by m: threads waiting on the listener
    std::vector<std::thread> threads;  // guarded by m; joined once the printer stops

    // Waits for the descriptor or the stop; false once stopping.
    bool wait_readable(int fd) const {
        std::array<pollfd, 2> p{
            {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = stop_event, .events = POLLIN, .revents = 0}}};
        while (::poll(p.data(), p.size(), -1) < 0) {
            if (errno != EINTR) return false;
        }
        return p[1].revents == 0;
    }

    // Called with m held: one more thread, counted as listening from now on.
    void start_listener() {
        ++listening;
        threads.emplace_back([this] { accept_loop(); });
    }

    void accept_loop() {
        while (wait_readable(listener)) {
            std::unique_lock lock(m);
            // Under the lock, so that jobs are numbered in the order they were accepted. The listener does not
            // block: a thread woken with another for the same connection finds it taken and waits again.
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const size_t number = ++accepted;
            most_open = std::max(most_open, ++open);
            if (--listening == 0) start_listener();
            lock.unlock();
            serve(fd, number);
            lock.lock();
            ++listening;
        }
        std::lock_guard lock(m);
        --listening;
    }

    void serve(int fd, size_t number) {
        FakeJob job;
        if (options.mode == FakePrinterMode::talk_back) {
            // The first byte of an automatic status block: never taken for an answer.
            const std::vector<uint8_t> status(options.status_bytes, 0x10);
            (void)::send(fd, status.data(), status.size(), MSG_NOSIGNAL);
        }
        if (options.mode == FakePrinterMode::stall) {
            while (wait_readable(stop_event)) {}
        } else {
            read_job(fd, job);
        }
        ::close(fd);
        finish(number, std::move(job));
    }

    void read_job(int fd, FakeJob& job) {
        // Talk-back printers read in small pieces, so the sender is still writing when the status bytes wait.
        const size_t piece = options.mode == FakePrinterMode::talk_back ? 4096 : 65536;
        std::vector<uint8_t> buffer(piece);
        size_t scanned = 0;  // where the search for status requests goes on
        while (wait_readable(fd)) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                job.reset = true;
                break;
            }
            job.bytes.insert(job.bytes.end(), buffer.begin(), buffer.begin() + got);
            scanned = answer_requests(fd, job, scanned);
            if (options.mode == FakePrinterMode::talk_back) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The requests that follow the job are not printed.
        while (job.bytes.size() >= 3 && is_status_request(std::span(job.bytes).last(3))) {
            job.bytes.resize(job.bytes.size() - 3);
        }
    }

    // Answers each request read since `from`, as a printer does on receipt (those of one read in one reply);
    // answers where to search next.
    size_t answer_requests(int fd, FakeJob& job, size_t from) {
        if (options.mode == FakePrinterMode::silent) return job.bytes.size();
        const auto answers = status_answers(options.mode);
        std::vector<uint8_t> reply;
        size_t at = from;
        while (at + 3 <= job.bytes.size()) {
            if (!is_status_request(std::span(job.bytes).subspan(at))) {
                ++at;
                continue;
            }
            ++job.status_requests;
            reply.push_back(answers[job.bytes[at + 2] - 1]);
            at += 3;
        }
        if (!reply.empty()) (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        return at;
    }

    void finish(size_t number, FakeJob job) {
        if (!options.job_folder.empty()) {
            // Written aside and renamed, so a reader watching the folder never sees a job half written.
            const auto name = job_file_name(number);
            const auto aside = options.job_folder / ("." + name + ".part");
            {
                std::ofstream out(aside, std::ios::binary);
                out.write(reinterpret_cast<const char*>(job.bytes.data()),
                          static_cast<std::streamsize>(job.bytes.size()));
            }
            std::filesystem::rename(aside, options.job_folder / name);
        }
        const size_t size = job.bytes.size();
        {
            std::lock_guard lock(m);
            jobs.emplace(number, std::move(job));
            --open;
        }
        changed.notify_all();
        if (options.on_job) options.on_job(number, size);
    }

    std::expected<void, std::string> open_listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(options.port);
        if (inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1) {
            return std::unexpected("not an IPv4 address: " + options.host);
        }
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return std::unexpected(errno_text("socket"));
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return std::unexpected(errno_text("bind"));
        }
        socklen_t size = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        if (options.mode == FakePrinterMode::refused) return {};  // bound, never listening
        const int backlog = options.mode == FakePrinterMode::no_accept ? 0 : 128;
        if (::listen(listener, backlog) != 0) return std::unexpected(errno_text("listen"));
        if (const int flags = ::fcntl(listener, F_GETFL);
            flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0)
            return std::unexpected(errno_text("fcntl"));
        if (options.mode == FakePrinterMode::no_accept) fill_backlog(address);
        return {};
    }

    // With a backlog of 0 the kernel queues one connection; while it waits unaccepted, new handshakes are
    // dropped and their connects hang.
    void fill_backlog(const sockaddr_in& address) {
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            fillers.push_back(fd);
            if (i == 0) {
                pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
                ::poll(&p, 1, 5000);  // the first one completes at once on a live listener
            }
        }
    }
};

std::optional<FakePrinterMode> fake_printer_mode(std::string_view name) {
    if (name == "capture" || name == "ready") return FakePrinterMode::capture;
    if (name == "silent") return FakePrinterMode::silent;
    if (name == "paper-end") return FakePrinterMode::paper_end;
    if (name == "offline") return FakePrinterMode::offline;
    if (name == "cover-open") return FakePrinterMode::cover_open;
    if (name == "refused" || name == "refuse") return FakePrinterMode::refused;
    if (name == "stall") return FakePrinterMode::stall;
    if (name == "no-accept") return FakePrinterMode::no_accept;
    if (name == "talk-back") return FakePrinterMode::talk_back;
    return std::nullopt;
}

std::expected<std::unique_ptr<FakePrinter>, std::string> FakePrinter::start(FakePrinterOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->stop_event = ::eventfd(0, EFD_CLOEXEC);
    if (state->stop_event < 0) return std::unexpected(errno_text("eventfd"));
    std::unique_ptr<FakePrinter> printer(new FakePrinter(std::move(state)));
    State& s = *printer->state_;
    if (auto opened = s.open_listener(); !opened) return std::unexpected(opened.error());
    const bool accepts = s.options.mode != FakePrinterMode::refused && s.options.mode != FakePrinterMode::no_accept;
    if (accepts) {
        std::lock_guard lock(s.m);
        s.start_listener();
    }
    return printer;
}

FakePrinter::FakePrinter(std::unique_ptr<State> state) : state_(std::move(state)) {}

FakePrinter::~FakePrinter() {
    const uint64_t one = 1;
    (void)::write(state_->stop_event, &one, sizeof one);
    // A thread that accepted just before the stop may still start another one.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(state_->m);
            threads.swap(state_->threads);
        }
        if (threads.empty()) break;
        for (auto& thread : threads) thread.join();
    }
    for (int fd : state_->fillers) ::close(fd);
    if (state_->listener >= 0) ::close(state_->listener);
    ::close(state_->stop_event);
}

uint16_t FakePrinter::port() const { return state_->port; }

std::optional<FakeJob> FakePrinter::wait_job(size_t number, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->m);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->jobs.contains(number); })) return std::nullopt;
    return state_->jobs.at(number);
}

size_t FakePrinter::connections() const {
    std::lock_guard lock(state_->m);
    return state_->accepted;
}

size_t FakePrinter::most_concurrent() const {
    std::lock_guard lock(state_->m);
    return state_->most_open;
}

}  // namespace tezgaro::testing
