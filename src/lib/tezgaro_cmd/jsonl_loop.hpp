// tezgaro-cmd --jsonl: one JSON object a line on the input, each answered as soon as it completes, so a test
// runner can drive the real commands the way a page drives the shell's bridge.
//   in:  {"id": ID, "cmd": NAME, "args": {...}}                         a command
//        {"id": ID, "facility": F, "operation": OP, "args": {...}}     a facility call (the window's grants)
//   out: {"id": ID, "ok": true, "value": V} | {"id": ID, "ok": false, "error": E}, in completion order
//        {"event": NAME, "payload": P}                                 pushed as the application sends it
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"
#include "lib/app_context.hpp"
#include "lib/facility_calls.hpp"
#include "lib/tezgaro_cmd/call_loop.hpp"

#include <boost/json/value.hpp>

#include <istream>
#include <string>
#include <string_view>

namespace tezgaro::lib::tezgaro_cmd {

// The shell's window facilities without a window: full screen is a flag, a restart is refused.
class HeadlessFacilityHost final : public FacilityHost {
public:
    explicit HeadlessFacilityHost(commands::AppHandle& app) : app_(app) {}
    void set_fullscreen(bool on) override { fullscreen_ = on; }
    bool is_fullscreen() override { return fullscreen_; }
    std::expected<void, std::string> restart() override;
    std::expected<std::filesystem::path, std::string> local_data_folder() override;
    updater::Updater* updater() override { return updater_.get(); }
    void set_updater(std::shared_ptr<updater::Updater> updater) { updater_ = std::move(updater); }

private:
    commands::AppHandle& app_;
    bool fullscreen_ = false;
    std::shared_ptr<updater::Updater> updater_;
};

std::string answer_line(const boost::json::value& id, bool ok, const boost::json::value& value);
std::string jsonl_event_line(std::string_view event, const boost::json::value& payload);

struct JsonlTargets {
    const commands::CommandBodies& bodies;
    commands::AppHandle& app;
    const AppContext& context;
    FacilityHost& host;
};

// Reads requests until the input ends, then waits for every answer before it returns.
void run_jsonl(std::istream& in, const JsonlTargets& targets, const PrintLine& print);

}  // namespace tezgaro::lib::tezgaro_cmd
