// A 4 MiB job and a 4 KiB slip sent to the test printer on loopback by send_raw_bytes, each beside a plain
// blocking connect, write loop, status request and read of its answers, of the same bytes to the same kind of
// listener in the same run. Each iteration ends when the printer holds the whole job, so both sides pay for the
// printer's reading and answering; the raw send's checks, its non-blocking connect and its wait until the
// printer has every byte and has answered should add no more than a fifth.
#include "support.hpp"

#include "printer/raw_send.hpp"
#include "testing/fake_printer.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tezgaro;
using tezgaro::testing::FakePrinter;

// The printer keeps every job in memory; a fresh one every few megabytes keeps the run's memory small.
constexpr size_t BYTES_PER_PRINTER = 32 * 1024 * 1024;
constexpr size_t SLIP_BYTES = 4096;

std::vector<uint8_t> job_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

const std::vector<uint8_t>& job() {
    static const std::vector<uint8_t> bytes = job_bytes(printer::MAX_JOB_BYTES);
    return bytes;
}

const std::vector<uint8_t>& slip() {
    static const std::vector<uint8_t> bytes = job_bytes(SLIP_BYTES);
    return bytes;
}

class Printers {
public:
    Printers(benchmark::State& state, size_t job_size)
        : state_(state), job_size_(job_size), jobs_per_printer_(BYTES_PER_PRINTER / job_size) {
        renew();
    }

    FakePrinter& current() { return *printer_; }

    // Waits for the job just sent, then starts a fresh printer outside the timing when this one is full.
    bool landed() {
        auto got = printer_->wait_job(++jobs_);
        const bool whole = got && !got->reset && got->bytes.size() == job_size_;
        if (jobs_ == jobs_per_printer_) {
            state_.PauseTiming();
            renew();
            state_.ResumeTiming();
        }
        return whole;
    }

private:
    void renew() {
        printer_.reset();
        auto started = FakePrinter::start({});
        if (!started) std::abort();
        printer_ = std::move(*started);
        jobs_ = 0;
    }

    benchmark::State& state_;
    size_t job_size_;
    size_t jobs_per_printer_;
    std::unique_ptr<FakePrinter> printer_;
    size_t jobs_ = 0;
};

// The same protocol by plain blocking calls: the job and the status request, the printer's three answers, close.
bool plain_send(uint16_t port, const std::vector<uint8_t>& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    for (size_t at = 0; ok && at < bytes.size();) {
        const ssize_t put = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_MORE);
        ok = put > 0;
        if (ok) at += static_cast<size_t>(put);
    }
    ok = ok &&
        ::send(fd, printer::STATUS_REQUEST.data(), printer::STATUS_REQUEST.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(printer::STATUS_REQUEST.size());
    std::array<uint8_t, 3> answers{};
    for (size_t got = 0; ok && got < answers.size();) {
        const ssize_t read = ::recv(fd, answers.data() + got, answers.size() - got, 0);
        ok = read > 0;
        if (ok) got += static_cast<size_t>(read);
    }
    ::close(fd);
    return ok;
}

void raw_sends(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    Printers printers(state, bytes.size());
    for (auto _ : state) {
        const uint16_t port = printers.current().port();
        const printer::PrinterSendPayload payload{.ip = "127.0.0.1", .port = port, .bytes = bytes};
        const std::vector<std::string> entries{"127.0.0.1:" + std::to_string(port)};
        if (!printer::send_raw_bytes(payload, entries)) state.SkipWithError("the send failed");
        if (!printers.landed()) state.SkipWithError("the job did not land whole");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void plain_sends(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    Printers printers(state, bytes.size());
    for (auto _ : state) {
        // The copy the raw send's payload makes, so that both sides build the same bytes.
        const std::vector<uint8_t> copy = bytes;
        if (!plain_send(printers.current().port(), copy)) state.SkipWithError("the send failed");
        if (!printers.landed()) state.SkipWithError("the job did not land whole");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_RawSend4MiB_ours(benchmark::State& state) { raw_sends(state, job()); }
void BM_RawSend4MiB_plainSocket(benchmark::State& state) { plain_sends(state, job()); }
// A kitchen slip's size: the cost of a job is its connection and its wait for delivery, not its bytes.
void BM_RawSend4KiBSlip_ours(benchmark::State& state) { raw_sends(state, slip()); }
void BM_RawSend4KiBSlip_plainSocket(benchmark::State& state) { plain_sends(state, slip()); }

BENCHMARK(BM_RawSend4MiB_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSend4MiB_plainSocket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSend4KiBSlip_ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawSend4KiBSlip_plainSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (raw send / plain socket), 4 MiB: %.2f  (target <= 1.2)\n",
                reporter.ratio("BM_RawSend4MiB_ours/real_time", "BM_RawSend4MiB_plainSocket/real_time"));
    std::printf("ratio (raw send / plain socket), 4 KiB slip: %.2f  (target <= 1.2)\n",
                reporter.ratio("BM_RawSend4KiBSlip_ours/real_time", "BM_RawSend4KiBSlip_plainSocket/real_time"));
    benchmark::Shutdown();
    return 0;
}
