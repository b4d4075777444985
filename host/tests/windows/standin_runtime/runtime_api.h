// What the stand-in runtime offers the tests besides the engine's own entry.
#pragma once

extern "C" {
void standin_finish_controllers();
}
