// PrinterPort: the workers' printing obeys the shared list, widened for one call only.
#include "lib/headless_app.hpp"
#include "printer/port.hpp"
#include "testing/fake_printer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tezgaro;
using List = std::vector<std::string>;

// Starts the coroutine on the app's executor and blocks the test thread until it ends, so the
// executor must be run by some other thread. An exception in the coroutine is rethrown by get().
// Only the error's code is returned, as the wording is compared in a later test.
std::string send_through(lib::HeadlessApp& app, printer::PrinterPort& port, uint16_t printer_port,
                         std::vector<uint8_t> bytes, List extra) {
    auto done =
        boost::asio::co_spawn(app.executor(), port.send("127.0.0.1", printer_port, std::move(bytes), std::move(extra)),
                              boost::asio::use_future);
    const auto sent = done.get();
    return sent ? "sent" : std::string(sent.error().code());
}

// The same send is tried before, with and after the extra addresses. The refusal that follows the
// success shows that the widening does not leak into the shared list.
TEST(PrinterPort, ExtraAddressesAreAllowedForThatCallOnly) {
    lib::HeadlessApp app(lib::HeadlessOptions{.data_folder = std::filesystem::temp_directory_path()});
    auto fake = tezgaro::testing::FakePrinter::start({});
    ASSERT_TRUE(fake) << fake.error();
    const uint16_t p = (*fake)->port();
    // This is the list the app itself uses, shared through a pointer. The port sees later changes
    // to it without being built again.
    auto allowlist = app.states().printer_allowlist.allowlist;
    printer::PrinterPort port(allowlist, app.blocking_pool());

    EXPECT_EQ(send_through(app, port, p, {1}, {}), "printer_not_allowed");
    // The extra entries are normalised like the list's own: the leading spaces do no harm, and the
    // public address beside the good entry does not make the call fail.
    EXPECT_EQ(send_through(app, port, p, {27, 64}, {"  127.0.0.1:" + std::to_string(p), "8.8.8.8"}), "sent");
    EXPECT_EQ((*fake)->wait_job(1)->bytes, (std::vector<uint8_t>{27, 64}));
    EXPECT_EQ(send_through(app, port, p, {1}, {}), "printer_not_allowed");
    EXPECT_TRUE(allowlist->hosts.empty());

    {
        // Changes to hosts are made under the lock because sends read the list from other threads.
        // The block ends before the next send, which would otherwise wait for a lock this thread
        // still holds.
        std::unique_lock lock(allowlist->lock);
        allowlist->hosts = {"127.0.0.1:" + std::to_string(p)};
    }
    EXPECT_EQ(send_through(app, port, p, {3}, {}), "sent");
    // This is job 2 although it is the fourth send: the two refused ones never reached the
    // printer.
    EXPECT_EQ((*fake)->wait_job(2)->bytes, (std::vector<uint8_t>{3}));
    // The address is listed by now, so the failure comes from the empty job alone.
    EXPECT_EQ(send_through(app, port, p, {}, {}), "printer_failed");
}

TEST(PrinterPort, WidenedListAppendsOnlyWhatTheListLacks) {
    EXPECT_EQ(printer::widened_allowlist({"10.0.0.1", "10.0.0.2:9101"}, List{"10.0.0.2:9101", "10.0.0.3:9100", "x"}),
              (List{"10.0.0.1", "10.0.0.2:9101", "10.0.0.3"}));
}

// The port writes the job from the caller's executor: each printer must answer it as it answers the blocking send,
// failures and their texts alike, and one that reads must get the whole job.
TEST(PrinterPort, EachPrinterAnswersAsTheBlockingSendDoes) {
    using tezgaro::testing::FakePrinterMode;
    lib::HeadlessApp app(lib::HeadlessOptions{.data_folder = std::filesystem::temp_directory_path()});
    // Short limits, because the printers that do not accept or do not read are only answered once
    // a timeout has run out, and each case sends twice.
    const printer::SendTimeouts quick{.connect = std::chrono::milliseconds(200),
                                      .write = std::chrono::milliseconds(300)};
    struct Case {
        FakePrinterMode mode;
        size_t size;
    };
    const Case cases[] = {{FakePrinterMode::capture, 3000},
                          {FakePrinterMode::talk_back, 1024 * 1024},
                          {FakePrinterMode::refused, 1},
                          {FakePrinterMode::no_accept, 1},
                          {FakePrinterMode::stall, printer::MAX_JOB_BYTES},
                          {FakePrinterMode::capture, 0},
                          {FakePrinterMode::capture, printer::MAX_JOB_BYTES + 1}};
    for (const auto& c : cases) {
        // A new printer for each case, so that job numbers start at 1 again.
        auto fake = tezgaro::testing::FakePrinter::start({.mode = c.mode});
        ASSERT_TRUE(fake) << fake.error();
        const uint16_t p = (*fake)->port();
        std::vector<uint8_t> job(c.size);
        // The division shifts the pattern from one run of 256 bytes to the next: byte 0 is 0, but
        // byte 256 is 1792 + 1, which is 1 after the cast. A block that is lost or repeated
        // therefore shows.
        for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<uint8_t>(i * 7 + i / 251);
        const List entries{"127.0.0.1:" + std::to_string(p)};
        const auto answer = [](const std::expected<void, PrinterError>& sent) {
            return sent ? "sent" : std::string(sent.error().code()) + " " + sent.error().detail;
        };
        // The blocking send goes first and its answer is the expected value, so the two ways of
        // sending are held to the same wording without repeating it here.
        const std::string blocking =
            answer(printer::send_raw_bytes({.ip = "127.0.0.1", .port = p, .bytes = job}, entries, quick));
        printer::PrinterPort port(app.states().printer_allowlist.allowlist, app.blocking_pool(), quick);
        // The shared list is empty, so the port gets the entry as an extra address, while the
        // blocking send was given it as its whole list.
        auto done =
            boost::asio::co_spawn(app.executor(), port.send("127.0.0.1", p, job, entries), boost::asio::use_future);
        EXPECT_EQ(answer(done.get()), blocking) << static_cast<int>(c.mode) << " " << c.size;
        if (blocking != "sent") continue;
        // Job 1 came from the blocking send and job 2 from the port. Both must hold the same bytes
        // and end without a reset.
        for (size_t number : {1u, 2u}) {
            const auto landed = (*fake)->wait_job(number);
            ASSERT_TRUE(landed);
            EXPECT_FALSE(landed->reset);
            EXPECT_EQ(landed->bytes, job) << number;
        }
    }
}

}  // namespace
