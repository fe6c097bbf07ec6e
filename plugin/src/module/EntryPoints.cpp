// The plug-in module's entry points: the host binds these by name and calls
// each with the instance record; they forward to the instance's algorithm
// object (and, once made, its editor object, through the editor module: see
// EditorModule.h).
#include "guilib/StandardGUI.h"
#include "hosting/PluginInterface.h"
#include "plugin/PeqAlg.h"
#include "plugin/WaitCursor.h"

#include "EditorModule.h"
#include "ModuleFolder.h"

#include "foundation/KTErr.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"
#include "foundation/RM.h"
#include "foundation/kvFMDialogs.h"
#include "guilib/MessageService.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>

// C linkage and default visibility keep each entry's plain, unmangled name in the module's dynamic
// symbol table, so the host can find it by name even when the rest of the module is built with
// hidden visibility.
#define KP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The two codes by which the host names a setup: KP_SetActiveSetupType maps them to the
// algorithm's setup index 0 and 1, and KP_GetActiveSetupType maps eSetupA and eSetupB back to
// them.
constexpr uint32_t kSetupA = KV_FOURCC("setA");
constexpr uint32_t kSetupB = KV_FOURCC("setB");

// A null instance and an empty algorithm slot both give null, so each entry below tests a single
// pointer before it forwards anything.
cPEQ_ALG* Alg(PluginInstance* instance) {
    return instance ? static_cast<cPEQ_ALG*>(instance->algorithm) : nullptr;
}

// An editor the host made but has not opened: the editor object, and the
// module that holds it (with the toolkit), are made when the host first
// asks something of the editor beyond making and initialising it (its
// window, its size, a gesture, a control's text). A command-line run, whose
// host only makes the editor, so loads no window library. In a program with
// windows (its file dialogs installed) the boxes the instance raises before
// the editor is made (a session restored at the start connects and resets
// the chip) wait for the editor's own boxes instead of going to stderr.
struct SDeferredEditor {
    // Set by KP_InitGUI while the editor is still deferred, so that Gui can run the editor's
    // initGUI once the real editor has been made.
    bool initialised = false;
    // Whether KP_CreateGUI asked the message service to hold boxes; the matching
    // HoldForHandler(false) is issued once, either by ForgetDeferred or by its caller through
    // `release`.
    bool holdsBoxes = false;
};

// instance->gui holds either a real editor or an SDeferredEditor, and only membership in this set
// tells the two apart. The set is a function-local static, so it is built on first use and shared
// by every instance.
std::set<const void*>& DeferredEditors() {
    static std::set<const void*> editors;
    return editors;
}

// Returns the record only when the instance's gui pointer is in the set; a null instance or a null
// gui gives null.
SDeferredEditor* DeferredOf(const PluginInstance* instance) {
    void* gui = instance ? instance->gui : nullptr;
    return gui && DeferredEditors().count(gui) ? static_cast<SDeferredEditor*>(gui) : nullptr;
}

// Forgets the deferred editor; the boxes it held are let go by `release`
// (by the caller once the editor that takes them is made).
void ForgetDeferred(PluginInstance* instance, bool* release = nullptr) {
    // The record is erased from the set before it is deleted, so if the allocator later hands the
    // same address to a real editor, that editor is never taken for a deferred one.
    if (SDeferredEditor* deferred = DeferredOf(instance)) {
        const bool held = deferred->holdsBoxes;
        DeferredEditors().erase(deferred);
        delete deferred;
        // gui is cleared here so that, while the caller makes the real editor, nothing reached
        // from that work sees the record that was just deleted.
        instance->gui = nullptr;
        if (release)
            *release = held;
        else if (held)
            KMMessageService::HoldForHandler(false);
    }
}

// The instance's editor object, or null; a deferred one is made now.
CStandardGUI_X* Gui(PluginInstance* instance);

