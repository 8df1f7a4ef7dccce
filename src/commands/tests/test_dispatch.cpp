// The dispatcher: arguments read in table order, where each kind runs, and one reply per call in every outcome.
#include "bridge_support.hpp"
#include "commands/dispatch.hpp"
#include "commands/table/command_table.hpp"
#include "common/json.hpp"
#include "lib/headless_app.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace tezgaro;
using commands::CommandCall;
using commands::CommandResult;
namespace bt = tezgaro::bridge_testing;
using bt::call;

// A body that answers its arguments as a list: absent optionals as null.
CommandResult echo_arguments(CommandCall& c) {
    boost::json::array out;
    // The index serves both the row's argument list and the values read, which stand in the same
    // order.
    for (size_t i = 0; i < c.row.arguments.size(); ++i) {
        const auto& spec = c.row.arguments[i];
        if (spec.type == "u64") {
            // The type asked for must follow the row: an optional argument is held as
            // std::optional, a required one as the plain value.
            if (spec.optional) {
                const auto& v = c.args.get<std::optional<uint64_t>>(i);
                // An absent value still takes its place in the list, so positions keep matching
                // the table, as in [2,"x",null].
                out.push_back(v ? boost::json::value(*v) : nullptr);
            } else {
                out.push_back(c.args.get<uint64_t>(i));
            }
        } else if (spec.type == "text") {
            if (spec.optional) {
                const auto& v = c.args.get<std::optional<std::string>>(i);
                out.push_back(v ? boost::json::value(*v) : nullptr);
            } else {
                out.push_back(boost::json::string(c.args.get<std::string>(i)));
            }
        } else if (spec.type == "port") {
            // Arguments of other types add nothing to the list, so this body suits only rows made
            // of u64, text and port.
            out.push_back(c.args.get<uint16_t>(i));
        }
    }
    return boost::json::value(std::move(out));
}

// The echoed list shows what the body received, and a refusal shows that it was not reached.
// Reading follows the table and not the payload's member order, so a call with several faults has
// one predictable answer.
TEST(Arguments, ReadInTableOrderAndTheFirstRefusalStopsTheCall) {
    commands::CommandBodies bodies{commands::command_table()};
    bodies.attach("update_lan_hub", echo_arguments);
    bodies.attach("printer_status", echo_arguments);
    bodies.attach("discover_primary_candidates", echo_arguments);
    lib::HeadlessApp app({});
    // The refusal is rejected as a JSON string, not as an object with code and detail. That
    // explains the opening quote here and the escaped quotes around a refused text such as "1" in
    // the cases.
    const std::string refusal = "reject \"invalid args `generation` for command `update_lan_hub`: ";
    const struct {
        std::string_view name, payload;
        std::string reply;
    } cases[] = {
        {"update_lan_hub", R"({"deviceId":"x"})", refusal + "command update_lan_hub missing required key generation\""},
        {"update_lan_hub", R"({"generation":-1,"deviceId":"x"})",
         refusal + "invalid value: integer `-1`, expected u64\""},
        {"update_lan_hub", R"({"generation":1.0,"deviceId":"x"})",
         refusal + "invalid type: floating point `1.0`, expected u64\""},
        {"update_lan_hub", R"({"generation":null,"deviceId":"x"})", refusal + "invalid type: null, expected u64\""},
        // Both are wrong: the first in table order is the one reported.
        {"update_lan_hub", R"({"deviceId":5,"generation":"1"})",
         refusal + "invalid type: string \\\"1\\\", expected u64\""},
        {"update_lan_hub", R"({"generation":2,"deviceId":false})",
         "reject \"invalid args `deviceId` for command `update_lan_hub`: invalid type: boolean `false`, expected a "
         "string\""},
        {"update_lan_hub", R"({"generation":2,"deviceId":"x"})", R"(resolve [2,"x",null])"},
        {"update_lan_hub", R"({"generation":2,"deviceId":"x","platformDeviceId":null,"other":[1]})",
         R"(resolve [2,"x",null])"},
        {"update_lan_hub", R"({"generation":2,"deviceId":"x","platformDeviceId":"p"})", R"(resolve [2,"x","p"])"},
        // A payload that is not an object reads as an empty one.
        {"update_lan_hub", R"([2,"x"])", refusal + "command update_lan_hub missing required key generation\""},
        {"printer_status", R"({"ip":"127.0.0.1","port":65536})",
         "reject \"invalid args `port` for command `printer_status`: invalid value: integer `65536`, expected u16\""},
        {"printer_status", R"({"ip":"127.0.0.1","port":9100})", R"(resolve ["127.0.0.1",9100])"},
        {"discover_primary_candidates", "{}", "resolve [null,null]"},
        {"discover_primary_candidates", R"({"timeoutSecs":null,"timeoutMs":null})", "resolve [null,null]"},
        {"discover_primary_candidates", R"({"timeoutMs":250})", "resolve [null,250]"},
    };
    // The cases mix a sync command with blocking ones, and the helper waits for the reply either
    // way. They share one application, so a refused call must leave the next one unaffected.
    for (const auto& c : cases) EXPECT_EQ(call(bodies, app, c.name, c.payload), c.reply) << c.name << " " << c.payload;
}

