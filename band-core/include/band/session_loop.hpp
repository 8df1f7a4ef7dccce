// A band's session task: search, connect and authenticate, then serve requests, device events and the idle
// check until the band goes, pause, and start over; it ends only when every handle is gone while serving.
#pragma once

#include "band/config.hpp"
#include "band/device_events.hpp"
#include "band/session_handle.hpp"

#include "common/async/channel.hpp"
#include "common/async/watch.hpp"

#include <memory>
#include <optional>
#include <string>

namespace band {

struct SessionParts {
    std::shared_ptr<ble::Adapter> adapter;
    BandDevice band;
    common::async::Receiver<SessionRequest> requests;
    common::async::WatchSender<bool> connected;
    std::shared_ptr<RecentEvents> recent_events;
    EventSender events;
    SessionOptions options;
};

// Never throws: a fault inside ends the task with one diagnostic, and its handle then answers TaskStopped.
ble::Awaitable<void> run_band_session(SessionParts parts);

// Scans without a filter and looks at the known peripherals every `list_pause` until `window` has passed;
// the scan is stopped on a match and at the deadline.
ble::Awaitable<Result<std::shared_ptr<ble::Peripheral>>> find_peripheral(ble::Adapter& adapter, std::string address,
                                                                        std::optional<std::string> mac,
                                                                        const SessionOptions& options);

}  // namespace band