// The editor module: loaded beside this module with the first editor, and
// kept (the toolkit it loads cannot be unloaded under its objects).
const SDulmEditorEntries* LoadEditorModule() {
    // The folder ends in '/' when it is known, so the file name is simply appended to it; with an
    // empty folder the bare name is left to dlopen's own library search.
    std::string folder;
    if (!ModuleFolder(folder))
        return nullptr;
    const std::string path = folder + "libDulmAudioDSPEditor.so";
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here instead of in
    // the middle of a gesture. RTLD_LOCAL keeps the toolkit's symbols out of the global namespace,
    // and RTLD_NODELETE keeps the module mapped; the handle is never closed.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        // dlerror gives the loader's own message; when it has none, the path stands in the trace.
        const char* error = ::dlerror();
        KUTraceLine(std::string("DulmAudioDSP: no editor: ") +
                    KUShownName(error ? std::string(error) : path));
        return nullptr;
    }
    const auto entries =
        reinterpret_cast<DulmEditorEntriesFunc>(::dlsym(module, DULM_EDITOR_ENTRIES));
    // Said once (the module is looked for once): a module that loads but
    // gives no editor is no silent "no editor".
    if (!entries) {
        KUTraceLine("DulmAudioDSP: no editor: the module \"" + KUShownName(path) +
                    "\" has no entry \"" DULM_EDITOR_ENTRIES "\"");
        return nullptr;
    }
    // The table the module hands over; a null table is traced and, through Editor, remembered as
    // "no editor".
    const SDulmEditorEntries* editor = entries();
    if (!editor)
        KUTraceLine("DulmAudioDSP: no editor: the entry \"" DULM_EDITOR_ENTRIES
                    "\" of the module \"" +
                    KUShownName(path) + "\" gave none");
    if (editor)
        CScopedWaitCursor::SetHooks(editor->waitCursor);
    return editor;
}

const SDulmEditorEntries* Editor() {
    // The function-local static runs LoadEditorModule only on the first call, and C++ makes that
    // first initialisation thread-safe. A null result is kept as well, so a missing module is
    // looked for, and traced, only once.
    static const SDulmEditorEntries* const editor = LoadEditorModule();
    return editor;
}

// The editor object over the module's resources (the algorithm's editor
// factory, which loads the editor module); null without one.
CStandardGUI_X* MakeEditor(PluginInstance* instance) {
    // The algorithm's CreateGUISelf goes through the editor factory set in KP_CreateInstance, and
    // so the editor module is loaded here on first use. Without a container or an algorithm no
    // editor is made.
    KTResContainerType* container = nullptr;
    RMGetResContainer(instance->module, container);
    cPEQ_ALG* alg = Alg(instance);
    return container && alg ? alg->CreateGUISelf(container) : nullptr;
}

CStandardGUI_X* Gui(PluginInstance* instance) {
    if (const SDeferredEditor* deferred = DeferredOf(instance)) {
        // Copied out now, because ForgetDeferred deletes the record it was read from.
        const bool initialised = deferred->initialised;
        bool release = false;
        ForgetDeferred(instance, &release);
        instance->gui = MakeEditor(instance);
        // The host already ran KP_InitGUI against the record, so that call is made now on the new
        // editor. Its result is dropped, since the host has already been answered.
        if (instance->gui && initialised)
            Editor()->initGUI(instance);
        // The hold ends only after the editor is made and initialised, so boxes raised while the
        // editor was deferred go to the editor's own handler. It also ends when no editor could be
        // made. For example, KP_CreateGUI, then KP_InitGUI, then KP_GetViewRect makes the editor,
        // runs initGUI, and only then lets the boxes go.
        if (release)
            KMMessageService::HoldForHandler(false);
    }
    return instance ? static_cast<CStandardGUI_X*>(instance->gui) : nullptr;
}

// The editor module of an instance that has an editor (made now when it was
// deferred), else null.
const SDulmEditorEntries* EditorOf(PluginInstance* instance) {
    // Any call to EditorOf makes a deferred editor. Entries that must not make it (deactivate,
    // setting a missing window, refresh, idle) test DeferredOf first.
    return Gui(instance) ? Editor() : nullptr;
}

