// The texts of a long read are shared out between the helper thread and the reading thread, a few rows at a
// time, with more than one chunk out at once: every row must be spliced exactly once and come back in its own
// order, whether the helper takes part or is busy elsewhere, and a failed lookup must end the read at the first
// row it fails in.
#include "beside.hpp"
#include "readers.hpp"
#include "text_splicer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dorvikdb;

constexpr std::string_view SPLICED_REV = "1-0123456789abcdef0123456789abcdef";

tlvd::ValueRef stored_value(std::string bytes) {
    auto kept = std::make_shared<const std::string>(std::move(bytes));
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(kept->data()), kept->size());
    return tlvd::ValueRef(kept, span);
}

struct SplicedRows {
    static constexpr std::size_t ROWS = 1000;  // several chunks and a tail
    std::vector<std::string> ids;
    std::vector<tlvd::ValueRef> bodies;
    std::unique_ptr<std::atomic<int>[]> lookups = std::make_unique<std::atomic<int>[]>(ROWS);
    std::set<std::size_t> failing;

    SplicedRows() {
        for (std::size_t i = 0; i < ROWS; ++i) {
            ids.push_back("row-" + std::to_string(100000 + i));
            bodies.push_back(stored_value(R"({"data":{"n":)" + std::to_string(i) + R"(,"z":"x"},"deleted":false})"));
        }
    }

    TextSplicer::MakeFindBody finder() {
        return [this]() -> TextSplicer::FindBody {
            return [this](const PendingText& pending) -> std::expected<std::optional<tlvd::ValueRef>, DbError> {
                lookups[pending.row].fetch_add(1);
                if (failing.contains(pending.row)) {
                    return std::unexpected(DbError::database("lookup failed at " + std::to_string(pending.row)));
                }
                return std::optional<tlvd::ValueRef>(bodies[pending.row]);
            };
        };
    }

    // Adds every row, then flushes; the rows taken back in `finished`, the first error returned.
    std::expected<void, DbError> read(std::vector<std::size_t>& finished) {
        TextSplicer splicer(
            SplicedForm::document, false,
            [&](PendingText& pending) -> std::expected<void, DbError> {
                if (pending.error) return std::unexpected(std::move(*pending.error));
                finished.push_back(pending.row);
                const auto wanted =
                    doc_text_from_stored(pending.id, pending.revision(), as_text(bodies[pending.row].value_bytes()), false);
                EXPECT_TRUE(pending.text && wanted && pending.text->view() == *wanted) << pending.row;
                return {};
            },
            finder());
        for (std::size_t i = 0; i < ROWS; ++i) {
            auto added = splicer.add(PendingText{.row = i, .id = ids[i], .rev = SPLICED_REV, .find_body = true});
            if (!added) return added;
        }
        return splicer.flush();
    }
};

TEST(TextSplicer, EveryRowIsSplicedOnceAndComesBackInOrderWhetherTheHelperTakesPartOrIsBusy) {
    for (const bool helper_busy : {false, true}) {
        SplicedRows f;
        // A task holding the helper until the read is over: the reading thread then splices every row itself.
        std::promise<void> release;
        std::promise<void> started;
        BesideTask holder;
        if (helper_busy) {
            holder = BesideTask([&, done = release.get_future().share()] {
                started.set_value();
                done.wait();
            });
            started.get_future().wait();
        }
        std::vector<std::size_t> finished;
        const auto read = f.read(finished);
        if (helper_busy) release.set_value();
        holder.join();
        ASSERT_TRUE(read) << read.error().message();
        ASSERT_EQ(finished.size(), SplicedRows::ROWS) << helper_busy;
        for (std::size_t i = 0; i < SplicedRows::ROWS; ++i) {
            EXPECT_EQ(finished[i], i) << helper_busy;
            EXPECT_EQ(f.lookups[i].load(), 1) << i << " " << helper_busy;
        }
    }
}

TEST(TextSplicer, AFailedLookupEndsTheReadAtTheFirstFailingRowInTheRowsOrder) {
    // In the first chunk, in a later one, in the tail, two in one chunk and two chunks apart.
    const std::vector<std::set<std::size_t>> cases = {{3}, {600}, {990}, {700, 520}, {900, 300}};
    for (const auto& failing : cases) {
        SplicedRows f;
        f.failing = failing;
        std::vector<std::size_t> finished;
        const auto read = f.read(finished);
        const std::size_t first = *failing.begin();
        ASSERT_FALSE(read) << first;
        EXPECT_EQ(read.error().message(), DbError::database("lookup failed at " + std::to_string(first)).message());
        ASSERT_EQ(finished.size(), first);
        for (std::size_t i = 0; i < first; ++i) EXPECT_EQ(finished[i], i);
    }
}

}  // namespace

// A failed chunk drops the chunks handed out after it: nothing of them comes back, then or at a later flush,
// and the same splicer then reads every row again, each once and in order.
TEST(TextSplicer, AfterAFailedChunkNothingHandedOutLaterComesBackAndTheSplicerReadsAgain) {
    SplicedRows f;
    f.failing = {300};
    std::vector<std::size_t> finished;
    TextSplicer splicer(
        SplicedForm::document, false,
        [&](PendingText& pending) -> std::expected<void, DbError> {
            if (pending.error) return std::unexpected(std::move(*pending.error));
            finished.push_back(pending.row);
            return {};
        },
        f.finder());
    std::optional<DbError> failed;
    for (std::size_t i = 0; i < SplicedRows::ROWS && !failed; ++i) {
        auto added = splicer.add(PendingText{.row = i, .id = f.ids[i], .rev = SPLICED_REV, .find_body = true});
        if (!added) failed = added.error();
    }
    if (!failed) {
        auto flushed = splicer.flush();
        if (!flushed) failed = flushed.error();
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), DbError::database("lookup failed at 300").message());
    EXPECT_TRUE(splicer.flush());
    ASSERT_EQ(finished.size(), 300u);

    f.failing.clear();
    finished.clear();
    for (std::size_t i = 0; i < SplicedRows::ROWS; ++i) f.lookups[i] = 0;
    for (std::size_t i = 0; i < SplicedRows::ROWS; ++i) {
        ASSERT_TRUE(splicer.add(PendingText{.row = i, .id = f.ids[i], .rev = SPLICED_REV, .find_body = true}));
    }
    ASSERT_TRUE(splicer.flush());
    ASSERT_EQ(finished.size(), SplicedRows::ROWS);
    for (std::size_t i = 0; i < SplicedRows::ROWS; ++i) {
        EXPECT_EQ(finished[i], i);
        EXPECT_EQ(f.lookups[i].load(), 1) << i;
    }
}

TEST(BesideTask, WorkOfferedRightAfterTheLastOrToASleepingHelperIsRunWithoutAJoin) {
    // Each piece is awaited without a join, which would run it itself: a wake-up the helper missed hangs here.
    // Pieces follow each other at once (the helper just done with the last) and after a wait (the helper asleep
    // by then); one that throws is told to its joiner and the helper goes on.
    const std::thread::id reading = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i) {
        std::promise<std::thread::id> ran;
        auto on = ran.get_future();
        BesideTask task([&ran] { ran.set_value(std::this_thread::get_id()); });
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_NE(on.get(), reading) << i;
        task.join();
    }
    BesideTask failing([] { throw std::runtime_error("failed beside"); });
    EXPECT_THROW(failing.join(), std::runtime_error);
    std::promise<void> after;
    BesideTask next([&after] { after.set_value(); });
    after.get_future().wait();
}
