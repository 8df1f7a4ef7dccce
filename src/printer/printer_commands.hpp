// The printer commands of the front-end bridge, and the start-up load of the allow-list.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"

namespace tezgaro::printer {

// printer_send, printer_status, printer_allowlist_set and printer_discover.
void attach_printer_bodies(commands::CommandBodies& bodies);

// Loads the allow-list file of the application data folder under the write lock; nothing when the folder is
// unknown (the list then lives in memory only).
void load_printer_allowlist_at_start(commands::AppHandle& app);

}  // namespace tezgaro::printer
