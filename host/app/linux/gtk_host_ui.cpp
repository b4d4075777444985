/*
 * Builds the Linux host UI on a GtkPlatform made from the options' GTK part, passing the remaining
 * shared options to shell::HostUi.
 */
#include "gtk_host_ui.hpp"

namespace qor::platform {

HostUi::HostUi(sidecar::Vovi& vovi, asio::any_io_executor runtime, HostUiOptions options)
    : shell::HostUi(std::make_unique<GtkPlatform>(std::move(options.gtk)), vovi, runtime,
                    static_cast<shell::HostUiOptions&&>(options)) {}

}  // namespace qor::platform
