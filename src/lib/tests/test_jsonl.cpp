// tezgaro-cmd's JSON-lines mode: every request is answered once under its own id, bad lines are refused without
// stopping the run, and facility calls keep to the window's grants.
#include "common/file.hpp"
#include "lib/assembly.hpp"
#include "lib/headless_app.hpp"
#include "lib/tezgaro_cmd/jsonl_loop.hpp"
#include "testing/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

namespace {

using namespace tezgaro::lib;
using ::testing::UnorderedElementsAre;

// Members are built in declaration order, and that order matters here: app takes its folder from
// data, and host takes app. Moving host above app would hand it an object that is not built yet.
struct Jsonl : ::testing::Test {
    tezgaro::testing::TempFolder data;
    tezgaro::commands::CommandBodies bodies = make_command_bodies();
    HeadlessApp app{HeadlessOptions{.data_folder = data.path()}};
    AppContext context = make_app_context();
    tezgaro_cmd::HeadlessFacilityHost host{app};

    // Feeds the whole input as one stream and collects the printed lines in the order they were
    // printed. The result is taken as soon as run_jsonl returns, so the tests count on every
    // answer having been printed by then.
    std::vector<std::string> run(const std::string& input) {
        std::istringstream in(input);
        std::mutex m;
        std::vector<std::string> lines;
        tezgaro_cmd::run_jsonl(in, {.bodies = bodies, .app = app, .context = context, .host = host},
                               [&](std::string_view line) {
                                   // The lock keeps the vector whole if answers are printed from
                                   // more than one thread. The line is copied because the view
                                   // need not outlive the callback.
                                   std::lock_guard lock(m);
                                   lines.emplace_back(line);
                               });
        return lines;
    }
};

TEST_F(Jsonl, EveryRequestIsAnsweredOnceUnderItsOwnId) {
    const auto lines =
        run("{\"id\":1,\"cmd\":\"get_platform\",\"args\":{}}\n"
            "{\"id\":\"b\",\"cmd\":\"no_such_command\"}\n"
            "\n"
            "{\"id\":3,\"cmd\":\"printer_allowlist_set\",\"args\":{\"hosts\":[\"127.0.0.1\"]}}\n"
            "{\"id\":4,\"cmd\":\"printer_status\",\"args\":{\"ip\":\"127.0.0.1\"}}\n");
    // Answers are matched in any order, but the matcher also fixes their number: four requests
    // give four lines, so the blank input line must produce nothing.
    EXPECT_THAT(
        lines,
        UnorderedElementsAre("{\"id\":1,\"ok\":true,\"value\":\"windows\"}",
                             "{\"id\":\"b\",\"ok\":false,\"error\":\"Command no_such_command not found\"}",
                             "{\"id\":3,\"ok\":true,\"value\":1}", ::testing::StartsWith("{\"id\":4,\"ok\":false,")));
}

TEST_F(Jsonl, MalformedLinesAreRefusedAndTheRunGoesOn) {
    const auto lines =
        run("not json\n"
            "[1,2]\n"
            "{\"cmd\":\"get_platform\"}\n"
            "{\"id\":1.5,\"cmd\":\"get_platform\"}\n"
            "{\"id\":7,\"cmd\":\"get_platform\",\"args\":[1]}\n"
            "{\"id\":8}\n"
            "{\"id\":9,\"cmd\":\"get_platform\"}\n");
    // One answer per input line, in input order; the checks below find each answer by its
    // position.
    ASSERT_EQ(lines.size(), 7u);
    // These four carry no usable id (not JSON, an array, no id at all, a fraction), so the refusal
    // goes out under null.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_THAT(lines[i], ::testing::StartsWith("{\"id\":null,\"ok\":false,\"error\":\""));
    // The id is usable here, so the error is reported under it; only the array given as args is at
    // fault.
    EXPECT_EQ(lines[4], "{\"id\":7,\"ok\":false,\"error\":\"args bir JSON nesnesi olmalı\"}");
    EXPECT_THAT(lines[5], ::testing::StartsWith("{\"id\":8,\"ok\":false,"));
    // Leaving args out is accepted, unlike an args value of the wrong type. This line also shows
    // that six refusals did not end the run.
    EXPECT_EQ(lines[6], "{\"id\":9,\"ok\":true,\"value\":\"windows\"}");
}

TEST_F(Jsonl, FacilityCallsWriteOnlyBelowBackupsAndUngrantedOnesAreRefused) {
    const auto lines =
        run("{\"id\":1,\"facility\":\"fs\",\"operation\":\"write_text_file\","
            "\"args\":{\"path\":\"days/1.json\",\"contents\":\"{}\"}}\n"
            "{\"id\":2,\"facility\":\"fs\",\"operation\":\"write_text_file\",\"args\":{\"path\":\"../"
            "x\",\"contents\":\"x\"}}\n"
            "{\"id\":3,\"facility\":\"window\",\"operation\":\"set_fullscreen\",\"args\":{\"fullscreen\":true}}\n"
            "{\"id\":4,\"facility\":\"window\",\"operation\":\"is_fullscreen\"}\n"
            "{\"id\":5,\"facility\":\"shell\",\"operation\":\"execute\",\"args\":{}}\n"
            "{\"id\":6,\"facility\":\"process\",\"operation\":\"restart\"}\n");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "{\"id\":1,\"ok\":true,\"value\":null}");
    // The relative path is resolved below the data folder's backups, and the missing "days" folder
    // is made on the way.
    EXPECT_EQ(::common::read_file(data.path() / "backups" / "days" / "1.json").value(), "{}");
    EXPECT_THAT(lines[1], ::testing::StartsWith("{\"id\":2,\"ok\":false,"));
    // Seen from backups, "../x" would land directly in the data folder, so that is where a stray
    // file would show.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "x"));
    // Request 4 reads the state that request 3 set, so facility calls must take effect in input
    // order.
    EXPECT_EQ(lines[3], "{\"id\":4,\"ok\":true,\"value\":true}");
    EXPECT_EQ(lines[4], "{\"id\":5,\"ok\":false,\"error\":\"shell.execute izin verilmedi\"}");
    EXPECT_THAT(lines[5], ::testing::StartsWith("{\"id\":6,\"ok\":false,"));
}

}  // namespace
