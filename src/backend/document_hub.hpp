// The program's LAN hub until the hub proper exists: the document server on `alldata.tlvd` with the
// business-day guard, no workers, a cloud-sync target checked and recorded but not replicated.
#pragma once

#include "lan_hub/lan_server.hpp"

namespace tezgaro::backend {

std::expected<void, lan_hub::LanHubStartError> start_lan_hub(lan_hub::LanServer& server,
                                                             const std::filesystem::path& folder, uint16_t port,
                                                             const lan_hub::LanHubStartOptions& options);
void stop_lan_hub(lan_hub::LanServer& server);

lan_hub::LanHubBackend document_hub_backend();

}  // namespace tezgaro::backend
