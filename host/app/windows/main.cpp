/*
 * The Windows program's start; run_windows reads the command line itself, so wmain's arguments go
 * unused.
 */
#include "entry.hpp"

int wmain(int, wchar_t**) { return qor::run_windows(); }