// A bytes payload is not refused on arrival but when the first argument is looked up in it. A
// command without arguments never looks, so get_platform answers as usual.
TEST(Arguments, ABytesPayloadIsRefusedForTheFirstArgumentOnly) {
    commands::CommandBodies bodies{commands::command_table()};
    bodies.attach("get_platform", [](CommandCall&) { return bt::text_result("windows"); });
    lib::HeadlessApp app({});
    EXPECT_EQ(bt::call_payload(bodies, app, "start_primary_service", commands::RawPayload{"abc"}),
              "reject \"invalid args `options` for command `start_primary_service`: command start_primary_service "
              "expected a value for key options but the IPC call used a bytes payload\"");
    EXPECT_EQ(bt::call_payload(bodies, app, "get_platform", commands::RawPayload{}), R"(resolve "windows")");
}

// The row's form decides how a failure reaches the front end. Returned errors, exceptions in
// blocking and coroutine bodies, a command with no body and an unknown name are each tried. A
// standard row rejects with code and detail, and an exception becomes command_worker with the
// command's name in the detail.
TEST(Replies, EachOutcomeHasTheFormOfItsRow) {
    commands::CommandBodies bodies{commands::command_table()};
    // Makes a body that fails with the given code, held by value because the body outlives this
    // call. The detail is never empty, so a form that leaves it out is seen to do so:
    // allow_lan_firewall answers with the code alone.
    const auto fail = [](std::string code) {
        return [code](CommandCall&) -> CommandResult {
            return std::unexpected(commands::CommandError{code, "ayrıntı"});
        };
    };
    // The return type must be spelled out: a lambda that only throws would be deduced as returning
    // void.
    const auto throws = [](CommandCall&) -> CommandResult { throw std::runtime_error("disk dolu"); };
    bodies.attach("caller_id_status", fail("printer_failed"));
    bodies.attach("allow_lan_firewall", fail("task_failed"));
    bodies.attach("stop_services", throws);
    // This row and network_status turn the failure into a resolved value, "ok" and "unknown", so
    // their callers see no rejection.
    bodies.attach("lan_firewall_status", throws);
    bodies.attach("network_status", throws);
    bodies.attach("get_local_ip", throws);
    bodies.attach("reset_app_data", throws);
    bodies.attach_async("mobile_update_install", [](CommandCall) -> boost::asio::awaitable<CommandResult> {
        co_return std::unexpected(commands::CommandError{"install_unsupported", ""});
    });
    bodies.attach_async("inpos_login", [](CommandCall) -> boost::asio::awaitable<CommandResult> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // therefore comes out when the body is awaited, not when it is called.
        throw std::runtime_error("bağlantı koptu");
        co_return boost::json::value(nullptr);
    });
    lib::HeadlessApp app({});
    const struct {
        std::string_view name, reply;
    } cases[] = {
        {"caller_id_status", R"(reject {"code":"printer_failed","detail":"ayrıntı"})"},
        {"allow_lan_firewall", R"(reject {"code":"task_failed"})"},
        {"stop_services", R"(reject {"code":"command_worker","detail":"stop_services worker hatası: disk dolu"})"},
        {"lan_firewall_status", R"(resolve "ok")"},
        {"network_status", R"(resolve "unknown")"},
        {"mobile_update_install", R"(reject {"code":"install_unsupported"})"},
        {"inpos_login", R"(reject {"code":"command_worker","detail":"inpos_login worker hatası: bağlantı koptu"})"},
        {"get_local_ip", R"(reject {"code":"command_worker","detail":"get_local_ip worker hatası: disk dolu"})"},
        {"trigger_primary_cloud_check",
         R"(reject {"code":"not_built","detail":"trigger_primary_cloud_check komutu bu derlemede henüz yok."})"},
        {"Stop_services", "unknown Command Stop_services not found"},
    };
    for (const auto& c : cases) {
        // inpos_login needs its three texts; with an empty object it would be refused at url and
        // the throwing body would not run.
        const std::string_view payload = c.name == "inpos_login" ? R"({"url":"u","email":"e","password":"p"})" : "{}";
        EXPECT_EQ(call(bodies, app, c.name, payload), c.reply) << c.name;
    }
}

