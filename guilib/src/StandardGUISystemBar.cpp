// The editor's system bar and the algorithm's events: the buttons' hooks,
// their states and texts, and what the editor does when a preset, a setup's
// values, its title or the active setup change.
#include "guilib/Algorithm.h"
#include "guilib/MessageService.h"
#include "guilib/StandardGUI.h"

namespace {

// Any setup other than eSetupA gives "B"; only the rename prompt uses the letter.
const char* SetupLetter(EPluginSetup setup) {
    return setup == eSetupA ? "A" : "B";
}

} // namespace

// --- The algorithm's events -----------------------------------------------------

void CStandardGUI_X::PresetLoaded() {
    const ViewChangeScope changing;
    // The undo step of a tool-bar load closes before the values count as
    // the preset's again, as a reset's does.
    FinishGesture();
    // Without an algorithm the modified flags stay as they are, but AfterPresetChange still
    // re-evaluates the buttons and redraws.
    if (alg_)
        PresetModifiedReset(alg_->GetActiveSetup());
    AfterPresetChange();
}

void CStandardGUI_X::PresetModified(EPluginSetup setup) {
    const ViewChangeScope changing;
    // The editor redraws only when SetModified returns true and the setup is the one on show. A
    // setup of -1, or having no algorithm, counts as on show; a flag set on the hidden setup is
    // stored without a redraw.
    if (SetModified(setup, true) && (!alg_ || setup == -1 || alg_->GetActiveSetup() == setup))
        CDrawable::SetRefresh();
}

void CStandardGUI_X::SetupTitleChanged(EPluginSetup, const std::string*) {
    const ViewChangeScope changing;
    // Only Undo and Redo have their availability re-evaluated here; the title itself is not stored
    // by this method.
    UpdateToolbarStates();
}

void CStandardGUI_X::ActiveSetupChanged(EPluginSetup) {
    const ViewChangeScope changing;
    // Any open gesture is closed and the selection dropped before the redraw.
    FinishGesture();
    ClearSelection();
    UpdateToolbarStates();
    CDrawable::SetRefresh();
}

void CStandardGUI_X::AfterPresetChange() {
    // The algorithm's parameters are refreshed before the buttons and the whole editor are
    // redrawn.
    if (alg_)
        alg_->RefreshAllParams();
    UpdateToolbarStates();
    CDrawable::SetRefresh();
}

// --- The buttons ----------------------------------------------------------------------

void CStandardGUI_X::ExecuteToolbarButton(const X_CToolbarButton& button) {
    // Clicks on an unavailable button are ignored. Names must match exactly; any name not listed
    // below goes to the plugin-specific handler.
    if (!button.available)
        return;
    const std::string& n = button.name;
    // The button's bottom-left corner, where the Load and Save menus open: a rect with left 10 and
    // bottom 30 gives (10, 30).
    const KCPoint<short> below(button.rect.left, button.rect.bottom);
    if (n == "About")
        System_ExecuteAbout();
    else if (n == "Copy")
        System_ExecuteCopy();
    else if (n == "Help")
        System_ExecuteHelp();
    else if (n == "Load")
        System_ExecuteLoadPreset(below);
    else if (n == "Save")
        System_ExecuteSavePreset(below);
    else if (n == "Next")
        System_ExecuteNextPreset();
    else if (n == "Prev")
        System_ExecutePrevPreset();
    else if (n == "Undo")
        System_ExecuteUndo(1);
    else if (n == "Redo")
        System_ExecuteRedo(1);
    else if (n == "Switch")
        System_ExecuteSwitch();
    else if (n == "Rename")
        System_ExecuteRenameSetup();
    else if (n == "Reset")
        System_ExecuteReset();
    else
        System_ExecutePluginSpecific(n);
}

void CStandardGUI_X::NotifyToolbar_updateIndex(const char* name) {
    if (!name)
        return;
    const std::string n = name;
    kvUndo::KTUndoManagerType& undo = *GetUndoManagerRef();
    for (X_CToolbarButton& b : toolbar_) {
        if (b.name != n)
            continue;
        // Undo and Redo follow the undo manager; every other named button becomes available.
        const bool available = n == "Undo" ? undo.CanUndo() : n == "Redo" ? undo.CanRedo() : true;
        // A button is repainted only when its availability changes. Every button with that name is
        // updated, not just the first.
        if (available != b.available) {
            b.available = available;
            SetRefresh(b.rect);
        }
    }
}

