// The editor module's entry points: what the plug-in's editor entries do
// once the editor exists (see EditorModule.h).
#include "EditorModule.h"
#include "MyGUI.h"

#include "hosting/PluginInterface.h"
#include "plugin/EditorWindows.h"
#include "plugin/PeqAlg.h"
#include "ui/KCWindow.h"
#include "ui/KMWindowManager.h"

#include <new>
#include <string>

namespace {

CMyGUI* Gui(PluginInstance* instance) {
    // The stored gui is taken first as CStandardGUI_X, the type Create returns, and only then down
    // to CMyGUI; a null instance gives null.
    return instance ? static_cast<CMyGUI*>(static_cast<CStandardGUI_X*>(instance->gui)) : nullptr;
}

// The instance's algorithm, as the plug-in stored it.
cALGORITHM* Alg(PluginInstance* instance) {
    return static_cast<cPEQ_ALG*>(instance->algorithm);
}

CStandardGUI_X* Create(KTResContainerType* container, cPEQ_ALG* alg) {
    // nothrow makes Create return null when allocation fails, instead of throwing out through the
    // entry table.
    return new (std::nothrow) CMyGUI(container, alg);
}

void Dispose(CStandardGUI_X* gui) {
    if (gui)
        gui->Dispose();
}

void Destroy(CStandardGUI_X* gui) {
    // Deletes through CMyGUI, the type Create made; Dispose, by contrast, only calls the gui's own
    // Dispose and frees nothing.
    delete static_cast<CMyGUI*>(gui);
}

int32_t InitGUI(PluginInstance* instance) {
    // InitGUI is the only entry that checks for a gui, returning -1 without one and otherwise
    // FinishCreate's result; every entry below dereferences Gui(instance) directly, so it needs a
    // gui that was created.
    CMyGUI* gui = Gui(instance);
    if (!gui)
        return -1;
    gui->InitDefaultGUI(Alg(instance));
    return static_cast<int32_t>(gui->FinishCreate(instance));
}

void ActivateWindow(PluginInstance* instance) {
    Gui(instance)->ActivateWindow(instance->window);
}

void DeactivateWindow(PluginInstance* instance) {
    Gui(instance)->DeactivateWindow();
}

void SetWindow(PluginInstance* instance) {
    Gui(instance)->SetWindow(instance->window);
}

void InitHatch(PluginInstance* instance, KURect<short>* rect) {
    // InitHatch and MoveHatch dereference rect and point, so the host must pass non-null pointers.
    Gui(instance)->InitHatch(*rect);
}

void MoveHatch(PluginInstance* instance, KCPoint<short>* point) {
    Gui(instance)->MoveHatch(*point);
}

int32_t MouseDown(PluginInstance* instance, KCEventData* event) {
    return static_cast<int32_t>(Gui(instance)->DoMouseDown(instance, event));
}

void MouseMove(PluginInstance* instance, KCEventData* event) {
    Gui(instance)->DoMouseMove(instance, event);
}

int32_t MouseUp(PluginInstance* instance, KCEventData* event) {
    return static_cast<int32_t>(Gui(instance)->DoMouseUp(instance, event));
}

int32_t MouseWheel(PluginInstance* instance, KCEventData* event) {
    return static_cast<int32_t>(Gui(instance)->DoMouseWheel(instance, event));
}

void KeyDown(PluginInstance* instance, KCEventData* event, bool* handled) {
    Gui(instance)->DoKey(instance, event, handled);
}

int32_t SetRefresh(PluginInstance* instance, KURect<short>* rect) {
    return static_cast<int32_t>(Gui(instance)->SetRefresh(rect));
}

void GetViewRect(PluginInstance* instance, KURect<short>& rect) {
    Gui(instance)->GetViewRect(rect);
}

int32_t SetAutomationRefCons(PluginInstance* instance, int32_t controller, int32_t refcon,
                             int32_t refcon2) {
    return static_cast<int32_t>(Gui(instance)->SetAutomationRefCons(controller, refcon, refcon2));
}

int32_t SetControlHighlightInfo(PluginInstance* instance, int32_t controller, bool a, bool b) {
    return static_cast<int32_t>(Gui(instance)->SetControlHighlightInfo(controller, a, b));
}

int32_t SetControllerValue(PluginInstance* instance, int32_t controller, double value) {
    return static_cast<int32_t>(Gui(instance)->SetControllerValue(controller, value));
}

int32_t TranslateController(PluginInstance* instance, int32_t controller, double value,
                            void* text) {
    // text is passed on as a std::string reference, so it must point at a live std::string the
    // caller owns.
    return static_cast<int32_t>(Gui(instance)->TranslateController(
        static_cast<unsigned long>(controller), value, *static_cast<std::string*>(text)));
}

int32_t GetControlNameOfLength(PluginInstance* instance, int32_t controller, int32_t length,
                               char* name) {
    return static_cast<int32_t>(Gui(instance)->GetControlNameOfLength(controller, length, name));
}

// The part of the instance's window the user can see, in the editor's
// coordinates (empty without a window).
KURect<short> VisibleRect(PluginInstance* instance, const CMyGUI& gui) {
    KURect<short> visible;
    // Returns an empty rect when there is no window, the bounds query fails, or the bounds are
    // empty.
    if (!instance->window || KMGetVisibleBounds(*instance->window, visible) != eNoErr ||
        visible.IsEmpty())
        return KURect<short>();
    const KURect<short> hatch = gui.GetHatch();
    // Shifting by the hatch's top-left moves window coordinates into editor ones: a hatch at
    // (100,50) and visible bounds (0,0)-(400,300) give (-100,-50)-(300,250).
    visible.Offset(static_cast<short>(-hatch.left), static_cast<short>(-hatch.top));
    return visible;
}

// The device check runs only while some of the editor can be seen.
void DoIdle(PluginInstance* instance) {
    CMyGUI* gui = Gui(instance);
    // The visible rect is set on each idle; the algorithm's DoIdle(1) then runs only when
    // IsVisible holds, while the gui's own DoIdle runs every time.
    gui->SetVisibleRect(VisibleRect(instance, *gui));
    if (gui->IsVisible())
        if (cALGORITHM* alg = Alg(instance))
            alg->DoIdle(1);
    gui->DoIdle();
}

// Aggregate initialisation fills fields by position, so this order must match the field order of
// SDulmEditorEntries; the last field is the wait-cursor hooks value, not a function of this file.
const SDulmEditorEntries kEntries{Create,
                                  Dispose,
                                  Destroy,
                                  InitGUI,
                                  ActivateWindow,
                                  DeactivateWindow,
                                  SetWindow,
                                  InitHatch,
                                  MoveHatch,
                                  MouseDown,
                                  MouseMove,
                                  MouseUp,
                                  MouseWheel,
                                  KeyDown,
                                  SetRefresh,
                                  GetViewRect,
                                  SetAutomationRefCons,
                                  SetControlHighlightInfo,
                                  SetControllerValue,
                                  TranslateController,
                                  GetControlNameOfLength,
                                  DoIdle,
                                  WxWaitCursorHooks()};

} // namespace

// C linkage and default visibility keep the name unmangled and exported so it can be looked up by
// its plain name; kEntries is a namespace-scope constant, so the returned pointer stays valid
// while the module is loaded.
extern "C" __attribute__((visibility("default"))) const SDulmEditorEntries* DulmEditorEntries() {
    return &kEntries;
}
