/*
 * Runs one mDNS browse from opening a responder to asking for its shutdown, and works out how long
 * it may last. A caller turns a command name and an optional amount into a BrowseLimit, then
 * run_browse_loop pulls events in slices and hands resolved services to the callback until the
 * callback accepts one or the limit is reached. The loop blocks its thread, and so does the
 * callback, whose time counts towards the limit. Failures to open or to browse come back as
 * command errors under the same code with different labels.
 */
#include "lib/discovery/browse_loop.hpp"

#include "commands/replies.hpp"
#include "mdns/responder.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace tezgaro::lib::discovery {

namespace {

constexpr std::string_view DAEMON_LABEL = "mDNS Daemon hatası";
constexpr std::string_view BROWSE_LABEL = "mDNS Browse hatası";

commands::CommandError mdns_error(std::string_view label, std::string_view text) {
    return {std::string(commands::error_code("lan_mdns")), std::string(label) + ": " + std::string(text)};
}

class SystemBrowseResponder final : public BrowseResponder {
public:
    explicit SystemBrowseResponder(mdns::Responder responder) : responder_(std::move(responder)) {}

    std::expected<void, mdns::MdnsError> browse(std::string_view service_type) override {
        auto browser = responder_.browse(service_type);
        if (!browser) return std::unexpected(std::move(browser.error()));
        browser_.emplace(std::move(*browser));
        return {};
    }

    // Needs a browse that succeeded first, since browser_ is empty until then and is dereferenced
    // unchecked.
    std::optional<mdns::BrowseEvent> next(Clock::time_point deadline) override {
        auto event = browser_->next(deadline);
        // A search that has ended answers at once; the slice is still waited out, so that the loop never spins.
        if (!event && browser_->finished()) std::this_thread::sleep_until(deadline);
        return event;
    }

    void shutdown() override { responder_.shutdown(); }

private:
    mdns::Responder responder_;
    std::optional<mdns::Browser> browser_;  // after the responder: its search ends before the responder closes
};

// An unknown name ends the process: the limits are a compile-time table, so a command without a
// row is a programming error, not bad input.
const LimitRow& limit_row(std::string_view command) {
    for (const auto& row : BROWSE_LIMITS) {
        if (row.command == command) return row;
    }
    std::fprintf(stderr, "%.*s has no browse limit\n", static_cast<int>(command.size()), command.data());
    std::abort();
}

}  // namespace

DiscoveryDeps system_discovery_deps() {
    return {.open_responder = [](boost::asio::any_io_executor executor)
                -> std::expected<std::unique_ptr<BrowseResponder>, mdns::MdnsError> {
                auto responder = mdns::Responder::open(std::move(executor));
                if (!responder) return std::unexpected(std::move(responder.error()));
                return std::make_unique<SystemBrowseResponder>(std::move(*responder));
            },
            .clock = Clock::steady(),
            .probe = mdns_address::tcp_probe_worker,
            .print_line =
                [](std::string_view line) {
                    std::fwrite(line.data(), 1, line.size(), stdout);
                    std::fputc('\n', stdout);
                    std::fflush(stdout);
                }};
}

Clock::duration BrowseLimit::length() const {
    using std::chrono::duration_cast;
    const auto unit_length = unit == LimitUnit::seconds ? duration_cast<Clock::duration>(std::chrono::seconds(1))
                                                        : duration_cast<Clock::duration>(std::chrono::milliseconds(1));
    // The count of whole units that fit in the clock's duration is tested before multiplying,
    // because a larger amount would overflow the signed product.
    const auto most = static_cast<uint64_t>(Clock::duration::max().count() / unit_length.count());
    if (amount > most) return Clock::duration::max();
    return unit_length * static_cast<Clock::duration::rep>(amount);
}

// The limit itself counts as reached: with 3 whole seconds, 2.9 s floors to 2 and goes on, while
// 3.0 s stops. An amount of 0 is reached at once.
bool BrowseLimit::reached(Clock::duration elapsed) const {
    if (comparison == LimitComparison::whole_seconds && unit == LimitUnit::seconds) {
        const auto whole = std::chrono::floor<std::chrono::seconds>(elapsed).count();
        // A negative count is refused before the cast, which would turn it into a huge unsigned
        // number and end the loop.
        return whole >= 0 && static_cast<uint64_t>(whole) >= amount;
    }
    return elapsed >= length();
}

BrowseLimit browse_limit(std::string_view command, std::optional<uint64_t> given) {
    const LimitRow& row = limit_row(command);
    // Only the candidates' row has bounds: 50 ms becomes 200, 60000 becomes 30000, and no amount
    // gives 5000. For the other rows a given 0 stays 0.
    uint64_t amount = given.value_or(row.default_amount);
    if (row.lowest && amount < *row.lowest) amount = *row.lowest;
    if (row.highest && amount > *row.highest) amount = *row.highest;
    return {.amount = amount, .unit = row.unit, .comparison = row.comparison};
}

std::optional<uint64_t> candidates_timeout_ms(std::optional<uint64_t> timeout_secs,
                                              std::optional<uint64_t> timeout_ms) {
    if (timeout_ms) return timeout_ms;
    if (!timeout_secs) return std::nullopt;
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    // Dividing the maximum first avoids a product that wraps to a small number; 7 s gives 7000.
    // Milliseconds, when given, win over seconds even if both are present.
    return *timeout_secs > most / 1000 ? most : *timeout_secs * 1000;
}

std::expected<LoopEnd, commands::CommandError> run_browse_loop(const DiscoveryDeps& deps,
                                                               boost::asio::any_io_executor executor,
                                                               std::string_view service_type, const BrowseLimit& limit,
                                                               const OnResolved& on_resolved) {
    auto opened = deps.open_responder(std::move(executor));
    if (!opened) return std::unexpected(mdns_error(DAEMON_LABEL, opened.error().text));
    std::unique_ptr<BrowseResponder> responder = std::move(*opened);
    // Released without a shutdown request when the browse cannot start.
    if (auto browsing = responder->browse(service_type); !browsing) {
        return std::unexpected(mdns_error(BROWSE_LABEL, browsing.error().text));
    }
    // Counted from here, so the time spent opening the responder and starting the browse is not
    // taken from the limit.
    const auto start = deps.clock.now();
    LoopEnd end = LoopEnd::limit_reached;
    while (!limit.reached(deps.clock.now() - start)) {
        // The deadline is a full slice even when less of the limit remains, so a run may pass its
        // limit by about 300 ms, plus any time spent in the callback.
        auto event = responder->next(common::async::saturating_add(deps.clock.now(), BROWSE_SLICE));
        if (!event) continue;
        // Other kinds of event yield a null pointer and only lead back to the limit test.
        const auto* resolved = std::get_if<mdns::ResolvedService>(&*event);
        if (resolved != nullptr && on_resolved(*resolved)) {
            end = LoopEnd::accepted;
            break;
        }
    }
    responder->shutdown();
    return end;
}

}  // namespace tezgaro::lib::discovery