// Covers two ways a task can end without finishing: suspended when the application goes away, and
// dispatched after the runtime stopped. Both must still give the front end one rejection, or its
// call would wait forever.
TEST(Replies, ACancelledBodyStillAnswersOnce) {
    commands::CommandBodies bodies{commands::command_table()};
    std::latch started(1);
    // The call is taken by value so that it lives in the coroutine's frame across the suspension.
    // The captured latch is reached through the lambda object, which bodies keeps and which
    // outlives the application.
    bodies.attach_async("mobile_update_check", [&started](CommandCall c) -> boost::asio::awaitable<CommandResult> {
        // A day is far beyond the test's run, so the wait ends through cancellation and not
        // through the timer.
        boost::asio::steady_timer forever(c.app.executor(), std::chrono::hours(24));
        // Must come before the wait: the test blocks on this latch, and the coroutine doesn't get
        // past the next line by itself.
        started.count_down();
        co_await forever.async_wait(boost::asio::use_awaitable);
        co_return boost::json::value(nullptr);
    });
    // Both slots stand outside the block because their responders hold a plain pointer to them and
    // may be called while the application is being destroyed.
    bt::ReplySlot running;
    bt::ReplySlot queued;
    {
        lib::HeadlessApp app({});
        commands::Invocation first{"mobile_update_check", bt::payload("{}"), running.responder()};
        ASSERT_TRUE(commands::dispatch_command(bodies, app, first));
        // Makes sure the first body is really running before the runtime stops; otherwise both
        // calls could end up testing the queued case.
        started.wait();
        // Dispatched after the runtime stopped taking work: its task never runs.
        app.stop_runtime();
        bodies.attach("discover_satellite_peers", [](CommandCall&) { return bt::text_result("never"); });
        commands::Invocation second{"discover_satellite_peers", bt::payload("{}"), queued.responder()};
        // Dispatch still returns true, since that only says the name is known; the failure is told
        // through the responder.
        ASSERT_TRUE(commands::dispatch_command(bodies, app, second));
    }
    // Read after the application is gone, so the answer must have been given by the time its
    // destructor returned.
    EXPECT_EQ(running.count(), 1);
    EXPECT_EQ(running.wait(),
              R"(reject {"code":"command_worker","detail":"mobile_update_check worker hatası: görev iptal edildi"})");
    EXPECT_EQ(queued.count(), 1);
    EXPECT_EQ(
        queued.wait(),
        R"(reject {"code":"command_worker","detail":"discover_satellite_peers worker hatası: görev iptal edildi"})");
}

