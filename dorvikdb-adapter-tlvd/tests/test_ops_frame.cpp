#include "test_ops_support.hpp"

#include "bulk_docs.hpp"
#include "frame.hpp"
#include "read.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace ops_test;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace ops_frame_test {

std::vector<Document> numbered(int count, int size = 0) {
    std::vector<Document> docs;
    docs.reserve(count);
    const std::string pad(size, 'x');
    for (int i = 0; i < count; ++i) {
        docs.push_back(doc(R"({"_id":"d)" + std::to_string(100000 + i) + R"(","pad":")" + pad + "\"}"));
    }
    return docs;
}

// Waits `timeout` for the operation and gives up on it after that; answers whether it finished first.
template <class T>
asio::awaitable<bool> finishes_within(asio::awaitable<T> op, std::chrono::milliseconds timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    auto outcome = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 0;
}

class Frame : public AdapterTest {
protected:
    std::shared_ptr<TlvdShared> shared() {
        auto db = tlvd::KvDatabase::create(file());
        EXPECT_TRUE(db);
        EXPECT_TRUE(prepare_store(*db, file()));
        return std::make_shared<TlvdShared>(std::move(*db), "alldata", "fp");
    }
    frame::Runner runner{shared_blocking_pool()};
};

TEST_F(Frame, WritersRunOneAtATimeInTheOrderTheyAsked) {
    auto state = shared();
    asio::thread_pool io(4);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::vector<std::future<std::expected<int, DbError>>> done;
    // Held while the writers queue up, so the order in which they asked is known.
    auto held = state->writer_lock.try_lock_guard();
    ASSERT_TRUE(held);
    for (int i = 0; i < 6; ++i) {
        frame::Body<int> body = [&, i](TlvdShared&) -> std::expected<int, DbError> {
            if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
            std::this_thread::sleep_for(5ms);
            {
                std::lock_guard lk(m);
                order.push_back(i);
            }
            inside.fetch_sub(1);
            return i;
        };
        done.push_back(asio::co_spawn(io, frame::run_locked<int>(state, runner, std::move(body)), asio::use_future));
        while (state->writer_lock.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(100us);
    }
    held.reset();
    for (auto& f : done) EXPECT_TRUE(f.get());
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    io.join();
}

TEST_F(Frame, AFailingBodyReportsTheTaskFailureAndFreesTheLock) {
    auto state = shared();
    frame::Body<int> throws = [](TlvdShared&) -> std::expected<int, DbError> {
        throw std::runtime_error("disk on fire");
    };
    auto failed = run(frame::run_locked<int>(state, runner, std::move(throws)));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("database error: storage task failed: "))
        << failed.error().message();
    EXPECT_NE(failed.error().message().find("disk on fire"), std::string::npos);
    EXPECT_FALSE(state->writer_lock.is_locked());
    frame::Body<int> refuses = [](TlvdShared&) -> std::expected<int, DbError> {
        return std::unexpected(DbError::conflict());
    };
    EXPECT_EQ(run(frame::run_locked<int>(state, runner, std::move(refuses))).error(), DbError::conflict());
    EXPECT_FALSE(state->writer_lock.is_locked());
}

TEST_F(Frame, ADroppedWriterStillCommitsAndAnnouncesWhileTheLockIsFreedAtOnce) {
    auto state = shared();
    auto receiver = state->changes.subscribe();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> finished{false};
    frame::Body<std::vector<DocResult>> slow = [gate, &finished](TlvdShared& s) {
        gate.wait();
        std::vector<Document> late;
        late.push_back(doc(R"({"_id":"late"})"));
        auto written = ops::bulk_docs_body(s, std::move(late), {.new_edits = true}, REVS_LIMIT_DEFAULT);
        finished = true;
        return written;
    };
    EXPECT_FALSE(run(finishes_within(frame::run_locked<std::vector<DocResult>>(state, runner, std::move(slow)), 20ms)));
    // The caller gave up: the lock is free for the next writer at once, the body is still waiting.
    EXPECT_FALSE(state->writer_lock.is_locked());
    EXPECT_FALSE(finished);
    release.set_value();
    for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(finished);
    auto event = receiver.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->id, "late");
}

TEST_F(Frame, AWriterDroppedWhileWaitingForTheLockNeverRuns) {
    auto state = shared();
    auto held = state->writer_lock.try_lock_guard();
    ASSERT_TRUE(held);
    bool ran = false;
    frame::Body<int> body = [&ran](TlvdShared&) -> std::expected<int, DbError> {
        ran = true;
        return 1;
    };
    EXPECT_FALSE(run(finishes_within(frame::run_locked<int>(state, runner, std::move(body)), 10ms)));
    held.reset();
    EXPECT_EQ(state->writer_lock.waiting(), 0u);
    EXPECT_FALSE(ran);
}