void CStandardGUI_X::NotifyToolbar_update(const char* name, std::string& text) {
    if (!name)
        return;
    for (X_CToolbarButton& b : toolbar_) {
        if (b.name != name)
            continue;
        // The text argument is both input and output. When it differs, the button takes the new
        // text and the caller gets the old one back: the button "x" with text "y" ends as button
        // "y" with text "x". When it matches, the caller's copy is set from the button. With no
        // match, the text is left unchanged.
        if (b.text != text) {
            std::swap(b.text, text);
            SetRefresh(b.rect);
        } else {
            text = b.text;
        }
    }
}

void CStandardGUI_X::UpdateToolbarStates() {
    // Only the Undo and Redo buttons depend on state, so they are the only ones refreshed.
    for (const char* name : {"Undo", "Redo"})
        NotifyToolbar_updateIndex(name);
}

// --- The hooks ------------------------------------------------------------------------

void CStandardGUI_X::Message(const std::string& text, const char* caption) {
    // The message goes through the algorithm when there is one, and straight to the message
    // service otherwise; both show it as information.
    if (alg_)
        alg_->DisplayMessage(text, caption, KMMessageService::kInformation);
    else
        KMMessageService::Show(text, caption, KMMessageService::kInformation);
}

void CStandardGUI_X::System_ExecuteAbout() {
    FinishGesture();
    // A valid about image is shown by setting the flag and redrawing, and no message box appears.
    if (aboutImage_.IsValid()) {
        aboutShown_ = true;
        CDrawable::SetRefresh();
        return;
    }
    std::string text;
    // Non-empty info strings 0 to 3 are joined with newlines: "X", "", "Y", "" gives "X\nY".
    // Without an algorithm the text stays empty, but the box is still shown.
    for (int i = 0; alg_ && i < 4; ++i)
        if (!alg_->GetInfoString(i).empty())
            text += (text.empty() ? "" : "\n") + alg_->GetInfoString(i);
    Message(text, "About");
}

void CStandardGUI_X::System_ExecuteCopy() {
    FinishGesture();
    if (!alg_)
        return;
    const EPluginSetup from = alg_->GetActiveSetup();
    // The target is always the other setup. Its modified flag is copied only when CopySetup
    // returns 0.
    const EPluginSetup to = from == eSetupA ? eSetupB : eSetupA;
    // The title reaches this editor, as every tied one, through the
    // algorithm's broadcaster.
    if (alg_->CopySetup(from, to) == 0)
        modified_[to] = modified_[from];
}

void CStandardGUI_X::System_ExecuteHelp() {
    FinishGesture();
    Message(
        "Drag a control, or click it and use the arrow keys, to change its value; Tab moves "
        "between controls.\n"
        "Prev and Next load the previous and next preset; Load and Save open the preset menus.\n"
        "Undo and Redo step back and forward through your changes.\n"
        "Switch makes the other setup (A or B) active; Copy copies the active setup onto the "
        "other one; Rename names the active setup.\n"
        "Reset gives every parameter its reset value.",
        "Help");
}

void CStandardGUI_X::System_ExecuteLoadPreset(KCPoint<short> where) {
    FinishGesture();
    // No algorithm or no presets manager means nothing happens and no undo step is recorded.
    CPresetsManager* presets = alg_ ? alg_->GetPresetsManager() : nullptr;
    if (!presets)
        return;
    presets->SetMenuWindow(window_);
    // All parameters are recorded before the menu opens, so the load can be undone.
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoAllParams);
    presets->LoadPresetMenu(CPublicAlg(alg_), where);
    FinishGesture();
}

