// What the library's editor part gives its window-free part while it is
// loaded: the preset menus, the text box and the file dialogs. The editor
// part (libQuorlGUILib.so) installs them when it loads; before that (a
// plug-in that only processes) nothing of the toolkit is loaded, and there
// is no editor to ask for a menu or a box.
#pragma once

#include "foundation/KURect.h"
#include "guilib/QGLExport.h"

#include <string>

class CPresetsManager;
class CPublicAlg;

struct SQGLEditorHooks {
    // A menu item's title as the menus hold it (UTF-8, undecodable bytes
    // kept).
    std::wstring (*menuTitle)(const std::string& text);
    // The preset menus opened at `where`: the result of the chosen command.
    long (*loadPresetMenu)(CPresetsManager& presets, const CPublicAlg& alg, KCPoint<short> where);
    long (*savePresetMenu)(CPresetsManager& presets, const CPublicAlg& alg, KCPoint<short> where);
    // Gives the file manager the toolkit's file dialogs when the program has
    // none of its own.
    void (*ensureFileDialogs)();
    // The toolkit's text box: true with the answer in `text` on OK.
    bool (*askText)(const std::string& prompt, const std::string& caption, std::string& text);
};

// The hooks installed, or null while no editor part is loaded.
QGL_API const SQGLEditorHooks* QGLEditorHooks();
QGL_API void QGLSetEditorHooks(const SQGLEditorHooks* hooks);