// The component information is the host's record, read in place through its
// inline members only: the module does not link its out-of-line code, so the
// dynamic-type check (which needs its type information) stays off here.
__attribute__((no_sanitize("vptr"))) KCFourCC SubTypeOf(const PluginInstance* instance) {
    return instance->componentInfo.componentSubType;
}

void DeleteGui(PluginInstance* instance) {
    // The record is dropped first, so EditorOf does not build an editor only for it to be torn
    // down.
    ForgetDeferred(instance);
    if (const SDulmEditorEntries* editor = EditorOf(instance)) {
        editor->dispose(Gui(instance));
        editor->destroy(Gui(instance));
        instance->gui = nullptr;
    }
}

} // namespace

KP_EXPORT int32_t KP_CreateInstance(PluginInstance* instance) {
    if (!instance)
        return -1;
    // The host's word is cleared, and idleStarted stays 0 until the first KP_DoIdle.
    instance->pluginWord = 0;
    KTResContainerType* container = nullptr;
    // The attach status is what this entry returns in the end. The algorithm is still built when
    // the attach fails, in which case it gets whatever container the call left.
    const KTErr attach = RMAttachResContainer(instance->module, container);
    cPEQ_ALG* alg = new (std::nothrow) cPEQ_ALG(&instance->componentInfo, container);
    if (!alg) {
        RMDetachResContainer(container);
        // On allocation failure the container is detached again, so the instance keeps no
        // attachment and no algorithm.
        return -108;
    }
    instance->algorithm = alg;
    // The factory captures the algorithm, not the instance. Editor() runs only when an editor is
    // first made, so a run that never makes an editor never loads the editor module.
    alg->SetEditorFactory([alg](KTResContainerType* resources) -> CStandardGUI_X* {
        const SDulmEditorEntries* editor = Editor();
        return editor ? editor->create(resources, alg) : nullptr;
    });
    // The subtype comes from the host's component record; see SubTypeOf for why it is read in
    // place.
    alg->SetAlgSubType(SubTypeOf(instance));
    instance->idleStarted = 0;
    // FinishCreate runs last, once the factory and the subtype are in place.
    alg->FinishCreate();
    return static_cast<int32_t>(attach);
}

KP_EXPORT int32_t KP_DeleteInstance(PluginInstance* instance) {
    if (!instance)
        return 0;
    // A deferred editor is dropped without being made, so deleting an instance that never showed
    // its editor loads no window library.
    ForgetDeferred(instance);
    const SDulmEditorEntries* editor = EditorOf(instance);
    // The editor is disposed while the algorithm is whole. It is destroyed only after the
    // algorithm's Dispose, and before the algorithm is deleted, because the editor's destructor
    // (CMyGUI) still calls into the algorithm to clear its services.
    if (editor)
        editor->dispose(Gui(instance));
    if (cPEQ_ALG* alg = Alg(instance))
        alg->Dispose();
    if (editor)
        editor->destroy(Gui(instance));
    instance->gui = nullptr;
    delete Alg(instance);
    instance->algorithm = nullptr;
    KTResContainerType* container = nullptr;
    // The container is detached only when it is found without error.
    if (RMGetResContainer(instance->module, container) == 0 && container)
        RMDetachResContainer(container);
    return 0;
}

