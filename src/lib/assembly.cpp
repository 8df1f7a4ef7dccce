#include "lib/assembly.hpp"

#include "lib/constant_commands.hpp"
#include "lib/handoff.hpp"
#include "lib/links.hpp"
#include "lib/terminal_secret.hpp"

namespace tezgaro::app {

commands::CommandBodies make_command_bodies() {
    commands::CommandBodies bodies;
    attach_constant_bodies(bodies);
    attach_link_bodies(bodies);
    attach_handoff_bodies(bodies);
    attach_terminal_secret_bodies(bodies, process_terminal_secret());
    return bodies;
}

}  // namespace tezgaro::app
