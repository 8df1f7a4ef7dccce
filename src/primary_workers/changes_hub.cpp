#include "primary_workers/changes_hub.hpp"

#include <common/async/select.hpp>
#include <dorvikdb/changes/stream.hpp>

#include <boost/json/value.hpp>

namespace tezgaro::primary_workers {

namespace {

dorvikdb::changes::ChangesOptions hub_stream_options(dorvikdb::Seq since) {
    dorvikdb::changes::ChangesOptions options;
    options.since = std::move(since);
    options.poll_interval = CHANGE_POLL_INTERVAL;
    options.live = true;
    options.include_docs = true;
    options.conflicts = true;
    return options;
}

boost::asio::awaitable<void> run_hub(StopReceiver stop, dorvikdb::changes::ChangeStream stream, NoticeSender sender) {
    for (;;) {
        auto woke = co_await common::async::select(common::async::Order::random, common::async::changed(stop),
                                                   common::async::recv(stream.receiver));
        if (woke.index() == 0) {
            if (stop_requested(stop, std::get<0>(woke))) break;
            continue;
        }
        auto& row = std::get<1>(woke);
        if (!row) break;
        // Without a subscribed worker the notice is dropped; nobody is waiting for it.
        (void)sender.send(notice_from_row(*row));
    }
    // End the stream and wait until its producer has let go of the database, so that whoever awaits this task
    // knows no copy of the old handle is left running.
    stream.token.cancel();
    while (co_await stream.receiver.recv()) {}
}

}  // namespace

ChangeNotice notice_from_row(const dorvikdb::ChangeRow& row) {
    ChangeNotice notice{.id = row.id};
    if (row.doc) {
        if (const auto* obj = row.doc->if_object()) {
            if (const auto* name = obj->if_contains("db_name"); name && name->is_string()) {
                notice.db_name.emplace(name->get_string());
            }
        }
    }
    notice.has_conflicts = row.conflicts && !row.conflicts->empty();
    return notice;
}

ChangesHub ChangesHub::start(boost::asio::any_io_executor executor, const dorvikdb::Database& database,
                             dorvikdb::Seq since, StopReceiver stop, common::async::Clock clock) {
    NoticeSender sender(CHANGE_NOTICE_CAPACITY);
    auto stream = database.changes_stream(executor, hub_stream_options(std::move(since)), std::move(clock));
    auto token = stream.token;
    auto task = common::async::spawn(executor, run_hub(std::move(stop), std::move(stream), NoticeSender(sender)));
    return ChangesHub(std::move(sender), std::move(token), std::move(task));
}

ChangesHub::~ChangesHub() {
    if (!sender_) return;  // moved from
    task_.cancel();
    sender_.reset();
    stream_cancel_.cancel();
}

}  // namespace tezgaro::primary_workers
