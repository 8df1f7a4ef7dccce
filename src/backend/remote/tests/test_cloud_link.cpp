// The cloud link against a document server on loopback standing in for the cloud: what the hub holds arrives
// there, a refused document is noticed, and only a clean full push leaves the version marker.
#include "backend/blocking_wait.hpp"
#include "backend/remote/link/cloud_check.hpp"
#include "backend/remote/link/cloud_link.hpp"

#include <loopback.hpp>

#include <dorvikdb/testing/store.hpp>

#include <common/async/runtime.hpp>
#include <common/file.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Link = tezgaro::backend::CloudLink;
using tezgaro::backend::RemoteSyncError;
using tezgaro::backend::RemoteSyncTarget;
namespace server = dorvikdb::server;

// A safety net for a broken build, not a measure: every wait ends on its event long before this.
constexpr auto GIVE_UP = 60s;

// Tests the condition before the deadline, so one that already holds returns without sleeping.
// Otherwise it polls about every 10 ms and gives up with false once the limit has passed.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + GIVE_UP;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Refuses the documents of one id, as a cloud's validation would.
class RefuseId final : public dorvikdb::Validator {
public:
    explicit RefuseId(std::string id) : id_(std::move(id)) {}
    std::string name() const override { return "refuse-id"; }
    dorvikdb::DbResult<void> validate(const dorvikdb::Document& incoming, const std::optional<dorvikdb::Document>&,
                                      dorvikdb::ValidationRequest&) override {
        // Only an exact id match is refused. Other documents pass, so a test can see one document
        // rejected while another is stored.
        if (incoming.id == id_) co_return std::unexpected(dorvikdb::DbError::forbidden("refused"));
        co_return std::expected<void, dorvikdb::DbError>{};
    }

private:
    std::string id_;
};

// Remembers who wrote each document, as the hub's business-day guard sees the writer.
class RecordWriter final : public dorvikdb::Validator {
public:
    std::string name() const override { return "record-writer"; }
    dorvikdb::DbResult<void> validate(const dorvikdb::Document& incoming, const std::optional<dorvikdb::Document>&,
                                      dorvikdb::ValidationRequest& request) override {
        // The server side may validate on another thread than the one on which the test calls
        // `writer_of`, hence the lock. Nothing is awaited while it is held, so the thread that
        // took the mutex also releases it.
        std::lock_guard lock(mutex_);
        writers_[incoming.id] = request.user();
        co_return std::expected<void, dorvikdb::DbError>{};
    }
    // Returns a copy, so the caller keeps no reference into the map after the lock is gone. An id
    // that was never validated gives nullopt.
    std::optional<dorvikdb::UserCtx> writer_of(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto found = writers_.find(id);
        if (found == writers_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, dorvikdb::UserCtx> writers_;
};

// Only "Bearer TOK" passes, as a client of the cloud and not its administrator, so validation applies.
void bearer_only(server::App& app) {
    app.add_outer_layer([](server::Request& request, server::Context& context,
                           server::Next next) -> boost::asio::awaitable<server::Reply> {
        // The whole header value must match; a missing header is answered with 401 too, and the
        // request never reaches the app behind this layer.
        if (request.headers.get("authorization") != std::optional<std::string_view>("Bearer TOK")) {
            co_return server::json_text_reply(401, R"({"error":"unauthorized","reason":"token"})");
        }
        context.user = dorvikdb::UserCtx{std::string("till"), {}};
        co_return co_await next(request, context);
    });
}

// A cloud that takes every request and never answers, until `release` lets the held ones go.
void silent(server::App& app, common::async::CancelToken release) {
    // Never calls the next layer, so the app's own routes see no request. The token is captured by
    // value, and each held request waits on it until the test cancels it.
    app.add_outer_layer([release](server::Request&, server::Context&,
                                  server::Next) -> boost::asio::awaitable<server::Reply> {
        co_await release.cancelled();
        co_return server::json_text_reply(503, R"({"error":"unavailable","reason":"released"})");
    });
}

// The cloud: a document server on 127.0.0.1 over its own store, reached with the token "TOK".
struct Cloud {
    // Members initialise in declaration order: the store, the app over it, then the server. The
    // comma expression in the last initialiser adds the token layer before the app is handed to
    // the server, so no request can be served without the token check.
    explicit Cloud(dorvikdb::ValidatorPtr validator = nullptr)
        : adapter(dorvikdb::testing::memory_adapter()),
          app(server::build_app(validator ? dorvikdb::Database(adapter).with_validator(validator)
                                          : dorvikdb::Database(adapter),
                                server::testing::alldata_config())),
          served((bearer_only(*app), *app)) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(served.port()) + "/alldata"; }
    // Reads the store directly rather than over HTTP, so neither the token layer nor the validator
    // takes part in the answer.
    bool holds(std::string_view id) const { return dorvikdb::testing::run(adapter->get(id, {})).has_value(); }

    // Keep this order: destruction runs backwards, so the server goes before the app it was given.
    std::shared_ptr<dorvikdb::Adapter> adapter;
    std::unique_ptr<server::App> app;
    server::testing::ServedApp served;
};

// Collects the log lines of a link. The callbacks may run on the runtime's threads while the test
// reads, so both sides take the mutex.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> out, err;
    // The callbacks capture `this`, so this object must outlive the link that logs through them.
    // In the fixture it does: each link is a local of the test body and is gone before the
    // fixture's members.
    tezgaro::backend::CloudLinkLog log() {
        return {.out = [this](std::string_view l) { std::lock_guard g(mutex); out.emplace_back(l); },
                .err = [this](std::string_view l) { std::lock_guard g(mutex); err.emplace_back(l); }};
    }
    // Looks for a whole line, not a part of one, and only among the `out` lines.
    bool has_out(std::string_view line) {
        std::lock_guard g(mutex);
        return std::find(out.begin(), out.end(), line) != out.end();
    }
};

