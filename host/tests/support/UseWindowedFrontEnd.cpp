// The program's tests link its windows: the shared core answers through
// them, as in rigwell-gui.
#include "host/gui/WindowedFrontEnd.h"

namespace {

[[maybe_unused]] const bool kWindowed = (UseFrontEnd(WindowedFrontEnd()), true);

} // namespace
