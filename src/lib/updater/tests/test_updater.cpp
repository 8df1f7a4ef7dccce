/*
 * Runs the updater against a local TLS feed and a throwaway install tree, then tests the
 * launch-path and public-key helpers on their own. The fixture lays out a tree with 0.1.19
 * current, serve() publishes a manifest with its artifact, and call() drives the updater, blocking
 * the test thread while a worker thread runs the io_context. Tests judge the answer's text, the
 * tree on disk, the progress events and the requests the feed saw. The updater wants a check
 * before a download and a verified download before an install, so tests keep that order except
 * where they probe it.
 */
#include "lib/updater/tests/fake_feed.hpp"
#include "lib/updater/signing.hpp"
#include "lib/updater/updater_private.hpp"

#include "common/base64.hpp"
#include "common/file.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace tezgaro::lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeFeed;
using testing::FeedReply;
using testing::FeedRoutes;

// Has to equal make_updater()'s endpoint with linux and x86_64 filled in, or a check would ask for
// a path that has no route.
constexpr std::string_view FEED_PATH = "/pos/updates/latest-linux-x86_64.json";

// The process id keeps test processes that run at the same time apart. The folder is removed first
// because an earlier process with the same id may have left one behind.
fs::path fresh_folder(std::string_view name) {
    const fs::path dir =
        fs::temp_directory_path() / ("tezgaro-updater-" + std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The test CA and the feed's certificate, made once for the whole run and removed at its end.
const fs::path& tls_folder() {
    struct Folder {
        fs::path dir;
        // Uses the error_code overload because an exception leaving a destructor would end the
        // process.
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    };
    // A function-local static is initialised once, on first use, even with several threads. If the
    // script fails, the exception leaves it unset and the next caller tries again.
    static const Folder folder{[] {
        auto d = fresh_folder("tls");
        const std::string command = std::string(UPDATER_TEST_CA_SCRIPT) + " " + d.native();
        if (std::system(command.c_str()) != 0) throw std::runtime_error("no test CA");
        return d;
    }()};
    return folder.dir;
}

// Repeatable pseudo-random content: the same size and seed give the same bytes, so separately
// signed artifacts differ only in their signatures. The state is a uint32_t, whose overflow wraps
// by definition.
std::string artifact_bytes(size_t size, char seed) {
    std::string bytes(size, '\0');
    uint32_t x = static_cast<unsigned char>(seed) * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte of the state, since the low bits of such a generator repeat after
        // short periods.
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Names and targets under `root`, for comparing a tree before and after.
std::vector<std::string> tree_listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string line = e.path().lexically_relative(root).native();
        // Links are tested first because is_regular_file() follows them. The iterator does not
        // descend into linked folders, so `current` gives a single line such as "current ->
        // versions/0.1.19".
        if (e.is_symlink())
            line += " -> " + fs::read_symlink(e.path()).native();
        else if (e.is_regular_file())
            line += " " + std::to_string(e.file_size());
        out.push_back(line);
    }
    // Directory iteration has no specified order; sorting lets two listings be compared with ==.
    std::ranges::sort(out);
    return out;
}

// What the feed publishes. `version` is only the manifest's claim; the signed version sits in the
// trusted comment inside `signature`, so a test can make the two disagree.
struct Artifact {
    std::string bytes;
    std::string signature;
    std::string version = "0.1.20";
};

// `size` is passed apart from the bytes so that a manifest can announce a wrong length.
std::string manifest_json(const Artifact& a, const std::string& url, uint64_t size) {
    boost::json::object m{
        {"version", a.version}, {"notes", "Yeni sürüm"}, {"url", url}, {"size", size}, {"signature", a.signature}};
    return boost::json::serialize(m);
}

// The updater's coroutines run on `worker` while the test body stays on its own thread.
// make_updater() passes no blocking pool, so signature checks and installs run inline on that
// worker too.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fresh_folder("root-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        make_tree({"0.1.18", "0.1.19"}, "0.1.19");
        // The feed starts without routes because serve() needs its url() to write the artifact's
        // address into the manifest.
        feed.emplace(tls_folder() / "server.pem", tls_folder() / "server.key", FeedRoutes{});
        // With nothing queued, run() would return at once; the guard in `work` keeps it waiting
        // for calls until TearDown.
        worker = std::thread([this] { io.run(); });
    }
    // The order matters: the loop is stopped before join(), which could otherwise wait forever,
    // and the tree is removed only after the worker has ended and can no longer write to it.
    void TearDown() override {
        updater.reset();
        work.reset();
        io.stop();
        worker.join();
        fs::remove_all(root);
    }

    // Needs a root without `current`, since creating a link over an existing name throws. Each
    // program file holds its version, e.g. "program 0.1.19", which is the 14 bytes that a later
    // tree listing expects.
    void make_tree(std::vector<std::string> versions, const std::string& current) {
        for (const auto& v : versions) {
            fs::create_directories(root / "versions" / v);
            ASSERT_TRUE(
                common::write_file_atomic(root / "versions" / v / "tezgaro-pos", "program " + v, {.mode = 0755}));
        }
        fs::create_directory_symlink(fs::path("versions") / current, root / "current");
    }

    std::shared_ptr<Updater> make_updater(std::string pubkey) {
        UpdaterSettings s{.endpoint = feed->url("/pos/updates/latest-{{target}}-{{arch}}.json"),
                          .pubkey = std::move(pubkey),
                          .installed_version = "0.1.19",
                          .install_root = root,
                          .ca_file = (tls_folder() / "ca.pem").native(),
                          .target = "linux",
                          .arch = "x86_64"};
        // The sink is called on the worker thread while the test may read `progress`, hence the
        // lock.
        auto made = Updater::create(std::move(s), io.get_executor(), [this](const boost::json::value& p) {
            std::lock_guard lock(m);
            progress.push_back(p);
        });
        // A failed create() is recorded as a test failure and gives nullptr, so callers get no
        // updater to call.
        if (!made) ADD_FAILURE() << made.error();
        return made ? *made : nullptr;
    }

    // Serves `a` at /artifact with a manifest announcing `size` (its own by default).
    void serve(const Artifact& a, std::optional<uint64_t> size = std::nullopt, FeedReply artifact_reply = {}) {
        // An untouched default reply, status 200 with an empty body, is filled with the artifact's
        // bytes; a 302 with its own body stays as given.
        if (artifact_reply.body.empty() && artifact_reply.status == 200) artifact_reply.body = a.bytes;
        FeedRoutes routes;
        routes[std::string(FEED_PATH)] =
            FeedReply{.body = manifest_json(a, feed->url("/artifact"), size.value_or(a.bytes.size()))};
        routes["/artifact"] = artifact_reply;
        // The right bytes also wait here, so a client that followed the redirect would get a good
        // download and the redirect case would fail.
        routes["/elsewhere"] = FeedReply{.body = a.bytes};
        feed->set_routes(std::move(routes));
    }

    // The payload is the same 307207 bytes on each call; key, trusted comment and signature form
    // are what a test varies.
    Artifact signed_artifact(const testing::SigningKey& with, std::string comment = "version:0.1.20",
                             bool prehashed = true) {
        Artifact a{.bytes = artifact_bytes(300 * 1024 + 7, 'a')};
        a.signature = testing::sign(with, a.bytes, comment, prehashed);
        return a;
    }

    // Turns the callback into a blocking call. It must run on the test thread: on the worker it
    // would wait for an answer that only the worker can give. Calls can follow each other directly
    // because the updater clears its busy flag before it answers.
    std::expected<boost::json::value, std::string> call(std::string_view op, boost::json::value args = {}) {
        std::promise<std::expected<boost::json::value, std::string>> answer;
        auto future = answer.get_future();
        // The promise is captured by reference because it is move-only, while Answer is a
        // std::function and needs a copyable target.
        updater->call(op, args, [&answer](auto result) { answer.set_value(std::move(result)); });
        return future.get();
    }

    static boost::json::value version_args(std::string_view v) { return boost::json::object{{"version", v}}; }

    fs::path root;
    testing::SigningKey key = testing::generate_key();
    boost::asio::io_context io;
    // Stands after `io` because members are initialised in declaration order and this one takes
    // its executor.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
    std::thread worker;
    std::optional<FakeFeed> feed;
    std::shared_ptr<Updater> updater;
    // Guards `progress`, which the worker appends to.
    std::mutex m;
    std::vector<boost::json::value> progress;
};

// The signature names 0.1.20 in every case, yet 0.2.0 is offered: a check compares the manifest's
// version with the installed 0.1.19 and leaves the signature to the download.
TEST_F(UpdaterTest, OnlyANewerComparableVersionIsOffered) {
    updater = make_updater(testing::public_key_setting(key));
    // The offer's version as the feed wrote it (blanks removed), or none.
    const struct {
        std::string version;
        std::string offered;
    } cases[] = {{"0.1.20", "0.1.20"}, {" 0.1.20\t", "0.1.20"}, {"0.2.0", "0.2.0"},
                 {"0.1.19", ""},       {"0.1.18", ""},          {"0.1.20-beta", ""},
                 {"1.2", ""},          {"0.1.1234567", ""},     {"0.1.x", ""}};
    for (const auto& c : cases) {
        Artifact a = signed_artifact(key);
        a.version = c.version;
        serve(a);
        auto found = call("check");
        ASSERT_TRUE(found) << c.version << ": " << found.error();
        // Equal, older and non-comparable versions all give a successful null answer, so the
        // caller sees "nothing new" and not an error.
        if (c.offered.empty()) {
            EXPECT_TRUE(found->is_null()) << c.version;
        } else {
            EXPECT_EQ(boost::json::serialize(*found), R"({"version":")" + c.offered + R"(","notes":"Yeni sürüm"})");
        }
    }
    // A refused manifest is an error, not an empty offer.
    feed->set_routes({{std::string(FEED_PATH), FeedReply{.body = R"({"version":"0.1.20"})"}}});
    // The text is the one for feed_unreadable, followed by the manifest parser's own detail after
    // the colon.
    EXPECT_EQ(call("check").error(), "Güncelleme bilgisi okunamadı: url yok");
}