void CStandardGUI_X::System_ExecuteSavePreset(KCPoint<short> where) {
    FinishGesture();
    if (CPresetsManager* presets = alg_ ? alg_->GetPresetsManager() : nullptr) {
        presets->SetMenuWindow(window_);
        // Only a save that returns 0 marks the active setup as unmodified.
        if (presets->SavePresetMenu(CPublicAlg(alg_), where) == 0)
            PresetModifiedReset(alg_->GetActiveSetup());
    }
}

void CStandardGUI_X::System_ExecuteNextPreset() {
    FinishGesture();
    CPresetsManager* presets = alg_ ? alg_->GetPresetsManager() : nullptr;
    if (!presets)
        return;
    // This is the same undo pattern as Load, without a menu: record every parameter, step, then
    // close the gesture.
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoAllParams);
    presets->StepPreset(CPublicAlg(alg_), true);
    FinishGesture();
}

void CStandardGUI_X::System_ExecutePrevPreset() {
    FinishGesture();
    CPresetsManager* presets = alg_ ? alg_->GetPresetsManager() : nullptr;
    if (!presets)
        return;
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoAllParams);
    presets->StepPreset(CPublicAlg(alg_), false);
    FinishGesture();
}

void CStandardGUI_X::System_ExecutePluginSpecific(const std::string& name) {
    FinishGesture();
    if (alg_)
        alg_->ActivatePluginSpecificToolBar(name);
    // The whole editor is redrawn, whether or not there is an algorithm.
    SetRefresh();
}

void CStandardGUI_X::System_ExecuteUndo(unsigned short count) {
    StepUndo(count, false);
}

void CStandardGUI_X::System_ExecuteRedo(unsigned short count) {
    StepUndo(count, true);
}

void CStandardGUI_X::StepUndo(unsigned short count, bool redo) {
    FinishGesture();
    kvUndo::KTUndoManagerType& undo = *GetUndoManagerRef();
    // The loop stops early when the stack runs out: a count of 3 with one undoable step calls Undo
    // once. A count of 0 steps nothing but still refreshes the buttons and redraws.
    for (unsigned short i = 0; i < count && (redo ? undo.CanRedo() : undo.CanUndo()); ++i) {
        if (redo)
            undo.Redo();
        else
            undo.Undo();
    }
    UpdateToolbarStates();
    SetRefresh();
}

void CStandardGUI_X::System_ExecuteSwitch() {
    FinishGesture();
    if (!alg_)
        return;
    // The toggle tells every listener, this editor among them.
    alg_->ToggleActiveSetup(alg_->GetActiveSetup());
    // The device takes the values of the setup that is active now.
    alg_->UpdateDSPCoefs(true);
}

void CStandardGUI_X::System_ExecuteRenameSetup() {
    FinishGesture();
    if (!alg_)
        return;
    const EPluginSetup setup = alg_->GetActiveSetup();
    std::string title = alg_->GetSetupName(setup);
    // The prompt is prefilled with the current name. Cancelling, or keeping the same name, leaves
    // the setup untouched.
    if (!KMMessageService::AskText(std::string("Name of setup ") + SetupLetter(setup) + ":",
                                   "Rename Setup", title) ||
        title == alg_->GetSetupName(setup))
        return;
    alg_->SetSetupName(title, setup);
}

void CStandardGUI_X::System_ExecuteReset() {
    FinishGesture();
    if (!alg_)
        return;
    // All parameters are recorded before any value changes, so the whole reset is one undoable
    // step.
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoAllParams);
    const EPluginSetup setup = alg_->GetActiveSetup();
    std::vector<sCONTROL_PARAM>& params = *alg_->GetParamVector();
    alg_->ReapplyValues([&] {
        for (unsigned long i = 0; i < params.size(); ++i) {
            const sCONTROL_PARAM& p = params[i];
            // Only parameters held by presets are reset, and only when their state or real-world
            // value differs from the reset ones in the active setup. The others are not touched.
            if (p.IsHeldByPresets() &&
                (p.state[setup] != p.resetState || p.realWorld[setup] != p.resetRealWorld))
                alg_->SetParamRealWorld(i, p.resetRealWorld);
        }
    });
    FinishGesture();
    // The active setup is then marked as unmodified, and everything is refreshed as after a preset
    // load.
    PresetModifiedReset(setup);
    AfterPresetChange();
}
