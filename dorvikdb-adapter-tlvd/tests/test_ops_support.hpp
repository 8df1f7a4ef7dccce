// Shared helpers of the adapter operation tests: a database in a temporary folder, coroutine driving and
// quick document builders.
#pragma once

#include "dorvikdb/adapter_tlvd/adapter.hpp"

#include "common/testing/coroutines.hpp"

namespace asio = boost::asio;

#include <common/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace ops_test {

using namespace dorvikdb;

using common::testing::run;

// Parses with no depth limit so that tests can build bodies deeper than the adapter accepts and
// see the adapter refuse them. Text that does not parse throws, which fails the test at its own
// mistake.
inline boost::json::value json(std::string_view text) {
    auto parsed = common::json::parse(text, {.max_depth = common::json::UNLIMITED_DEPTH});
    if (!parsed) throw std::runtime_error("bad test JSON: " + parsed.error().text());
    return std::move(*parsed);
}

inline std::string text(const boost::json::value& value) { return common::json::to_string(value); }

// A document as a writer sends it: the whole JSON in the body.
inline Document doc(std::string_view body) {
    Document d;
    d.body = json(body);
    return d;
}

// A replicated revision: id, revision and optional `_revisions` in the body.
inline Document replicated(std::string id, std::string rev, std::string_view body = "{}", bool deleted = false) {
    Document d;
    d.id = std::move(id);
    // The revision text must parse, since the result is dereferenced at once.
    d.rev = *parse_rev(rev);
    d.body = json(body);
    d.deleted = deleted;
    return d;
}

class TempDir {
public:
    // The process id and a counter shared by the whole process make the name, so parallel test
    // binaries and successive fixtures get separate folders: process 4242 makes tz-ops-4242-0,
    // then tz-ops-4242-1.
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
            ("tz-ops-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class AdapterTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_.path() / "alldata.tlvd"; }

    std::shared_ptr<TlvdAdapter> open(OpenOptions options = {}) {
        auto opened = TlvdAdapter::open_with(file(), "alldata", std::move(options));
        if (!opened) throw std::runtime_error("open failed: " + opened.error().message());
        return std::make_shared<TlvdAdapter>(std::move(*opened));
    }

    // Opens on first use and again after close(), each time on the same file, so a test can close,
    // touch the file directly and go on with the stored data.
    TlvdAdapter& db() {
        if (!db_) db_ = open();
        return *db_;
    }
    void close() { db_.reset(); }

    // Throws when the call as a whole fails; a refused document comes back as its own result, in
    // input order. Passing false for new_edits stores the revisions the documents bring.
    std::vector<DocResult> write(std::vector<Document> docs, bool new_edits = true) {
        auto results = run(db().bulk_docs(std::move(docs), {.new_edits = new_edits}));
        if (!results) throw std::runtime_error("bulk_docs failed: " + results.error().message());
        return std::move(*results);
    }
    // Writes one document and answers its new revision.
    std::string put(std::string_view body) {
        auto results = write({doc(body)});
        if (!results.at(0).ok) throw std::runtime_error("write refused: " + results[0].reason.value_or(""));
        return *results[0].rev;
    }
    DbInfo info() { return *run(db().info()); }

    // Declared before db_, so it is destroyed after it: the fixture lets go of the adapter before
    // the folder is removed.
    TempDir dir_;
    std::shared_ptr<TlvdAdapter> db_;
};

}  // namespace ops_test