// The three commands stand for three kinds in the table: get_platform is inline,
// dev_console_enabled is sync and get_local_ip is async, blocking.
TEST(Kinds, InlineAndSyncAnswerOnTheCallingThreadBeforeDispatchReturns) {
    commands::CommandBodies bodies{commands::command_table()};
    // Atomic because get_local_ip writes it on another thread.
    std::atomic<std::thread::id> ran_on;
    const auto record = [&ran_on](CommandCall&) -> CommandResult {
        ran_on = std::this_thread::get_id();
        return boost::json::value(nullptr);
    };
    bodies.attach("get_platform", record);
    bodies.attach("dev_console_enabled", record);
    bodies.attach("get_local_ip", record);
    lib::HeadlessApp app({});
    for (const std::string_view name : {"get_platform", "dev_console_enabled"}) {
        bt::ReplySlot reply;
        commands::Invocation invocation{std::string(name), bt::payload("{}"), reply.responder()};
        ASSERT_TRUE(commands::dispatch_command(bodies, app, invocation));
        // The count is read without waiting; wait() would hide a reply that came late from another
        // thread.
        EXPECT_EQ(reply.count(), 1) << name;
        EXPECT_EQ(ran_on.load(), std::this_thread::get_id()) << name;
    }
    // Waiting for the reply also orders the accesses: the body stores its thread before it
    // answers. Until then ran_on holds this thread's id from the loop, so the check below fails if
    // the body did not run.
    EXPECT_EQ(call(bodies, app, "get_local_ip"), "resolve null");
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

// Six discoveries are held open while a start is requested, and the start must be answered before
// they are let go.
TEST(Kinds, BlockingDiscoveriesDoNotStarveAStart) {
    commands::CommandBodies bodies{commands::command_table()};
    std::promise<void> release;
    // Shared so that each waiting body can use it and a single set_value frees all six.
    std::shared_future<void> released = release.get_future().share();
    bodies.attach("discover_satellite_peers", [released](CommandCall&) {
        released.wait();
        return bt::text_result("peers");
    });
    bodies.attach("start_primary_service", [](CommandCall&) { return bt::text_result("started"); });
    lib::HeadlessApp app({});
    // Held by pointer because a slot contains a mutex and can't be moved, and its responder needs
    // a fixed address while the vector grows.
    std::vector<std::shared_ptr<bt::ReplySlot>> discoveries;
    for (int i = 0; i < 6; ++i) {
        discoveries.push_back(std::make_shared<bt::ReplySlot>());
        commands::Invocation invocation{"discover_satellite_peers", bt::payload("{}"), discoveries.back()->responder()};
        ASSERT_TRUE(commands::dispatch_command(bodies, app, invocation));
    }
    // This call waits for its reply. If the start were queued behind the discoveries, the release
    // below would never be reached and the test would hang instead of reporting a mismatch.
    EXPECT_EQ(call(bodies, app, "start_primary_service", R"({"options":{"exposeLan":false}})"), R"(resolve "started")");
    release.set_value();
    for (auto& d : discoveries) EXPECT_EQ(d->wait(), R"(resolve "peers")");
}

// Four threads dispatch at once through the same bodies and application, so the dispatcher must
// bear concurrent use. Each call has its own slot, which shows lost, swapped and repeated replies.
TEST(Dispatch, ThousandConcurrentCallsOfMixedKindsAreEachAnsweredOnce) {
    commands::CommandBodies bodies{commands::command_table()};
    // Answers with the name from the row, so a reply delivered to the wrong call shows up as a
    // wrong text.
    const auto answer = [](CommandCall& c) { return bt::text_result(std::string(c.row.name)); };
    bodies.attach("get_platform", answer);
    bodies.attach("dev_console_enabled", answer);
    bodies.attach("get_local_ip", answer);
    bodies.attach_async("inpos_login", [](CommandCall c) -> boost::asio::awaitable<CommandResult> {
        co_return bt::text_result(std::string(c.row.name));
    });
    const std::array<std::pair<std::string_view, std::string_view>, 5> calls = {{
        {"get_platform", "{}"},
        {"dev_console_enabled", "{}"},
        {"get_local_ip", "{}"},
        {"inpos_login", R"({"url":"u","email":"e","password":"p"})"},
        {"stop_services", "{}"},  // not built
    }};
    constexpr int COUNT = 1000;
    // Created at full size and never grown: slots can't be moved, and responders point at them.
    // They also outlive the application in the block below.
    std::vector<bt::ReplySlot> replies(COUNT);
    {
        lib::HeadlessApp app({.runtime_threads = 4});
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            // The number t is copied because the loop changes it while the threads are starting.
            callers.emplace_back([&, t] {
                // Thread t takes t, t + 4, t + 8 and so on, 250 calls each without overlap. As 4
                // and 5 have no common factor, each thread goes through all five commands: thread
                // 1 starts with 1, 5, 9, 13, 17, which are entries 1, 0, 4, 3, 2.
                for (int i = t; i < COUNT; i += 4) {
                    const auto& [name, json] = calls[static_cast<size_t>(i) % calls.size()];
                    commands::Invocation invocation{std::string(name), bt::payload(json),
                                                    replies[static_cast<size_t>(i)].responder()};
                    // The result can be ignored because all five names are in the table. An
                    // unknown name would leave its slot unanswered and the wait below would not
                    // end.
                    commands::dispatch_command(bodies, app, invocation);
                }
            });
        }
        for (auto& c : callers) c.join();
        for (int i = 0; i < COUNT; ++i) {
            const auto& name = calls[static_cast<size_t>(i) % calls.size()].first;
            const std::string expected = name == "stop_services"
                ? R"(reject {"code":"not_built","detail":"stop_services komutu bu derlemede henüz yok."})"
                : "resolve \"" + std::string(name) + "\"";
            EXPECT_EQ(replies[static_cast<size_t>(i)].wait(), expected) << i;
        }
    }
    // Counted again once the application is gone, because wait() returns at the first reply and
    // would miss a second one.
    for (auto& r : replies) EXPECT_EQ(r.count(), 1);
}

}  // namespace
