// The front end of the program's windows (host/FrontEnd.h): in
// `rigwell-gui` and the tests that link the windows.
#pragma once

#include "host/FrontEnd.h"

KCFrontEnd& WindowedFrontEnd();
