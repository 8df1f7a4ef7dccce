// The hub's shared slots: a value behind its own mutex, held by every endpoint group that needs it. A start
// replaces the contents, never the slot, so every holder sees the new contents. Holders lock for a few steps
// only, never across a wait, and never two slots at once.
#pragma once

#include "lan_kitchen/kitchen_slot.hpp"
#include "lan_terminals/shared_registry.hpp"

namespace tezgaro::backend {

using lan_terminals::TerminalRegistrySlot;

using lan_kitchen::KitchenRegistrySlot;

}  // namespace tezgaro::backend
