#include "lib/assembly.hpp"

#include "lib/constant_commands.hpp"
#include "lib/handoff.hpp"
#include "lib/links.hpp"
#include "lib/network_commands.hpp"
#include "lib/terminal_secret.hpp"
#include "printer/printer_commands.hpp"

namespace tezgaro::app {

commands::CommandBodies make_command_bodies() {
    commands::CommandBodies bodies;
    attach_constant_bodies(bodies);
    attach_link_bodies(bodies);
    attach_handoff_bodies(bodies);
    attach_network_bodies(bodies);
    attach_terminal_secret_bodies(bodies, process_terminal_secret());
    printer::attach_printer_bodies(bodies);
    return bodies;
}

}  // namespace tezgaro::app