TEST_F(UpdaterTest, ASignedNewerVersionIsInstalledBesideTheRunningOne) {
    updater = make_updater(testing::public_key_setting(key));
    for (const bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        // The first pass moved `current` to 0.1.20, so the tree is rebuilt for the second
        // signature form. The updater can stay: it compares with the installed_version from its
        // settings, still 0.1.19.
        fs::remove_all(root);
        fs::create_directories(root);
        make_tree({"0.1.17", "0.1.18", "0.1.19"}, "0.1.19");
        progress.clear();
        const Artifact a = signed_artifact(key, "version:0.1.20", prehashed);
        serve(a);
        ASSERT_TRUE(call("check"));
        auto done = call("download_and_install", version_args("0.1.20"));
        ASSERT_TRUE(done) << done.error();
        EXPECT_TRUE(done->is_null());
        EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.1.20"));
        EXPECT_EQ(*common::read_file(root / "versions/0.1.20/tezgaro-pos"), a.bytes);
        struct stat st {};
        ASSERT_EQ(::stat((root / "versions/0.1.20/tezgaro-pos").c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission and set-id bits, so the
        // program must be executable with exactly 0755.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // The previous version stays for a way back, older ones and the staging go.
        EXPECT_EQ(tree_listing(root),
                  (std::vector<std::string>{"current -> versions/0.1.20", "versions", "versions/0.1.19",
                                            "versions/0.1.19/tezgaro-pos 14", "versions/0.1.20",
                                            "versions/0.1.20/tezgaro-pos " + std::to_string(a.bytes.size())}));
        std::lock_guard lock(m);
        // At least three events: started, one or more chunks, finished. The finished event is sent
        // before the answer, so the list is complete once call() returns.
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(boost::json::serialize(progress.front()),
                  R"({"kind":"started","contentLength":)" + std::to_string(a.bytes.size()) + "}");
        EXPECT_EQ(boost::json::serialize(progress.back()), R"({"kind":"finished"})");
        uint64_t sum = 0;
        // Skips the first and last event. The chunk lengths between them must add up to 307207,
        // however the network split the body.
        for (size_t i = 1; i + 1 < progress.size(); ++i) {
            EXPECT_EQ(progress[i].as_object().at("kind"), "progress");
            sum += progress[i].as_object().at("chunkLength").to_number<uint64_t>();
        }
        EXPECT_EQ(sum, a.bytes.size());
    }
}

// Each case breaks one link of the signature chain and expects its own refusal. The texts also pin
// the order of the checks: the key id comes before the trusted comment, and the comment before the
// file's signature.
TEST_F(UpdaterTest, ATamperedArtifactNeverReachesVersions) {
    updater = make_updater(testing::public_key_setting(key));
    const auto other = testing::generate_key();
    auto other_claiming_our_id = testing::generate_key();
    // With our id on a foreign key the id check passes, and the refusal must come from the
    // cryptography. Both signatures are wrong here, and the comment's is the one reported.
    other_claiming_our_id.key_id = key.key_id;
    auto ours_under_foreign_id = key;
    ours_under_foreign_id.key_id = other.key_id;

    struct Case {
        std::string name;
        Artifact artifact;
        std::string refusal;
    };
    std::vector<Case> cases;
    {
        Artifact a = signed_artifact(key);
        // One changed bit leaves size, key id and trusted comment intact, so only the signature
        // over the file can catch it.
        a.bytes[1000] ^= 0x01;
        cases.push_back({"one flipped byte", a, "Güncelleme dosyasının imzası geçersiz"});
    }
    cases.push_back({"another key", signed_artifact(other), "Güncelleme bu uygulamanın anahtarıyla imzalanmamış"});
    cases.push_back({"another key under our id", signed_artifact(other_claiming_our_id),
                     "Güncelleme imzasının güvenilir açıklaması geçersiz"});
    cases.push_back({"a foreign key id", signed_artifact(ours_under_foreign_id),
                     "Güncelleme bu uygulamanın anahtarıyla imzalanmamış"});
    // Signed properly with our key but for 0.1.21, while the manifest offers 0.1.20: a genuine
    // signature must not pass for another version.
    cases.push_back({"a trusted comment of 0.1.21", signed_artifact(key, "version:0.1.21"),
                     "İmzalı sürüm sunulan sürüm değil: version:0.1.21"});
    {
        Artifact a = signed_artifact(key);
        // The comment changed after signing: the global signature no longer covers it.
        const auto at = a.signature.find("version:0.1.20");
        // "version:0.1.20" is 14 characters long; the replacement only adds a trailing space, and
        // even that must be refused.
        a.signature.replace(at, 14, "version:0.1.20 ");
        cases.push_back({"a broken global signature", a, "Güncelleme imzasının güvenilir açıklaması geçersiz"});
    }
    {
        Artifact a = signed_artifact(key);
        a.signature = "untrusted comment: x\nnot base64\n";
        cases.push_back(
            {"an unreadable signature", a, "Güncelleme imzası okunamadı: imza dört satırlık biçimde değil"});
    }
    const auto before = tree_listing(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.artifact);
        // The check succeeds even with an unreadable signature, since the signature is first used
        // after the download.
        ASSERT_TRUE(call("check"));
        auto refused = call("download_and_install", version_args("0.1.20"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.refusal);
        // The listing was taken before any download, so equality also proves that the staging
        // folder is gone.
        EXPECT_EQ(tree_listing(root), before);
        // Nothing verified stays behind for a later install either.
        EXPECT_EQ(call("install", version_args("0.1.20")).error(), "Bu sürüm indirilip doğrulanmadı: 0.1.20");
    }
}

// `install` after `download`: the staged file is checked again, so what changed on disk in between never runs.
TEST_F(UpdaterTest, AByteFlippedBetweenDownloadAndInstallIsRefused) {
    updater = make_updater(testing::public_key_setting(key));
    serve(signed_artifact(key));
    ASSERT_TRUE(call("check"));
    // Taken before the download, so the later comparison expects the staged file to be removed by
    // the refused install.
    const auto before = tree_listing(root);
    ASSERT_TRUE(call("download", version_args("0.1.20")));
    // Spells out the staging layout of the install tree; a change of that name has to be followed
    // here.
    const fs::path staged = root / "staging/0.1.20.download";
    auto bytes = common::read_file(staged);
    ASSERT_TRUE(bytes);
    (*bytes)[1000] ^= 0x01;
    // The size stays the same, so only a fresh signature check inside `install` can notice the
    // change.
    ASSERT_TRUE(common::write_file_atomic(staged, *bytes, {}));

    auto refused = call("install", version_args("0.1.20"));
    ASSERT_FALSE(refused) << "a changed file was installed";
    EXPECT_EQ(refused.error(), "Güncelleme dosyasının imzası geçersiz");
    EXPECT_EQ(tree_listing(root), before);
    // The refused install also forgot the verified version, so a second try stops before it
    // touches a file.
    EXPECT_EQ(call("install", version_args("0.1.20")).error(), "Bu sürüm indirilip doğrulanmadı: 0.1.20");
}

// The real body is 307207 bytes. Announcing 307206 makes the client's reply limit stop it, and
// announcing 307208 leaves the finished file one byte short.
TEST_F(UpdaterTest, TheDownloadIsHeldToItsSizeAndNotRedirected) {
    updater = make_updater(testing::public_key_setting(key));
    const Artifact a = signed_artifact(key);
    const auto before = tree_listing(root);
    struct Case {
        std::string name;
        std::optional<uint64_t> size;
        FeedReply reply;
        std::string refusal;
    } cases[] = {
        {"a body over its size", a.bytes.size() - 1, {}, "Güncelleme dosyası bildirilen boyuttan büyük: 307206 bayt"},
        {"a body under its size",
         a.bytes.size() + 1,
         {},
         "Güncelleme dosyası bildirilen boyuttan küçük: 307207 / 307208 bayt"},
        {"a redirect", std::nullopt,
         FeedReply{.status = 302, .headers = {{"Location", feed->url("/elsewhere")}}, .body = "moved"},
         "Güncelleme dosyası indirilemedi: HTTP 302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(a, c.size, c.reply);
        ASSERT_TRUE(call("check"));
        // Counted after the check, so the manifest request is left out and exactly one more is
        // expected.
        const size_t requests = feed->requests().size();
        auto refused = call("download", version_args("0.1.20"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.refusal);
        EXPECT_EQ(tree_listing(root), before);
        // One request for the artifact; a redirect's target is never asked for.
        EXPECT_EQ(feed->requests().size(), requests + 1);
        EXPECT_EQ(feed->requests().back(), "GET /artifact");
    }
}

// Walks through the refusals in the order of the updater's state: no offer yet, another version
// than the offer, an offer without a download, then a missing argument.
TEST_F(UpdaterTest, OnlyTheOfferIsFetchedAndOneRunAtATime) {
    updater = make_updater(testing::public_key_setting(key));
    serve(signed_artifact(key));
    EXPECT_EQ(call("download", version_args("0.1.20")).error(), "Bu sürüm son denetimde sunulmadı: 0.1.20");
    ASSERT_TRUE(call("check"));
    EXPECT_EQ(call("download_and_install", version_args("0.1.21")).error(), "Bu sürüm son denetimde sunulmadı: 0.1.21");
    EXPECT_EQ(call("install", version_args("0.1.20")).error(), "Bu sürüm indirilip doğrulanmadı: 0.1.20");
    EXPECT_EQ(call("download", boost::json::object{}).error(), "Eksik ya da metin olmayan argüman: version");

    // The second call comes while the first runs: it is refused at once, the first goes on.
    std::promise<std::expected<boost::json::value, std::string>> first;
    // call() sets the busy flag on this thread before it returns, so the next call cannot slip in
    // ahead of the download.
    updater->call("download", version_args("0.1.20"), [&first](auto r) { first.set_value(std::move(r)); });
    EXPECT_EQ(call("check").error(), "Bir güncelleme işlemi zaten sürüyor");
    ASSERT_TRUE(first.get_future().get());
    // The refused check changed neither the offer nor the verified version, so the install can
    // still use the download.
    ASSERT_TRUE(call("install", version_args("0.1.20")));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.1.20"));
}

// create() looks at the key before the tree, so the first two cases fail on the key although
// `root` is a good tree. The settings are copied into each call and can be altered step by step.
TEST_F(UpdaterTest, NoKeyOrNoInstallTreeMeansNoUpdater) {
    UpdaterSettings s{.endpoint = feed->url("/x"), .pubkey = "", .installed_version = "0.1.19", .install_root = root};
    EXPECT_FALSE(Updater::create(s, io.get_executor(), {}));
    s.pubkey = "bm90IGEga2V5";
    EXPECT_FALSE(Updater::create(s, io.get_executor(), {}));
    s.pubkey = testing::public_key_setting(key);
    EXPECT_TRUE(Updater::create(s, io.get_executor(), {}));
    // An existing folder is not enough: `versions` itself lacks the layout of an install tree.
    s.install_root = root / "versions";
    EXPECT_FALSE(Updater::create(s, io.get_executor(), {}));
}

// Uses no fixture, since only a path and a link are examined; it builds its own small tree and
// removes it at the end.
TEST(InstallTree, TheRootIsFoundOnlyThroughTheCurrentLink) {
    const auto root = fresh_folder("launch");
    fs::create_directories(root / "versions/0.1.19");
    ASSERT_TRUE(common::write_file_atomic(root / "versions/0.1.19/tezgaro-pos", "x", {.mode = 0755}));
    fs::create_directory_symlink("versions/0.1.19", root / "current");
    EXPECT_EQ(install_root_of_launch((root / "current/tezgaro-pos").native()), root);
    // On disk, ".." after the link would lead into `versions`, which has no `current`; the
    // expected root comes from treating the path as text.
    EXPECT_EQ(install_root_of_launch((root / "current/../current/tezgaro-pos").native()), root);
    // The same program started by its real path gives no root, because the path does not pass
    // through `current`.
    EXPECT_EQ(install_root_of_launch((root / "versions/0.1.19/tezgaro-pos").native()), std::nullopt);
    EXPECT_EQ(install_root_of_launch("tezgaro-pos"), std::nullopt);
    fs::remove(root / "current");
    // A `current` that points outside `versions` does not count as an install tree.
    fs::create_directory_symlink("/tmp", root / "current");
    EXPECT_EQ(install_root_of_launch((root / "current/tezgaro-pos").native()), std::nullopt);
    fs::remove_all(root);
}

TEST(PublicKey, TheSettingIsTheBase64OfTheKeyFile) {
    const auto key = testing::generate_key();
    const auto setting = testing::public_key_setting(key);
    // Pins the length of the encoded setting, so a change in the key file's layout shows up here.
    EXPECT_EQ(setting.size(), 152u);
    auto parsed = parse_public_key_setting(setting);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->key_id, key.key_id);
    EXPECT_EQ(parsed->key, key.public_key);
    // Valid Base64 on both levels, but "AAAA" decodes to only three bytes, too few for a key.
    EXPECT_FALSE(parse_public_key_setting(common::base64_encode("untrusted comment: x\nAAAA\n")));
}

}  // namespace
}  // namespace tezgaro::lib::updater