// Gives each test its own data folder, hub store and task registry, with helpers to add documents
// and attach a link. The fixture's name is also the suite's name and hides the production class of
// the same name here, which is why the tests call that one `Link`.
class CloudLink : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes running side by side out of each
        // other's folder. Clearing it first removes what an earlier run with the same pid may have
        // left, such as a marker that would turn a full push into a resumed one.
        folder = std::filesystem::temp_directory_path() /
                 ("cloud-link-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void put(std::string id) {
        dorvikdb::Document doc;
        doc.id = std::move(id);
        doc.body = boost::json::object{{"kind", "order"}};
        // An ASSERT in a helper returns only from the helper; the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE(dorvikdb::testing::run(local.adapter()->bulk_docs({doc}, {})).has_value());
    }
    // Hands the link the fixture's registry, so tests can watch its tasks through
    // `registry.snapshot()`. The version is what a clean full push writes into the marker and what
    // a later start compares with it.
    void attach(Link& link, std::string version = "1.0.0") {
        link.attach({.executor = runtime.executor(),
                     .database = local,
                     .data_folder = folder,
                     .version = std::move(version),
                     .registry = registry});
    }
    std::filesystem::path marker() const { return folder / tezgaro::backend::CLOUD_PUSH_MARKER; }

    common::async::Runtime runtime{2};  // first: it outlives every link of the test
    std::filesystem::path folder;
    dorvikdb::Database local{dorvikdb::testing::memory_adapter()};
    server::TaskRegistry registry;
    Lines lines;
};

// Follows a full push from the hub's store to the marker. No marker exists at the start, so the
// link compares everything from the beginning and logs that it does.
TEST_F(CloudLink, AHubDocumentReachesTheCloudAndTheVersionIsMarked) {
    Cloud cloud;
    put("order-1");
    put("_design/app");  // the newest change, which the push leaves out, still moves its checkpoint
    Link link({.log = lines.log()});
    attach(link);
    ASSERT_TRUE(link.start_cloud_sync(RemoteSyncTarget{cloud.url(), "TOK"}).has_value());
    EXPECT_TRUE(eventually([&] { return cloud.holds("order-1"); })) << "the push never delivered";
    // A second wait is needed: the document's arrival does not yet mean that the push has finished
    // and the marker is on disk.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker()); })) << "a clean full push left no marker";
    EXPECT_EQ(common::read_file(marker()).value(), "1.0.0");
    EXPECT_FALSE(cloud.holds("_design/app"));
    EXPECT_TRUE(lines.has_out("[DorvikDB Backend] Bulut itmesi bu sürüm için baştan karşılaştırılıyor."));
    EXPECT_TRUE(lines.has_out("[DorvikDB Backend] Bulut senkronu JWT ile kuruldu (URL ve belirteç loglanmaz)."));
    // The token is a secret, so it must not turn up in any of these lines, not even as part of a
    // longer text.
    for (const auto& line : lines.out) EXPECT_EQ(line.find("TOK"), std::string::npos) << line;
}

