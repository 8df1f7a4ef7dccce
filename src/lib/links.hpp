// open_external_url: opens a page of the account portal in the user's browser, and nothing else.
#pragma once

#include "commands/dispatch.hpp"

#include <string_view>

namespace tezgaro::lib {

// "https://", the portal's host and "/" byte for byte at the start, and no control or white-space character.
bool is_account_portal_url(std::string_view url);

void attach_link_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib
