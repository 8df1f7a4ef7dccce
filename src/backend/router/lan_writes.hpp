// The till's switch for the LAN's writes to `alldata`: a local reset closes it before it checks that the cloud
// holds everything, so that no satellite writes what the wipe would lose. Reads stay open; a start opens it.
#pragma once

#include <common/record.hpp>
#include <dorvikdb/server/router.hpp>

#include <atomic>
#include <memory>
#include <string_view>

namespace tezgaro::backend {

struct LanWriteSwitch {
    std::atomic<bool> closed{false};
};

// The body of `PUT /_tezgaro/lan-writes` and its reply.
struct LanWritesBody {
    bool open = true;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = LanWritesBody;
        return common::json::record<R>("LanWritesBody", required("open", &R::open));
    }
};

// Whether the switch refuses this LAN request: a write the gate locks on `alldata` while the switch is closed.
bool lan_write_refused(const LanWriteSwitch& writes, const dorvikdb::server::Request& head,
                       const dorvikdb::server::Context& context);

dorvikdb::server::Handler lan_writes_handler(std::shared_ptr<LanWriteSwitch> writes);

}  // namespace tezgaro::backend
