// A till built without the kitchen app: the routes answer 503 for every app path.
#include "lan_kitchen/routes/app_files.hpp"

namespace tezgaro::lan_kitchen {

std::span<const EmbeddedFile> kitchen_app_files() { return {}; }

}  // namespace tezgaro::lan_kitchen
