// The plug-in's editor side, a module of its own (libDulmAudioDSPEditor.so,
// in the plug-in's folder): the editor object, its windows and dialogs over
// the framework's editor library and the toolkit. The plug-in loads it when
// its editor is first made, so that a run that never shows an editor (a
// command-line render) maps no window library. The module reaches the
// algorithm only through its virtual functions and hands the plug-in this
// table, the editor's entry points.
#pragma once

#include <cstdint>

struct PluginInstance;
struct KTResContainerType;
struct KCEventData;
struct SWaitCursorHooks;
class CStandardGUI_X;
class cPEQ_ALG;
template <typename T>
struct KURect;
template <typename T>
struct KCPoint;

struct SDulmEditorEntries {
    // The editor object over the module's resources, tied to `alg`; null
    // when it cannot be made.
    CStandardGUI_X* (*create)(KTResContainerType* container, cPEQ_ALG* alg);
    // Disposes of the editor and deletes it.
    void (*dispose)(CStandardGUI_X* gui);
    void (*destroy)(CStandardGUI_X* gui);
    int32_t (*initGUI)(PluginInstance* instance);
    void (*activateWindow)(PluginInstance* instance);
    void (*deactivateWindow)(PluginInstance* instance);
    void (*setWindow)(PluginInstance* instance);
    void (*initHatch)(PluginInstance* instance, KURect<short>* rect);
    void (*moveHatch)(PluginInstance* instance, KCPoint<short>* point);
    int32_t (*mouseDown)(PluginInstance* instance, KCEventData* event);
    void (*mouseMove)(PluginInstance* instance, KCEventData* event);
    int32_t (*mouseUp)(PluginInstance* instance, KCEventData* event);
    int32_t (*mouseWheel)(PluginInstance* instance, KCEventData* event);
    void (*keyDown)(PluginInstance* instance, KCEventData* event, bool* handled);
    int32_t (*setRefresh)(PluginInstance* instance, KURect<short>* rect);
    void (*getViewRect)(PluginInstance* instance, KURect<short>& rect);
    int32_t (*setAutomationRefCons)(PluginInstance* instance, int32_t controller, int32_t refcon,
                                    int32_t refcon2);
    int32_t (*setControlHighlightInfo)(PluginInstance* instance, int32_t controller, bool a,
                                       bool b);
    int32_t (*setControllerValue)(PluginInstance* instance, int32_t controller, double value);
    // The control's text for `value` into `text` (a std::string).
    int32_t (*translateController)(PluginInstance* instance, int32_t controller, double value,
                                   void* text);
    int32_t (*getControlNameOfLength)(PluginInstance* instance, int32_t controller, int32_t length,
                                      char* name);
    // The idle call: the visible region, the algorithm's idle while the
    // editor can be seen, the editor's idle.
    void (*doIdle)(PluginInstance* instance);
    // The toolkit's wait cursor.
    const SWaitCursorHooks* waitCursor;
};

// The module's one export.
#define DULM_EDITOR_ENTRIES "DulmEditorEntries"
using DulmEditorEntriesFunc = const SDulmEditorEntries* (*)();