// The editor entries forward to the instance's editor object.
KP_EXPORT int32_t KP_CreateGUI(PluginInstance* instance) {
    if (!instance)
        return -1;
    // An earlier editor or deferred record is removed first, so repeated calls do not stack
    // records or holds.
    DeleteGui(instance);
    KTResContainerType* container = nullptr;
    const KTErr err = RMGetResContainer(instance->module, container);
    // Without a container or an algorithm no record is made; gui stays null and every editor entry
    // then does nothing. The status of the container lookup is returned either way.
    if (container && Alg(instance)) {
        auto* deferred = new (std::nothrow) SDeferredEditor;
        if (!deferred)
            return -108;
        DeferredEditors().insert(deferred);
        instance->gui = deferred;
        // Boxes are held only when file dialogs are installed, that is, in a program with windows.
        // In a command-line run the boxes are not held and go on to stderr.
        deferred->holdsBoxes = kvFM::GetDialogService() != nullptr;
        if (deferred->holdsBoxes)
            KMMessageService::HoldForHandler(true);
    }
    return static_cast<int32_t>(err);
}
KP_EXPORT int32_t KP_InitGUI(PluginInstance* instance) {
    // While the editor is deferred, initialising it only marks the record and counts as success;
    // with no editor at all the result is -1.
    if (SDeferredEditor* deferred = DeferredOf(instance)) {
        deferred->initialised = true;
        return 0;
    }
    const SDulmEditorEntries* editor = EditorOf(instance);
    return editor ? editor->initGUI(instance) : -1;
}
KP_EXPORT int32_t KP_ActivateWindow(PluginInstance* instance) {
    // Activation counts as a request beyond making, so it makes a deferred editor now.
    if (const SDulmEditorEntries* editor = EditorOf(instance))
        editor->activateWindow(instance);
    return 0;
}
KP_EXPORT int32_t KP_DeactivateWindow(PluginInstance* instance) {
    // A deferred editor has never been activated, so there is nothing to undo and no editor is
    // made.
    if (DeferredOf(instance))
        return 0; // never activated
    if (const SDulmEditorEntries* editor = EditorOf(instance))
        editor->deactivateWindow(instance);
    return 0;
}
KP_EXPORT int32_t KP_SetWindow(PluginInstance* instance) {
    // Handing over a null window keeps the editor deferred; a real window makes it.
    if (DeferredOf(instance) && !instance->window)
        return 0; // still no window
    if (const SDulmEditorEntries* editor = EditorOf(instance))
        editor->setWindow(instance);
    return 0;
}
KP_EXPORT int32_t KP_InitHatch(PluginInstance* instance, KURect<short>* rect) {
    // Without an editor or a rectangle the call is a no-op that still returns 0.
    if (const SDulmEditorEntries* editor = EditorOf(instance); editor && rect)
        editor->initHatch(instance, rect);
    return 0;
}
KP_EXPORT int32_t KP_MoveHatch(PluginInstance* instance, KCPoint<short>* point) {
    if (const SDulmEditorEntries* editor = EditorOf(instance); editor && point)
        editor->moveHatch(instance, point);
    return 0;
}
KP_EXPORT int32_t KP_DoMouseDown(PluginInstance* instance, KCEventData* event) {
    const SDulmEditorEntries* editor = EditorOf(instance);
    // With no editor a gesture returns 0, the same as a gesture the editor does not use.
    return editor ? editor->mouseDown(instance, event) : 0;
}
KP_EXPORT int32_t KP_DoMouseMove(PluginInstance* instance, KCEventData* event) {
    if (const SDulmEditorEntries* editor = EditorOf(instance))
        editor->mouseMove(instance, event);
    return 0;
}
KP_EXPORT int32_t KP_DoMouseUp(PluginInstance* instance, KCEventData* event) {
    const SDulmEditorEntries* editor = EditorOf(instance);
    return editor ? editor->mouseUp(instance, event) : 0;
}
KP_EXPORT int32_t KP_DoMouseWheel(PluginInstance* instance, KCEventData* event) {
    const SDulmEditorEntries* editor = EditorOf(instance);
    return editor ? editor->mouseWheel(instance, event) : 0;
}
KP_EXPORT int32_t KP_DoKeyDown(PluginInstance* instance, KCEventData* event, bool* handled) {
    if (const SDulmEditorEntries* editor = EditorOf(instance))
        editor->keyDown(instance, event, handled);
    else if (handled)
        *handled = false;
    return 0;
}
KP_EXPORT int32_t KP_DoKeyUp(PluginInstance*, KCEventData*) {
    return 0;
}
KP_EXPORT int32_t KP_SetRefresh(PluginInstance* instance, KURect<short>* rect) {
    // Refresh leaves the editor deferred and answers kNotReady, the same answer given when there
    // is no editor.
    if (DeferredOf(instance))
        return CStandardGUI_X::kNotReady; // nothing to draw into yet
    const SDulmEditorEntries* editor = EditorOf(instance);
    return editor ? editor->setRefresh(instance, rect) : CStandardGUI_X::kNotReady;
}
KP_EXPORT int32_t KP_GetViewRect(PluginInstance* instance, KURect<short>* out) {
    // Without an editor the rectangle stays all zero. The result is written both to the caller's
    // pointer and to the instance's viewRect, and asking for it makes a deferred editor.
    KURect<short> rect{};
    if (const SDulmEditorEntries* editor = EditorOf(instance))
        editor->getViewRect(instance, rect);
    if (out)
        *out = rect;
    if (instance)
        instance->viewRect = rect;
    return 0;
}
KP_EXPORT int32_t KP_SetAutomationRefCons(PluginInstance* instance, int32_t controller,
                                          int32_t refcon, int32_t refcon2) {
    const SDulmEditorEntries* editor = EditorOf(instance);
    // These forwarding entries answer 0 when there is no editor.
    return editor ? editor->setAutomationRefCons(instance, controller, refcon, refcon2) : 0;
}
KP_EXPORT int32_t KP_SetControlHighlightInfo(PluginInstance* instance, int32_t controller, bool a,
                                             bool b) {
    const SDulmEditorEntries* editor = EditorOf(instance);
    return editor ? editor->setControlHighlightInfo(instance, controller, a, b) : 0;
}
KP_EXPORT int32_t KP_SetControllerValue(PluginInstance* instance, int32_t controller,
                                        double value) {
    const SDulmEditorEntries* editor = EditorOf(instance);
    return editor ? editor->setControllerValue(instance, controller, value) : 0;
}
// The control's value as text, copied with its terminator always written
// (the editor's text, else the parameter's own text).
KP_EXPORT int32_t KP_TranslateController(PluginInstance* instance, int32_t controller, double value,
                                         char* out, int32_t size) {
    cPEQ_ALG* alg = Alg(instance);
    // With no room for even the terminator, nothing is written.
    if (!out || size <= 0)
        return 0;
    std::string text;
    long result = 0;
    if (const SDulmEditorEntries* editor = EditorOf(instance))
        result = controller >= 0 ? editor->translateController(instance, controller, value, &text)
                                 : static_cast<long>(eGenericErr);
    // The parameter's own text fills in when the editor gave none, or when there is no editor.
    // Example: a controller with no form of its own leaves the text empty in
    // CMyGUI::TranslateController, so TranslateParam supplies it.
    if (text.empty() && alg && controller >= 0)
        alg->TranslateParam(static_cast<unsigned long>(controller), value, text);
    // Example: size 8 and "12000 Hz" (8 characters) copy 7 characters and put the terminator at
    // out[7]; "1200 Hz" (7 characters) fits whole. The return value is the editor's result, 0
    // without an editor.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int32_t>(result);
}
KP_EXPORT int32_t KP_GetControlNameOfLength(PluginInstance* instance, int32_t controller,
                                            int32_t length, char** name) {
    const SDulmEditorEntries* editor = EditorOf(instance);
    // Only the pointer to the buffer pointer is checked; the buffer itself, *name, is passed on
    // unchecked.
    return editor && name ? editor->getControlNameOfLength(instance, controller, length, *name) : 0;
}

