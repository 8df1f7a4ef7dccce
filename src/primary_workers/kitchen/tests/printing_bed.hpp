// The Kitchen and Receipt workers' test bed: `alldata` on the real guarded store with a day open, real TCP
// printers on loopback behind the real printer port, and the settings documents as the front end stores them.
#pragma once

#include "primary_workers/store/reads.hpp"
#include "printer/port.hpp"
#include "testing/fake_printer.hpp"
#include "testing/workers_testing.hpp"

#include <common/async/blocking_pool.hpp>
#include <common/testing/coroutines.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::kitchen::fixtures {

inline std::unique_ptr<testing::FakePrinter> start_printer(
    testing::FakePrinterMode mode = testing::FakePrinterMode::capture) {
    auto started = testing::FakePrinter::start({.mode = mode});
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
}

inline std::string address_of(const testing::FakePrinter& printer) {
    return fmt::format("127.0.0.1:{}", printer.port());
}

inline std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

struct PrintingBed {
    testing::Alldata alldata;
    common::async::BlockingPool pool;
    std::shared_ptr<commands::PrinterAllowlist> allowlist = std::make_shared<commands::PrinterAllowlist>();
    std::shared_ptr<printer::PrinterPort> port = std::make_shared<printer::PrinterPort>(allowlist, pool);
    std::unique_ptr<testing::FakePrinter> printer = start_printer();

    PrintingBed() { alldata.open_day(); }

    WorkerContext context() {
        return WorkerContext::make(alldata.database, "T1", std::nullopt, "till-1", alldata.runtime());
    }

    // A settings entry; a higher version is newer.
    void settings(std::string_view key, std::string_view value, int version = 0) {
        alldata.write(fmt::format(R"({{"_id":"settings-{0}-{2}","db_name":"settings","key":"{0}","value":{1},)"
                                  R"("updatedAt":"2026-12-17T10:00:0{2}.000Z"}})",
                                  key, value, version));
    }
    void print_automation(bool orders, bool payments, int version = 0) {
        settings("PrintAutomation", fmt::format(R"({{"autoPrintOrders":{},"autoPrintPayments":{}}})", orders, payments),
                 version);
    }

    // Documents 0..count-1 of `make`, written in one bulk write (a history too long to write one by one).
    template <typename Make>
    void write_many(size_t count, Make make) {
        std::vector<dorvikdb::Document> docs;
        for (size_t n = 0; n < count; ++n) {
            auto doc = dorvikdb::Document::from_json(boost::json::parse(make(n)));
            ASSERT_TRUE(doc);
            docs.push_back(std::move(*doc));
        }
        auto written = common::testing::run(alldata.database.bulk_docs(std::move(docs), {}));
        ASSERT_TRUE(written);
        for (const auto& result : *written) ASSERT_TRUE(result.ok) << result.id;
    }

    store::Docs docs(std::string prefix) {
        auto docs = common::testing::run(store::fetch_docs_by_id_prefix(alldata.database, std::move(prefix)));
        EXPECT_TRUE(docs) << (docs ? "" : docs.error().message());
        return docs.value_or(store::Docs{});
    }
};

}  // namespace tezgaro::primary_workers::kitchen::fixtures