TEST_F(Frame, WithoutAPoolTheBodyRunsOnTheAwaitingThread) {
    auto state = shared();
    std::thread::id body_thread;
    frame::Body<int> body = [&body_thread](TlvdShared&) -> std::expected<int, DbError> {
        body_thread = std::this_thread::get_id();
        return 7;
    };
    EXPECT_EQ(*run(frame::run_blocking<int>(state, frame::Runner{}, std::move(body))), 7);
    EXPECT_EQ(body_thread, std::this_thread::get_id());
    state.reset();
    auto adapter = open(OpenOptions{.blocking_pool = nullptr, .inline_bodies = true});
    auto results = run(adapter->bulk_docs({doc(R"({"_id":"inline"})")}, {.new_edits = true}));
    ASSERT_TRUE(results);
    EXPECT_TRUE((*results)[0].ok);
}

// A read of one document that notes each thread it ran on.
frame::Body<Document> noting_read(std::vector<std::thread::id>& threads) {
    return [&threads](TlvdShared& s) {
        threads.push_back(std::this_thread::get_id());
        return ops::get_body(s, "d100500", {});
    };
}

TEST_F(Frame, AReadOnCachedPagesRunsOnTheAwaitingThreadAndAColdOneMovesToThePool) {
    {
        auto state = shared();
        ASSERT_TRUE(ops::bulk_docs_body(*state, numbered(1000, 100), {.new_edits = true}, REVS_LIMIT_DEFAULT));
    }
    auto reopened = tlvd::KvDatabase::create(file());  // a new page cache: every page is cold
    ASSERT_TRUE(reopened);
    auto state = std::make_shared<TlvdShared>(std::move(*reopened), "alldata", "fp");

    std::vector<std::thread::id> cold;
    auto first = run(frame::run_read<Document>(state, runner, noting_read(cold)));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->id, "d100500");
    ASSERT_EQ(cold.size(), 2u);  // refused where it was asked, then run again on the pool
    EXPECT_EQ(cold[0], std::this_thread::get_id());
    EXPECT_NE(cold[1], std::this_thread::get_id());

    std::vector<std::thread::id> warm;
    auto second = run(frame::run_read<Document>(state, runner, noting_read(warm)));
    ASSERT_TRUE(second);
    EXPECT_EQ(text(second->body), text(first->body));
    EXPECT_EQ(warm, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(Frame, AReadThatThrowsWhereItWasAskedIsReportedByThePool) {
    auto state = shared();
    std::atomic<int> calls{0};
    frame::Body<int> throws = [&calls](TlvdShared&) -> std::expected<int, DbError> {
        ++calls;
        throw std::runtime_error("bad page");
    };
    auto failed = run(frame::run_read<int>(state, runner, std::move(throws)));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("database error: storage task failed: "))
        << failed.error().message();
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(Frame, ReadersDuringABulkWriteSeeAllOrNothing) {
    auto adapter = open();
    asio::thread_pool io(4);
    auto write = asio::co_spawn(io, adapter->bulk_docs(numbered(10000, 40), {.new_edits = true}), asio::use_future);
    // Readers list until the write has returned, then once more: however the reads fall against the commit,
    // each sees none or all of the batch, and a read begun after the write returned sees all of it.
    std::atomic<bool> write_returned{false};
    std::atomic<int> partial{0};
    std::atomic<int> full_after_write{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&] {
            for (;;) {
                const bool after_write = write_returned.load();
                auto listing = asio::co_spawn(io, adapter->all_docs({}), asio::use_future).get();
                ASSERT_TRUE(listing);
                const auto rows = listing->rows.size();
                if (rows != 0 && rows != 10000) partial.fetch_add(1);
                if (listing->total_rows != rows) partial.fetch_add(1);
                if (after_write) {
                    if (rows == 10000) full_after_write.fetch_add(1);
                    return;
                }
            }
        });
    }
    auto written = write.get();
    write_returned.store(true);
    for (auto& t : readers) t.join();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 10000u);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(full_after_write.load(), 8);
    io.join();
}


