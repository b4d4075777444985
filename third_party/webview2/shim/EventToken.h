// The engine's header names this file in the case Windows ignores; mingw-w64 ships it in lower case.
#include <eventtoken.h>
