/*
 * Builds the host's command table by letting each module register its own commands into one fresh
 * table, passing sign_in through, which may be null.
 */
#include "lib/commands.hpp"

#include "deeplink/pairing.hpp"
#include "lib/sign_in_start.hpp"
#include "lib/task_folder.hpp"
#include "lib/vovi_commands.hpp"
#include "main_window/panel_commands.hpp"

namespace qor::commands {

Table host_commands(SignInStart* sign_in) {
  Table t;
  register_sign_in_commands(t, sign_in);
  register_vovi_commands(t);
  deeplink::register_link_commands(t);
  register_task_folder_command(t);
  main_window::register_panel_commands(t);
  return t;
}

}  // namespace qor::commands