// A change read without a short limit runs on the caller's thread when the log's ends show it holds at most a
// reply's page, goes to the pool when they show more than a short page, and is otherwise first tried as a short
// page, which may answer only when it reached the end of the log. Whichever answers, the rows are every change
// after the start up to the limit, in order.
TEST_F(Frame, ALongChangeReadAnswersTheSameRowsWhereverItIsRead) {
    struct Case {
        int docs;
        std::optional<uint64_t> limit;
        uint64_t since = 0;
    };
    const Case cases[] = {{0, std::nullopt},   {3, std::nullopt},       {100, std::nullopt},     {101, 2000},
                          {102, std::nullopt}, {102, 101},              {250, 2000},             {250, 150},
                          {1200, std::nullopt}, {1200, 150},           {1200, std::nullopt, 250}, {1200, 2000, 1150}};
    for (const auto& c : cases) {
        TempDir dir;
        auto opened = TlvdAdapter::open_with(dir.path() / "alldata.tlvd", "alldata", {});
        ASSERT_TRUE(opened);
        TlvdAdapter adapter = std::move(*opened);
        if (c.docs > 0) {
            ASSERT_TRUE(run(adapter.bulk_docs(numbered(c.docs), {.new_edits = true})));
        }
        for (const bool descending : {false, true}) {
            if (descending && c.since > 0) continue;
            SCOPED_TRACE(::testing::Message() << c.docs << " documents, limit "
                                              << (c.limit ? std::to_string(*c.limit) : "none") << ", since "
                                              << c.since << (descending ? ", descending" : ""));
            ChangesQuery query{
                .since = Seq(c.since), .limit = c.limit, .descending = descending, .include_docs = true};
            auto read = run(adapter.changes(query));
            ASSERT_TRUE(read) << read.error().message();
            const auto after = static_cast<uint64_t>(c.docs) - c.since;
            const auto expected = static_cast<std::size_t>(std::min<uint64_t>(c.limit.value_or(UINT64_MAX), after));
            ASSERT_EQ(read->results.size(), expected);
            for (std::size_t i = 0; i < expected; ++i) {
                const int n = descending ? c.docs - 1 - static_cast<int>(i) : static_cast<int>(c.since + i);
                EXPECT_EQ(read->results[i].id, "d" + std::to_string(100000 + n));
                EXPECT_TRUE(read->results[i].doc);
            }
            if (expected > 0) {
                EXPECT_EQ(read->last_seq, read->results.back().seq);
            } else {
                EXPECT_EQ(read->last_seq, Seq(c.since));
            }
        }
    }
}

// A few documents written again and again leave the log short and its sequences far apart: a read after most
// of them holds those few rows, which neither the log's length nor its last sequence can tell.
TEST_F(Frame, AChangeReadPastAFewDocumentsManyWritesFindsTheirRows) {
    std::vector<DocResult> hot = write(numbered(1100));
    hot.resize(10);
    for (int round = 1; round <= 101; ++round) {
        std::vector<Document> again;
        for (const DocResult& written : hot) {
            again.push_back(doc(R"({"_id":")" + written.id + R"(","_rev":")" + *written.rev + R"(","round":)" +
                                std::to_string(round) + "}"));
        }
        hot = write(std::move(again));
    }
    // Sequences 1 to 1100, then 101 rounds of ten: the ten hot documents hold the last ten.
    for (const uint64_t since : {1100u, 2100u, 2105u, 2110u}) {
        SCOPED_TRACE(since);
        auto read = run(db().changes({.since = Seq(since), .include_docs = true}));
        ASSERT_TRUE(read) << read.error().message();
        const std::size_t rows = since < 2100 ? 10 : 2110 - since;
        ASSERT_EQ(read->results.size(), rows);
        EXPECT_EQ(read->last_seq, Seq(2110));
        for (std::size_t i = 0; i < rows; ++i) {
            EXPECT_EQ(read->results[i].id, hot[10 - rows + i].id);
            EXPECT_EQ(read->results[i].doc->as_object().at("round"), 101);
        }
    }
}

// Listings of stores on either side of a reply's page read the same rows, whether the caller's thread or the pool
// reads them; a store that holds more documents than it shows (deleted ones) reads them on the pool as well.
TEST_F(Frame, ListingsAnswerTheSameRowsWhereverTheyAreRead) {
    for (const int docs : {300, 1000, 1001, 1200}) {
        SCOPED_TRACE(docs);
        TempDir dir;
        auto opened = TlvdAdapter::open_with(dir.path() / "alldata.tlvd", "alldata", {});
        ASSERT_TRUE(opened);
        TlvdAdapter adapter = std::move(*opened);
        auto written = run(adapter.bulk_docs(numbered(docs), {.new_edits = true}));
        ASSERT_TRUE(written);
        if (docs == 1200) {
            std::vector<Document> gone;
            for (int i = 0; i < 1100; ++i) {
                gone.push_back(doc(R"({"_id":")" + (*written)[i].id + R"(","_rev":")" + *(*written)[i].rev +
                                   R"(","_deleted":true})"));
            }
            ASSERT_TRUE(run(adapter.bulk_docs(std::move(gone), {.new_edits = true})));
        }
        const int shown = docs == 1200 ? 100 : docs;
        auto read = run(adapter.all_docs({.include_docs = true, .doc_text = true}));
        ASSERT_TRUE(read) << read.error().message();
        ASSERT_EQ(read->rows.size(), static_cast<std::size_t>(shown));
        EXPECT_EQ(read->total_rows, static_cast<uint64_t>(shown));
        for (int i = 0; i < shown; ++i) {
            const int n = docs - shown + i;
            EXPECT_EQ(read->rows[i].key, "d" + std::to_string(100000 + n));
            ASSERT_TRUE(read->rows[i].doc_text);
            EXPECT_TRUE(read->rows[i].doc_text->view().starts_with(R"({"_id":"d)" + std::to_string(100000 + n)));
        }
    }
}

}  // namespace ops_frame_test
