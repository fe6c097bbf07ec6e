// Where the plug-in module lies: the libraries it loads itself (its editor
// module, the bridge libraries) are the ones beside it.
#pragma once

#include <string>

// The folder of the module's file, with its last '/' (empty for a bare
// name); false when the loader cannot tell the file.
bool ModuleFolder(std::string& folder);
