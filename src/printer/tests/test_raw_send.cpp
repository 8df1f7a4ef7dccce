// Raw sends and status probes against the test printer on loopback, in each of its modes.
#include "printer/allowlist.hpp"
#include "printer/raw_send.hpp"
#include "testing/fake_printer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace tezgaro;
using namespace tezgaro::printer;
using tezgaro::testing::FakePrinter;
using tezgaro::testing::FakePrinterMode;
using List = std::vector<std::string>;

// Throws where a test would use ASSERT_TRUE, because gtest's fatal assertions only work in
// functions that return void. gtest reports the exception as a failure of the test that called.
std::unique_ptr<FakePrinter> start_printer(FakePrinterMode mode) {
    auto printer = FakePrinter::start({.mode = mode});
    if (!printer) throw std::runtime_error(printer.error());
    return std::move(*printer);
}

// The bytes repeat only after 251 * 256 = 64256 positions, which is not a usual buffer size. A job
// shifted by a block of 4096 would differ at once: byte 0 is 0 and byte 4096 is 16.
std::vector<uint8_t> job_of(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

PrinterSendPayload to(const FakePrinter& printer, std::vector<uint8_t> bytes) {
    return PrinterSendPayload{.ip = "127.0.0.1", .port = printer.port(), .bytes = std::move(bytes)};
}

// Names the host together with the port, since the fake printer does not normally sit on the
// default port and a bare address would stand for 9100.
List entry_for(const FakePrinter& printer) { return {"127.0.0.1:" + std::to_string(printer.port())}; }

std::string failure(const std::expected<void, PrinterError>& sent) {
    return sent ? "sent" : std::string(sent.error().code()) + " " + sent.error().detail;
}

// The address and the port are unusable as well, so the message shows which check comes first.
TEST(RawSend, AnEmptyJobFailsBeforeTheAddressIsLookedAt) {
    EXPECT_EQ(failure(send_raw_bytes({.ip = "no address", .port = 0, .bytes = {}}, List{})),
              "printer_failed printer_send payload is empty");
}

// The limit is inclusive: 4 * 1024 * 1024 = 4194304 bytes still go through, and one more is
// refused.
TEST(RawSend, AJobOfFourMebibytesLandsWholeAndOneByteMoreIsRefused) {
    auto printer = start_printer(FakePrinterMode::capture);
    const auto job = job_of(MAX_JOB_BYTES);
    ASSERT_EQ(failure(send_raw_bytes(to(*printer, job), entry_for(*printer))), "sent");
    const auto landed = printer->wait_job(1);
    ASSERT_TRUE(landed);
    EXPECT_FALSE(landed->reset);
    EXPECT_TRUE(landed->bytes == job);
    // The status requests travel on the same connection as the job, but the fake counts them
    // apart, so bytes can be compared with the job alone.
    EXPECT_EQ(landed->status_requests, 3u);  // after the job

    EXPECT_EQ(failure(send_raw_bytes(to(*printer, job_of(MAX_JOB_BYTES + 1)), entry_for(*printer))),
              "printer_failed printer_send payload exceeds maximum size (4194304 bytes)");
    // Still the one connection of the first send: the size is checked before connecting, so the
    // printer never notices an oversized job.
    EXPECT_EQ(printer->connections(), 1u);
}

// The address must be a bare literal: names, surrounding spaces, ports, brackets and scope ids are
// refused before the allow-list is asked. The last two rows parse and then fail on the list. With
// an empty list even ::1 is refused, so the loopback in the message does not cover IPv6. The
// absent port shows up as 9100.
TEST(RawSend, AddressesThatAreNotLiteralsAreInvalidAndOthersMustBeListed) {
    const struct {
        std::string ip;
        std::string result;
    } cases[] = {
        {"printer.local",
         "printer_invalid_address invalid printer IP address 'printer.local': invalid IP address syntax"},
        {" 127.0.0.1", "printer_invalid_address invalid printer IP address ' 127.0.0.1': invalid IP address syntax"},
        {"127.0.0.1:9100",
         "printer_invalid_address invalid printer IP address '127.0.0.1:9100': invalid IP address syntax"},
        {"[::1]", "printer_invalid_address invalid printer IP address '[::1]': invalid IP address syntax"},
        {"fe80::1%lo", "printer_invalid_address invalid printer IP address 'fe80::1%lo': invalid IP address syntax"},
        {"::1",
         "printer_not_allowed printer_send blocked: '::1:9100' not in allow-list (loopback + configured host:port)"},
        {"192.0.2.7",
         "printer_not_allowed printer_send blocked: '192.0.2.7:9100' not in allow-list (loopback + configured "
         "host:port)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(send_raw_bytes({.ip = c.ip, .port = std::nullopt, .bytes = {1}}, List{})), c.result);
    }
    // An endpoint in IPv6 gets brackets to set its port apart, unlike the '::1:9100' of the
    // refusal text above.
    EXPECT_EQ(endpoint_text(*printer_socket_addr("::1", 9101)), "[::1]:9101");
    EXPECT_EQ(endpoint_text(*printer_socket_addr("10.0.0.7", 9101)), "10.0.0.7:9101");
}

TEST(RawSend, AnUnlistedLoopbackPortIsNotAllowed) {
    auto printer = start_printer(FakePrinterMode::capture);
    const std::string where = "127.0.0.1:" + std::to_string(printer->port());
    // The list holds the same host with another port, so an entry allows its own port only. No
    // connection is counted afterwards, which shows that the list is asked before anything is
    // opened.
    EXPECT_EQ(failure(send_raw_bytes(to(*printer, {1}), List{"127.0.0.1:9"})),
              "printer_not_allowed printer_send blocked: '" + where +
                  "' not in allow-list (loopback + configured host:port)");
    EXPECT_EQ(printer->connections(), 0u);
}

// The address is listed, so the send gets as far as connecting, and the system's own error text
// ends the message.
TEST(RawSend, ARefusedConnectionIsUnreachable) {
    auto printer = start_printer(FakePrinterMode::refused);
    EXPECT_EQ(failure(send_raw_bytes(to(*printer, {1}), entry_for(*printer))),
              "printer_unreachable printer_send could not connect to 127.0.0.1:" + std::to_string(printer->port()) +
                  ": Connection refused");
}

TEST(RawSend, APrinterThatNeverAcceptsIsUnreachableAfterTheConnectTimeout) {
    auto printer = start_printer(FakePrinterMode::no_accept);
    // Only the connect limit is shortened, and the write limit keeps its default.
    const SendTimeouts quick{.connect = std::chrono::milliseconds(200)};
    EXPECT_EQ(failure(send_raw_bytes(to(*printer, {1}), entry_for(*printer), quick)),
              "printer_unreachable printer_send could not connect to 127.0.0.1:" + std::to_string(printer->port()) +
                  ": Connection timed out");
}

TEST(RawSend, APrinterThatStopsReadingLosesTheConnectionAfterTheWriteTimeout) {
    auto printer = start_printer(FakePrinterMode::stall);
    const SendTimeouts quick{.write = std::chrono::milliseconds(300)};
    // The largest job is used because it must overflow the socket buffers on both ends: only then
    // does the write block and run into its limit. The ending is Linux's text for EAGAIN, which a
    // blocking write returns when its send timeout passes. It counts as a lost connection, since
    // some of the job was already on its way.
    EXPECT_EQ(failure(send_raw_bytes(to(*printer, job_of(MAX_JOB_BYTES)), entry_for(*printer), quick)),
              "printer_connection_lost printer_send could not write to 127.0.0.1:" + std::to_string(printer->port()) +
                  ": Resource temporarily unavailable");
}

// A printer that took the connection but never read the job: a slip fits the kernel's buffers on both ends, so
// the bytes are acknowledged, but the printer neither answers the status request nor reads to the end and
// closes: the job never reached it, which is a lost connection, not a job sent.
TEST(RawSend, AJobThePrinterNeverReadIsNotSent) {
    auto printer = start_printer(FakePrinterMode::stall);
    const SendTimeouts quick{.write = std::chrono::milliseconds(300)};
    // These sizes are meant to fit the buffers, so the write itself succeeds and the failure has
    // to come from the flush step after it. The message says "could not flush" where the test
    // above has "could not write".
    for (const size_t size : {size_t{250}, size_t{4096}, size_t{64 * 1024}}) {
        const auto sent = send_raw_bytes(to(*printer, job_of(size)), entry_for(*printer), quick);
        // Must be fatal, as reading error() from a result that holds success is undefined.
        ASSERT_FALSE(sent) << size;
        EXPECT_EQ(sent.error().code(), "printer_connection_lost") << size;
        EXPECT_TRUE(sent.error().detail.starts_with("printer_send could not flush 127.0.0.1:")) << sent.error().detail;
    }
}

// What the printer answers to the status request after the job decides whether it printed; one that answers
// nothing has printed once it has read the job to its end.
TEST(RawSend, TheStatusAnswerAfterTheJobDecidesWhetherItPrinted) {
    const struct {
        FakePrinterMode mode;
        std::string_view result;  // after "printer_failed printer_send: 127.0.0.1:PORT is not ready: "
    } cases[] = {
        {FakePrinterMode::capture, {}},
        {FakePrinterMode::silent, {}},
        {FakePrinterMode::paper_end, "paper end"},
        {FakePrinterMode::cover_open, "cover open"},
        {FakePrinterMode::offline, "offline"},
    };
    for (const auto& c : cases) {
        auto printer = start_printer(c.mode);
        const auto job = job_of(3000);
        const std::string where = "127.0.0.1:" + std::to_string(printer->port());
        // An empty result in the table stands for a plain "sent". The silent printer is in that
        // group, so a missing answer is no failure by itself.
        EXPECT_EQ(failure(send_raw_bytes(to(*printer, job), entry_for(*printer))),
                  c.result.empty()
                      ? "sent"
                      : "printer_failed printer_send: " + where + " is not ready: " + std::string(c.result))
            << static_cast<int>(c.mode);
        const auto landed = printer->wait_job(1);
        ASSERT_TRUE(landed);
        // The whole job has landed in every mode, including those where the send fails. A "not
        // ready" failure thus does not mean that the printer received nothing, which matters to a
        // caller that thinks of sending again.
        EXPECT_TRUE(landed->bytes == job) << static_cast<int>(c.mode);
    }
}

TEST(RawSend, ATalkBackPrinterStillGetsTheWholeJob) {
    auto printer = start_printer(FakePrinterMode::talk_back);
    const auto job = job_of(1024 * 1024);
    ASSERT_EQ(failure(send_raw_bytes(to(*printer, job), entry_for(*printer))), "sent");
    const auto landed = printer->wait_job(1);
    ASSERT_TRUE(landed);
    // Closing a socket that still holds unread input makes TCP send a reset, which can cost the
    // other side the end of the job. No reset here means the printer's own output was dealt with
    // before closing.
    EXPECT_FALSE(landed->reset);
    EXPECT_EQ(landed->bytes.size(), job.size());
    EXPECT_TRUE(landed->bytes == job);
}

TEST(RawSend, JobsSentAtOnceEachLandOnTheirOwnConnection) {
    auto printer = start_printer(FakePrinterMode::capture);
    std::vector<std::future<std::string>> sends;
    for (uint8_t i = 1; i <= 6; ++i) {
        // i is captured by value because the loop changes it while the threads run. Each job is
        // filled with its own number, so its first byte tells which send it came from.
        sends.push_back(std::async(std::launch::async, [&, i] {
            return failure(send_raw_bytes(to(*printer, std::vector<uint8_t>(100'000, i)), entry_for(*printer)));
        }));
    }
    for (auto& sent : sends) EXPECT_EQ(sent.get(), "sent");
    // Connections may arrive in any order, so the numbers are gathered in a set: six different
    // ones mean that no job was lost or landed twice.
    std::set<uint8_t> seen;
    for (size_t n = 1; n <= 6; ++n) {
        const auto landed = printer->wait_job(n);
        ASSERT_TRUE(landed);
        ASSERT_EQ(landed->bytes.size(), 100'000u);
        seen.insert(landed->bytes.front());
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(printer->connections(), 6u);
}

// Two kinds of no: a printer that cannot be connected to is a normal false, while an address that
// may not be asked, or is not an address, is an error. Callers must check for the error before
// reading the answer.
TEST(PrinterStatus, ConnectFailuresAreFalseAndUnlistedAddressesAreErrors) {
    auto listening = start_printer(FakePrinterMode::capture);
    auto refused = start_printer(FakePrinterMode::refused);
    auto no_accept = start_printer(FakePrinterMode::no_accept);
    const auto probe = [](const FakePrinter& printer) {
        return printer_reachable("127.0.0.1", printer.port(), STATUS_TIMEOUT, entry_for(printer));
    };
    EXPECT_EQ(probe(*listening), true);
    EXPECT_EQ(probe(*refused), false);
    EXPECT_EQ(probe(*no_accept), false);  // after the whole 1.5 s
    // The printer used here is the one that has just answered true, so the empty list is the only
    // reason for the error.
    const auto unlisted = printer_reachable("127.0.0.1", listening->port(), STATUS_TIMEOUT, List{});
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().code(), "printer_not_allowed");
    EXPECT_EQ(unlisted.error().detail,
              "printer_status blocked: '127.0.0.1:" + std::to_string(listening->port()) + "' not in allow-list");
    EXPECT_EQ(printer_reachable("host", 9100, STATUS_TIMEOUT, List{}).error().code(), "printer_invalid_address");
}

// Run by loopback_9100.sh inside a network namespace of its own, where port 9100 of loopback is the test's.
TEST(RawSendLoopback9100, AnAbsentPortPrintsTo9100OfLoopbackWithAnEmptyList) {
    // Port 9100 of an ordinary machine may be taken or belong to something real, so the test is
    // skipped unless the script has set the variable.
    if (std::getenv("TEZGARO_OWN_LOOPBACK_9100") == nullptr) GTEST_SKIP() << "needs loopback_9100.sh";
    auto printer = FakePrinter::start({.port = RAW_PRINT_PORT});
    ASSERT_TRUE(printer) << printer.error();
    EXPECT_EQ(failure(send_raw_bytes({.ip = "127.0.0.1", .port = std::nullopt, .bytes = {27, 64}}, List{})), "sent");
    EXPECT_EQ((*printer)->wait_job(1)->bytes, (std::vector<uint8_t>{27, 64}));
    EXPECT_EQ(printer_reachable("127.0.0.1", RAW_PRINT_PORT, STATUS_TIMEOUT, List{}), true);
    // The allowance covers that one port: 9101 on the same host is refused. The first 19
    // characters are exactly the code "printer_not_allowed", which cuts off the detail.
    EXPECT_EQ(failure(send_raw_bytes({.ip = "127.0.0.1", .port = 9101, .bytes = {1}}, List{})).substr(0, 19),
              "printer_not_allowed");
}

}  // namespace