// Idle: the editor's, while there is one.
KP_EXPORT int32_t KP_DoIdle(PluginInstance* instance) {
    if (!instance)
        return 0;
    // An editor not opened yet shows nothing: there is nothing to do.
    if (!DeferredOf(instance))
        if (const SDulmEditorEntries* editor = EditorOf(instance))
            editor->doIdle(instance);
    // Set on every call, with or without an editor.
    instance->idleStarted = 1;
    return 0;
}

KP_EXPORT int32_t KP_InitAlgToHardware(PluginInstance* instance, KTExecCallBack callback,
                                       int32_t refValue, int32_t rate) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg)
        return -1;
    // The rate and the callback are set before the process code is made, and the data is made only
    // when InitProcessCode returns 0; its error is returned otherwise.
    alg->SetSampleRate(rate);
    alg->SetExecCallBack(callback, refValue);
    if (const long err = alg->InitProcessCode())
        return static_cast<int32_t>(err);
    return static_cast<int32_t>(alg->InitData());
}
KP_EXPORT int32_t KP_InitAlg(PluginInstance* instance) {
    if (cPEQ_ALG* alg = Alg(instance))
        alg->InitAlg(true);
    return 0;
}
KP_EXPORT int32_t KP_UpdateAlg(PluginInstance* instance) {
    if (cPEQ_ALG* alg = Alg(instance))
        alg->UpdateDSPCoefs(true);
    return 0;
}
KP_EXPORT int32_t KP_UpdatePar(PluginInstance* instance, int32_t param, int32_t value,
                               BUFFER_HEADER** out) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg || param < 0)
        return 0;
    // The host's whole-number value becomes the parameter's state.
    alg->SetParamState(static_cast<unsigned long>(param), static_cast<double>(value));
    // The algorithm's pending buffer chain is taken from it. The host owns the chain through
    // `out`; without `out` it is disposed here.
    BUFFER_HEADER* chain = alg->TakeBuffers().release();
    if (out)
        *out = chain;
    else
        DisposeBufs(chain);
    return 0;
}
KP_EXPORT int32_t KP_GetParamState(PluginInstance* instance, int32_t param, double* out) {
    cPEQ_ALG* alg = Alg(instance);
    // An invalid request leaves *out untouched, and the entry always returns 0.
    if (alg && out && param >= 0)
        *out = alg->GetParamState(static_cast<unsigned long>(param));
    return 0;
}
KP_EXPORT int32_t KP_SaveCoefsToBuffer(PluginInstance* instance, char* buffer) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->GetDSPCoefs(buffer)) : -1;
}
KP_EXPORT int32_t KP_SaveStatesToBuffer(PluginInstance* instance, char* buffer) {
    cPEQ_ALG* alg = Alg(instance);
    // GetInitialStates reports success as nonzero; here success becomes 0 and anything else -1.
    return alg && buffer && alg->GetInitialStates(buffer) != 0 ? 0 : -1;
}
KP_EXPORT int32_t KP_ChangeSampleRate(PluginInstance* instance, int32_t rate) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->ChangeSampleRate(rate)) : -1;
}
KP_EXPORT int32_t KP_SetBypass(PluginInstance* instance, int16_t bypass) {
    if (cPEQ_ALG* alg = Alg(instance))
        alg->SetBypass(bypass != 0);
    return 0;
}
KP_EXPORT int32_t KP_SetProcessActive(PluginInstance* instance, int32_t active) {
    if (cPEQ_ALG* alg = Alg(instance))
        alg->SetProcessActive(active);
    return 0;
}
KP_EXPORT int32_t KP_InitProcessing(PluginInstance*) {
    return 0;
}
KP_EXPORT int32_t KP_GetProcessCode(PluginInstance*, void*) {
    return -10;
}
KP_EXPORT int32_t KP_ProcessFunctionLock(PluginInstance* instance, bool lock) {
    if (cPEQ_ALG* alg = Alg(instance)) {
        // Each lock must be paired by the host with an unlock, since this only obtains or releases
        // the algorithm's process semaphore.
        if (lock)
            alg->GetProcessSemaphoreIDPtr()->obtain();
        else
            alg->GetProcessSemaphoreIDPtr()->release();
    }
    return 0;
}
KP_EXPORT int32_t KP_LocateDSP(PluginInstance* instance, LocateInfo* info, int32_t* a, int32_t* b) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg)
        return -1;
    // Locate works on longs, so the values go in and out through temporaries. A null pointer goes
    // in as 0 and gets nothing back.
    long la = a ? *a : 0, lb = b ? *b : 0;
    const long err = alg->Locate(info, &la, &lb);
    if (a)
        *a = static_cast<int32_t>(la);
    if (b)
        *b = static_cast<int32_t>(lb);
    if (err == 0)
        alg->SetProcessActive(1);
    return static_cast<int32_t>(err);
}
// The seven arguments are passed on as they come: pointers and two numbers
// carried in pointer-sized slots.
KP_EXPORT int32_t KP_PreScan(PluginInstance* instance, void* a, void* b, void* c, void* d, void* e,
                             void* f, void* g) {
    // b and c go back from pointer size to long through intptr_t; the other arguments stay
    // pointers.
    if (cPEQ_ALG* alg = Alg(instance))
        alg->PreScanData(static_cast<char*>(a), static_cast<long>(reinterpret_cast<intptr_t>(b)),
                         static_cast<long>(reinterpret_cast<intptr_t>(c)), static_cast<char*>(d),
                         static_cast<char*>(e), static_cast<char*>(f), static_cast<char*>(g));
    return 0;
}
KP_EXPORT int32_t KP_TransportChange(PluginInstance* instance, bool playing, bool recording,
                                     int32_t position, int32_t mode) {
    if (cPEQ_ALG* alg = Alg(instance))
        alg->TransportChange(playing, recording, position, mode);
    return 0;
}
KP_EXPORT int32_t KP_RetrieveVXProcessCode(PluginInstance* instance, int32_t processor, int32_t os,
                                           char* buffer) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->RetrieveVXProcessCode(processor, os, buffer)) : -1;
}
KP_EXPORT int32_t KP_GetVXProcessSize(PluginInstance* instance, int32_t processor, int32_t os,
                                      uint32_t* size) {
    cPEQ_ALG* alg = Alg(instance);
    // The size out is 0 without an algorithm, and a size of 0 returns -1.
    const unsigned long n = alg ? alg->GetVXProcessSize(processor, os) : 0;
    if (size)
        *size = static_cast<uint32_t>(n);
    return n != 0 ? 0 : -1;
}
KP_EXPORT int32_t KP_LoadFromBuffer(PluginInstance* instance, int32_t* buffer, KCFourCC setup,
                                    int32_t size) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->LoadSetupFromBuffer(buffer, setup, size)) : -1;
}
KP_EXPORT int32_t KP_SaveToBuffer(PluginInstance* instance, char* buffer, KCFourCC setup) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->SaveSetupToBuffer(buffer, setup)) : -1;
}
KP_EXPORT int32_t KP_SetActiveSetupType(PluginInstance* instance, KCFourCC type) {
    cPEQ_ALG* alg = Alg(instance);
    // An unknown code sends setup -1 to ChangeActiveSetup, and the entry still returns 0.
    const long setup = type.Get() == kSetupA ? 0 : type.Get() == kSetupB ? 1 : -1;
    // The editor hears of the change through the algorithm's broadcaster.
    if (alg)
        alg->ChangeActiveSetup(setup);
    return 0;
}
KP_EXPORT int32_t KP_GetActiveSetupType(PluginInstance* instance, KCFourCC* out) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg || !out)
        return -1;
    switch (alg->GetActiveSetup()) {
    case eSetupA:
        *out = KCFourCC(kSetupA);
        return 0;
    case eSetupB:
        *out = KCFourCC(kSetupB);
        return 0;
    }
    // Any other active setup leaves *out untouched and returns -1.
    return -1;
}
KP_EXPORT int32_t KP_GetNumChunks(PluginInstance* instance, uint32_t* out) {
    cPEQ_ALG* alg = Alg(instance);
    if (alg && out)
        *out = static_cast<uint32_t>(alg->GetNumChunks());
    return 0;
}
KP_EXPORT int32_t KP_GetChunkSize(PluginInstance* instance, uint32_t* size, bool flag,
                                  uint32_t id) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg || !size)
        return -1;
    unsigned long n = 0;
    // The size is written even when GetChunkSize fails, 0 if it set nothing.
    const long err = alg->GetChunkSize(id, flag, n);
    *size = static_cast<uint32_t>(n);
    return static_cast<int32_t>(err);
}
// The chunk's text in a block the host frees.
KP_EXPORT int32_t KP_GetChunk(PluginInstance* instance, uint32_t id, char** data, int32_t* size,
                              bool flag) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg || !data || !size)
        return -1;
    std::string text;
    const long err = alg->GetChunk(id, text, flag);
    // An empty text leaves *data and *size untouched and returns the algorithm's result. The block
    // holds exactly the text, with no terminator, and *size gives its length.
    if (!text.empty()) {
        char* block = static_cast<char*>(std::malloc(text.size()));
        // When the allocation fails, -5023 is returned and nothing is written out.
        if (!block)
            return -5023;
        std::memcpy(block, text.data(), text.size());
        *data = block;
        *size = static_cast<int32_t>(text.size());
    }
    return static_cast<int32_t>(err);
}
KP_EXPORT int32_t KP_SetChunk(PluginInstance* instance, uint32_t id, char* data, uint32_t size) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->SetChunk(id, data, size)) : -1;
}
KP_EXPORT int32_t KP_GetIOPortStatus(PluginInstance* instance, int32_t port, uint32_t item,
                                     int32_t* status) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->GetIOPortStatus(port, item, status)) : -1;
}
KP_EXPORT int32_t KP_SetIOPortStatus(PluginInstance* instance, int32_t port, uint32_t item,
                                     int32_t status) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->SetIOPortStatus(port, item, status)) : -1;
}
KP_EXPORT int32_t KP_ReceiveMessage(PluginInstance* instance, char* message, KCFourCC type) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->ReceiveMessage(message, type)) : -1;
}
KP_EXPORT int32_t KP_ProcessMidi(PluginInstance* instance, QuorlMidiEvent* event) {
    cPEQ_ALG* alg = Alg(instance);
    if (alg && event)
        alg->MidiProcessInput(*event);
    return 0;
}
KP_EXPORT int32_t KP_GetPluginInfo(PluginInstance* instance, uint32_t category, uint32_t item,
                                   int32_t* out) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->GetPluginInfo(category, item, out)) : -1;
}
KP_EXPORT int32_t KP_SetPluginInfo(PluginInstance* instance, uint32_t category, uint32_t item,
                                   int32_t count, char* data) {
    cPEQ_ALG* alg = Alg(instance);
    return alg ? static_cast<int32_t>(alg->SetPluginInfo(category, item, count, data)) : -1;
}