// Covers the pull direction: a document that exists only in the cloud must be written to the hub
// under the link's own user and role, not under the name the cloud gives its client.
TEST_F(CloudLink, ACloudDocumentArrivesWrittenAsTheCloudsUser) {
    Cloud cloud;
    dorvikdb::Document doc;
    doc.id = "from-cloud";
    doc.body = boost::json::object{{"kind", "menu"}};
    // Written straight into the cloud's store, past the token layer, so the pull is the only way
    // it can reach the hub.
    ASSERT_TRUE(dorvikdb::testing::run(cloud.adapter->bulk_docs({doc}, {})).has_value());
    auto writers = std::make_shared<RecordWriter>();
    // The store must be replaced before `attach`, which is where the link is given its database.
    local = dorvikdb::Database(dorvikdb::testing::memory_adapter()).with_validator(writers);
    Link link({.log = lines.log()});
    attach(link);
    ASSERT_TRUE(link.start_cloud_sync(RemoteSyncTarget{cloud.url(), "TOK"}).has_value());
    // The validator sees the writer before the write commits, so wait for the document itself.
    ASSERT_TRUE(eventually([&] { return dorvikdb::testing::run(local.adapter()->get("from-cloud", {})).has_value(); }))
        << "the pull never wrote";
    ASSERT_TRUE(writers->writer_of("from-cloud").has_value());
    EXPECT_EQ(*writers->writer_of("from-cloud"),
              (dorvikdb::UserCtx{std::string("tezgaro-cloud"), {std::string("tezgaro:cloud")}}));
}

// One refused document must not hold back the other, yet it is enough to keep the marker from
// being written.
TEST_F(CloudLink, ARefusedDocumentLeavesNoMarker) {
    Cloud cloud(std::make_shared<RefuseId>("refused"));
    put("refused");
    put("order-1");
    Link link({.log = lines.log()});
    attach(link);
    ASSERT_TRUE(link.start_cloud_sync(RemoteSyncTarget{cloud.url(), "TOK"}).has_value());
    // The replication counts a refused write among its write failures as well.
    const std::string report =
        "[DorvikDB Backend] Bulut tam itmesinde ret/yazma hatası (1 ret, 1 yazma hatası); cloud-push.version yazılmadı.";
    ASSERT_TRUE(eventually([&] { return lines.has_out(report); })) << "the refusal went unnoticed";
    
    // These checks do not wait: the test relies on the report being logged only after the full
    // push has dealt with both documents.
    EXPECT_TRUE(cloud.holds("order-1"));
    EXPECT_FALSE(cloud.holds("refused"));
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // The registry keeps its summary by target name, and "remote" is the name the link gives its
    // replications.
    EXPECT_EQ(registry.summary_for("remote").docsDenied, 1u);
}

// Before a local reset wipes the hub: the check names what the cloud lacks (here what it refused), never
// the design documents the push leaves out, and has nothing to compare while no sync runs.
TEST_F(CloudLink, TheCloudCheckFindsTheDocumentTheCloudLacks) {
    Cloud cloud(std::make_shared<RefuseId>("refused"));
    put("refused");
    put("order-1");
    put("_design/app");
    Link link({.log = lines.log()});
    attach(link);
    // The link is attached but not started, so there is no pair of databases yet.
    EXPECT_FALSE(link.compared_databases().has_value());
    ASSERT_TRUE(link.start_cloud_sync(RemoteSyncTarget{cloud.url(), "TOK"}).has_value());
    // Waiting for "order-1" is enough. The refused document counts as missing whether or not the
    // push has already tried it, so its refusal needs no wait of its own.
    ASSERT_TRUE(eventually([&] { return cloud.holds("order-1"); })) << "the push never delivered";
    const auto compared = link.compared_databases();
    ASSERT_TRUE(compared.has_value());
    const auto checked =
        tezgaro::backend::wait_blocking(tezgaro::backend::cloud_completeness(compared->local, compared->remote));
    ASSERT_TRUE(checked.has_value()) << checked.error();
    // Three documents were put and the design document is not counted, which leaves 2. The cloud
    // holds "order-1", so 1 is missing.
    EXPECT_EQ(checked->documents, 2u);
    EXPECT_EQ(checked->missing, 1u);
    EXPECT_EQ(checked->missing_ids, std::vector<std::string>{"refused"});
    link.stop_cloud_sync();
    EXPECT_FALSE(link.compared_databases().has_value());
}

