// What the start-up hands the front end: event payloads in their member order, deep links of our scheme only,
// the setup hook's steps, and the app scheme's files.
#include "common/json.hpp"
#include "lib/app_events.hpp"
#include "lib/deep_links.hpp"
#include "lib/handoff.hpp"
#include "lib/headless_app.hpp"
#include "lib/quarantine.hpp"
#include "lib/scheme_assets.hpp"
#include "lib/setup.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace {

using namespace tezgaro;

// Writes members in the order they were stored instead of sorting them, so comparing the text also
// checks the member order.
std::string text_of(const boost::json::value& value) {
    return common::json::to_string(value, common::json::MemberOrder::as_stored);
}

struct Recorded {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> events;  // guarded by m
};

// recorded comes before handle so that it exists before the first event can arrive and is
// destroyed only after the handle that writes to it. data comes first because the handle needs its
// path.
struct App {
    tezgaro::testing::TempFolder data;
    Recorded recorded;
    lib::HeadlessApp handle{lib::HeadlessOptions{
        .data_folder = data.path(), .on_event = [this](std::string_view event, const boost::json::value& payload) {
            std::lock_guard lock(recorded.m);
            recorded.events.emplace_back(event, text_of(payload));
        }}};
};

// The whole event list is compared, so order and number count too. Without a problem the member is
// left out altogether, not written as null, while an event that has no data carries a null
// payload.
TEST(AppEvents, CloudStateCarriesTheProblemOnlyWhenThereIsOneAndStateComesFirst) {
    App app;
    lib::emit_primary_cloud_state(app.handle, "active", std::nullopt);
    lib::emit_primary_cloud_state(app.handle, "revoked", "token_revoked");
    lib::emit_lan_registration_requested(app.handle);
    std::lock_guard lock(app.recorded.m);
    EXPECT_EQ(app.recorded.events,
              (std::vector<std::pair<std::string, std::string>>{
                  {"primary-cloud-state", R"({"state":"active"})"},
                  {"primary-cloud-state", R"({"state":"revoked","unauthorizedProblem":"token_revoked"})"},
                  {"lan-registration-requested", "null"},
              }));
}