KP_EXPORT int32_t KP_MetersGetValue(PluginInstance* instance, int32_t meter, double* value,
                                    int32_t* clip) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg || meter < 0)
        return -1;
    long c = 0;
    // `value` goes on unchecked. The clip flag comes back through a long temporary, and a null
    // `clip` gets nothing.
    const long err =
        alg->GetMeterManager().GetMeterValue(static_cast<unsigned long>(meter), value, &c);
    if (clip)
        *clip = static_cast<int32_t>(c);
    return static_cast<int32_t>(err);
}
KP_EXPORT int32_t KP_MetersGetInfo(PluginInstance* instance, int32_t meter, QuorlMeterInfo* info) {
    cPEQ_ALG* alg = Alg(instance);
    return alg && info && meter >= 0 ? static_cast<int32_t>(alg->GetMeterManager().GetMeterInfo(
                                           static_cast<unsigned long>(meter), *info))
                                     : -1;
}
KP_EXPORT int32_t KP_MetersResetClip(PluginInstance* instance, int32_t meter) {
    cPEQ_ALG* alg = Alg(instance);
    return alg && meter >= 0 ? static_cast<int32_t>(alg->GetMeterManager().ResetClip(
                                   static_cast<unsigned long>(meter)))
                             : -1;
}
// Called at every idle tick of the host, with or without an editor: a change
// made while the link was down reaches the chip as soon as the link is back.
KP_EXPORT int32_t KP_MetersReadFromDSP(PluginInstance* instance) {
    cPEQ_ALG* alg = Alg(instance);
    if (!alg)
        return -1;
    // The chip is brought back in step before the meters are read; only ReadFromDSP's result is
    // returned.
    alg->KeepChipInStep();
    return static_cast<int32_t>(alg->ReadFromDSP());
}
