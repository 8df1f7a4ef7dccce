#include "primary_workers/changes_hub.hpp"

#include <common/async/select.hpp>
#include <dorvikdb/changes/stream.hpp>

#include <boost/json/value.hpp>

#include <utility>

namespace tezgaro::primary_workers {

namespace {

dorvikdb::changes::ChangesOptions hub_stream_options(dorvikdb::Seq since) {
    dorvikdb::changes::ChangesOptions options;
    options.since = std::move(since);
    options.poll_interval = CHANGE_POLL_INTERVAL;
    options.read_spacing = CHANGE_READ_SPACING;
    options.live = true;
    options.include_docs = true;
    options.conflicts = true;
    // A notice reads nothing else of the document.
    options.doc_members = std::vector<std::string>{"db_name"};
    return options;
}

boost::asio::awaitable<void> run_hub(StopReceiver stop, dorvikdb::changes::ChangeStream stream, NoticeSenders senders) {
    for (;;) {
        auto woke = co_await common::async::select(common::async::Order::random, common::async::changed(stop),
                                                   common::async::recv(stream.receiver));
        if (woke.index() == 0) {
            if (stop_requested(stop, std::get<0>(woke))) break;
            continue;
        }
        auto& row = std::get<1>(woke);
        if (!row) break;
        senders.send(notice_from_row(std::move(*row)));
        // Rows already queued go out in the same turn, so a burst wakes each receiver once, not once per row.
        for (auto more = stream.receiver.try_recv(); more; more = stream.receiver.try_recv()) {
            senders.send(notice_from_row(std::move(*more)));
        }
    }
    // End the stream and wait until its producer has let go of the database, so that whoever awaits this task
    // knows no copy of the old handle is left running.
    stream.token.cancel();
    while (co_await stream.receiver.recv()) {}
}

template <size_t... I>
std::array<NoticeSender, sizeof...(I)> filter_senders(std::index_sequence<I...>) {
    return {((void)I, NoticeSender(CHANGE_NOTICE_CAPACITY))...};
}

}  // namespace

NoticeSenders::NoticeSenders()
    : all(CHANGE_NOTICE_CAPACITY), by_filter(filter_senders(std::make_index_sequence<WAKE_FILTER_COUNT>{})) {}

void NoticeSenders::send(ChangeNotice notice) {
    for (size_t f = 0; f < by_filter.size(); ++f) {
        // Without a subscribed worker the notice is dropped; nobody is waiting for it.
        if (carries(static_cast<WakeFilter>(f), notice)) (void)by_filter[f].send(notice);
    }
    (void)all.send(std::move(notice));
}

ChangeNotice notice_from_row(dorvikdb::ChangeRow row) {
    ChangeNotice notice{.id = std::move(row.id)};
    if (!row.changes.empty()) notice.rev = std::move(row.changes.front().rev);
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
    NoticeSenders senders;
    auto stream = database.changes_stream(executor, hub_stream_options(std::move(since)), std::move(clock));
    auto token = stream.token;
    auto task = common::async::spawn(executor, run_hub(std::move(stop), std::move(stream), senders));
    return ChangesHub(std::move(senders), std::move(token), std::move(task));
}

ChangesHub::~ChangesHub() {
    if (!sender_) return;  // moved from
    task_.cancel();
    sender_.reset();
    stream_cancel_.cancel();
}

}  // namespace tezgaro::primary_workers
