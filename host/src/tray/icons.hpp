#pragma once
// The icons stored in the program, rendered from the one vector mark at
// build time: the tray's three looks (32 pixels, and 64 for a scale of 2)
// and the application icon (32, 128 and 256 pixels).

#include <span>

#include "tray/summary.hpp"

namespace qor::icons {

using Png = std::span<const unsigned char>;

Png tray(tray::IconState state, int scale);
Png app(int size);

}  // namespace qor::icons