// The push can never finish here because no request is answered; stopping must end the tasks
// anyway and must not take the unfinished push for a clean one.
TEST_F(CloudLink, AStopDuringAFullPushToASilentCloudEndsItsTasksWithoutAMarker) {
    common::async::CancelToken release;
    auto adapter = dorvikdb::testing::memory_adapter();
    auto app = server::build_app(dorvikdb::Database(adapter), server::testing::alldata_config());
    // The layer is added before the server starts, so no request can slip through to the app and
    // get an answer.
    silent(*app, release);
    server::testing::ServedApp served(*app);
    put("order-1");
    Link link({.log = lines.log()});
    attach(link);
    ASSERT_TRUE(link.start_cloud_sync(
                        RemoteSyncTarget{"http://127.0.0.1:" + std::to_string(served.port()) + "/alldata", "TOK"})
                    .has_value());
    // Checked without waiting: both tasks must be registered by the time `start_cloud_sync`
    // returns, even though the cloud has answered nothing.
    ASSERT_EQ(registry.snapshot().size(), 2u) << "push and pull";
    link.stop_cloud_sync();
    // The requests held by the silent cloud must not keep the tasks (and the hub's store with them) alive.
    EXPECT_TRUE(eventually([&] { return registry.snapshot().empty(); })) << "a silent cloud held the link";
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // Released only after the checks. Earlier, the tasks could have ended because the cloud
    // answered and not because of the stop. It has to come before the test ends, so that the held
    // requests can finish.
    release.cancel();
}

// The marker decides between resuming and a full push: the same version resumes, a different one
// compares from the beginning.
TEST_F(CloudLink, AMarkedVersionResumesAndAnotherPushesFully) {
    Cloud cloud;
    Link link({.log = lines.log()});
    const std::string full = "[DorvikDB Backend] Bulut itmesi bu sürüm için baştan karşılaştırılıyor.";
    // Written before the first start, with a leading space and a trailing newline around the
    // version.
    ASSERT_TRUE(common::write_file_atomic(marker(), " 1.0.0\n").has_value());
    attach(link, "1.0.0");
    ASSERT_TRUE(link.start_cloud_sync(RemoteSyncTarget{cloud.url(), "TOK"}).has_value());
    EXPECT_FALSE(lines.has_out(full)) << "white space around the marked version counts as the same version";
    // Attaching again changes the version on the same link. The marker still says 1.0.0, so 1.0.1
    // does not match and the next start pushes fully.
    attach(link, "1.0.1");
    ASSERT_TRUE(link.start_cloud_sync(RemoteSyncTarget{cloud.url(), "TOK"}).has_value());
    EXPECT_TRUE(lines.has_out(full));
}

// Starts with a link that was never attached: a valid address and token are still refused, because
// there is no local server to replicate from.
TEST_F(CloudLink, SetupRefusalsLeaveNothingRunning) {
    Link link({.log = lines.log()});
    const auto code6 = link.start_cloud_sync(RemoteSyncTarget{"https://cloud.example/db", "TOK"});
    ASSERT_FALSE(code6.has_value());
    EXPECT_EQ(code6.error().kind, RemoteSyncError::Kind::LocalServerMissing);
    EXPECT_FALSE(link.start_cloud_sync(std::nullopt).has_value()) << "no hub: even a stop is code 6";

    attach(link);
    // Each refused case has a single fault, so the expected kind does not depend on the order of
    // the checks. An empty `kind` means the start must succeed. Newline and DEL (0x7f) may not
    // stand in a header value, while a tab may.
    const struct {
        RemoteSyncTarget target;
        std::optional<RemoteSyncError::Kind> kind;
    } cases[] = {
        {{"https://", "TOK"}, RemoteSyncError::Kind::UrlUnparsable},
        {{"http://192.168.1.5/db", "TOK"}, RemoteSyncError::Kind::HttpsRequired},
        {{"https://cloud.example/db", "TO\nK"}, RemoteSyncError::Kind::TokenNotHeaderSafe},
        {{"https://cloud.example/db", "TO\x7fK"}, RemoteSyncError::Kind::TokenNotHeaderSafe},
        {{"http://127.0.0.1:9/db", "TO\tK"}, std::nullopt},
    };
    // The accepted case has to stay last. It leaves replications registered, and a refused case
    // after it would then find the registry not empty.
    for (const auto& c : cases) {
        const auto started = link.start_cloud_sync(c.target);
        if (c.kind) {
            ASSERT_FALSE(started.has_value()) << c.target.url;
            EXPECT_EQ(started.error().kind, *c.kind) << c.target.url;
            EXPECT_TRUE(registry.snapshot().empty()) << "a refused target left a replication running";
        } else {
            EXPECT_TRUE(started.has_value()) << "a tab is a header byte";
        }
    }
    // A target of nullopt asks for a stop. The same call failed above, before the link was
    // attached.
    ASSERT_TRUE(link.start_cloud_sync(std::nullopt).has_value());
    EXPECT_TRUE(lines.has_out("[DorvikDB Backend] Bulut senkronu durduruldu."));
}

}  // namespace
