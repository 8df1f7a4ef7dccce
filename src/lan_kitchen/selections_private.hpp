// The kitchen display registry's selection of the devices it keeps from its file. A pure function; a device
// that fails the rule is left out without a word.
#pragma once

#include "lan_kitchen/records.hpp"

namespace tezgaro::lan_kitchen {

// The devices with a non-empty id and a `tokenHash` of exactly 64 characters (only the length is
// tested: such a hash can never match a token's digest, which is all the check needs).
Devices retain_valid_kitchen_devices(Devices devices);

}  // namespace tezgaro::lan_kitchen
