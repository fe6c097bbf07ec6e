/*
 * Finds the folder of this module's file by asking the dynamic loader which loaded file holds this
 * function.
 */
#include "ModuleFolder.h"

#include <dlfcn.h>

bool ModuleFolder(std::string& folder) {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) || !info.dli_fname)
        return false;
    const std::string path = info.dli_fname;
    // With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the folder comes out
    // empty.
    folder = path.substr(0, path.rfind('/') + 1);
    return true;
}
