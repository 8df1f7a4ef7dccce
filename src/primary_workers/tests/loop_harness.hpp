// Runs one worker loop on a channel and a stop flag of the test's own, in virtual time.
#pragma once

#include "primary_workers/worker_loops.hpp"
#include "probe_workers.hpp"

#include <common/async/broadcast.hpp>
#include <common/async/watch.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

namespace tezgaro::primary_workers::probe {

struct LoopHarness {
    Clock clock = Clock::manual();
    boost::asio::io_context io;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>(clock);
    NoticeSender notices{CHANGE_NOTICE_CAPACITY};
    std::optional<common::async::WatchSender<bool>> stop{std::in_place, false};
    bool ended = false;

    void start(std::unique_ptr<LoopRules> rules) {
        boost::asio::co_spawn(io, run_owned_loop(std::move(rules), notices.subscribe(), stop->subscribe(), clock),
                              [this](std::exception_ptr) { ended = true; });
    }
    // Runs what is due up to `t` after the start (time stops there).
    void run_until(Clock::duration t) {
        io.restart();
        common::async::run_in_virtual_time(io, clock, journal->t0 + t);
        if (clock.now() < journal->t0 + t) clock.advance_to(journal->t0 + t);
    }
    void send(ChangeNotice n) { (void)notices.send(std::move(n)); }
    void send_many(const ChangeNotice& n, int count) {
        for (int i = 0; i < count; ++i) send(n);
    }
};

inline ChangeNotice notice(std::string id, std::optional<std::string> db_name, bool conflicts = false) {
    return ChangeNotice{std::move(id), std::move(db_name), conflicts};
}

}  // namespace tezgaro::primary_workers::probe