// The first argument is the program itself, so a link needs exactly two entries; a third one
// disqualifies even a good link. The scheme is compared without regard to case.
TEST(DeepLinks, OnlyASingleArgumentOfOurSchemeIsALink) {
    const struct {
        std::vector<std::string> argv;
        bool link;
    } cases[] = {
        {{"tezgaro-pos", "com.tezgaro.pos:/handoff?c=1"}, true},
        {{"tezgaro-pos", "COM.TEZGARO.POS:/handoff"}, true},
        {{"tezgaro-pos"}, false},
        {{"tezgaro-pos", "com.tezgaro.pos:/handoff", "x"}, false},
        {{"tezgaro-pos", "https://hesap.tezgaro.example/handoff"}, false},
        {{"tezgaro-pos", "--automation"}, false},
        {{"tezgaro-pos", "not a url"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib::deep_link_of(c.argv, "com.tezgaro.pos").has_value(), c.link) << c.argv.back();
    }
}

TEST(DeepLinks, ASecondCopysLinkReachesTheHandoffAndIsKeptForTheFrontEnd) {
    App app;
    const std::vector<std::string> launch = {"tezgaro-pos"};
    // The launch arguments hold no link, so whatever is recorded later must come from a second
    // copy.
    lib::DeepLinks links("com.tezgaro.pos", launch);
    lib::setup_application(app.handle, links, lib::built_in_setup_services(), 0);
    // Not a link, so it must leave no trace: the list below holds one event only.
    links.on_second_instance(std::vector<std::string>{"tezgaro-pos", "--other"});
    links.on_second_instance(std::vector<std::string>{"tezgaro-pos", "com.tezgaro.pos:/handoff?c=1"});
    // The link is both stored and sent as an event, so a front end that was not yet listening can
    // still fetch it.
    EXPECT_EQ(app.handle.states().app.pending_handoff.get(), "com.tezgaro.pos:/handoff?c=1");
    std::lock_guard lock(app.recorded.m);
    EXPECT_EQ(app.recorded.events,
              (std::vector<std::pair<std::string, std::string>>{
                  {"account-handoff-return", R"("com.tezgaro.pos:/handoff?c=1")"}}));
}

TEST(SetupHook, RecordsTheAllowlistPathPurgesAndDeliversTheLaunchLink) {
    App app;
    const auto quarantine = app.data.path() / lib::QUARANTINE_FOLDER;
    std::filesystem::create_directories(quarantine);
    // A stamp of 0 makes the file's age equal to whatever time is handed to the setup.
    std::ofstream(quarantine / "alldata-0.tlvd") << "old";
    const std::vector<std::string> launch = {"tezgaro-pos", "com.tezgaro.pos:/handoff?c=2"};
    lib::DeepLinks links("com.tezgaro.pos", launch);
    std::vector<std::string> order;
    // Replacement services that note when they are called and touch neither a real allowlist file
    // nor the gateway.
    lib::SetupServices services{
        .load_printer_allowlist =
            [&](commands::PrinterAllowlist& list, const std::filesystem::path& file) {
                order.push_back("allowlist");
                list.path = file.native();
            },
        .start_band_gateway_unless_disabled =
            [&](commands::AppHandle&) {
                // The label depends on whether the old store is still there, so the order list
                // also proves that the purge ran before the gateway was started.
                order.push_back(std::filesystem::exists(quarantine / "alldata-0.tlvd") ? "band before purge" : "band");
            }};
    // The time is 100 times the keeping period, which puts the file stamped 0 far past the limit.
    lib::setup_application(app.handle, links, services, 100 * lib::QUARANTINE_KEEP_MS);
    EXPECT_EQ(order, (std::vector<std::string>{"allowlist", "band"}));
    // The replacement loader sets only the path, so the hosts stay empty; the path shows which
    // file the setup passed in.
    const auto& allowlist = *app.handle.states().printer_allowlist.allowlist;
    EXPECT_EQ(allowlist.path, (app.data.path() / "printer-allowlist.json").native());
    EXPECT_TRUE(allowlist.hosts.empty());
    // The link from the launch arguments is delivered during the setup itself, with no second copy
    // involved.
    EXPECT_EQ(app.handle.states().app.pending_handoff.get(), "com.tezgaro.pos:/handoff?c=2");
    EXPECT_TRUE(app.handle.states().band.connection->get() == std::nullopt);
}

TEST(AppScheme, ServesTheDecodedPageAndNothingElse) {
    const auto context = lib::make_app_context();
    // The query is not part of the file lookup, so "?x=1" still finds the page.
    const auto page = lib::serve_scheme_request(context, "tezgaro://localhost/index.html?x=1");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.mime, "text/html");
    EXPECT_NE(page.body.find("<title>Tezgaro POS</title>"), std::string::npos);
    // The bare root answers with the index page.
    EXPECT_EQ(lib::serve_scheme_request(context, "tezgaro://localhost/").body, page.body);
    // In turn: an unknown file, another host, another scheme, and a path that climbs above the
    // root. Each gets the same 404.
    for (const char* uri : {"tezgaro://localhost/missing.js", "tezgaro://other/index.html",
                            "http://localhost/index.html", "tezgaro://localhost/../index.html"}) {
        EXPECT_EQ(lib::serve_scheme_request(context, uri).status, 404) << uri;
    }
}

TEST(AppScheme, ACorruptStoredFileIsAnErrorNotAPartialPage) {
    // This context is the test's own, so damaging it does not reach the other tests.
    auto context = lib::make_app_context();
    auto& stored = context.assets.at("/index.html").stored;
    // Half of the stored bytes can no longer be decoded in full. The answer has to be 500, not a
    // 200 with the part that did decode.
    stored.resize(stored.size() / 2);
    EXPECT_EQ(lib::serve_scheme_request(context, "tezgaro://localhost/index.html").status, 500);
}

}  // namespace
