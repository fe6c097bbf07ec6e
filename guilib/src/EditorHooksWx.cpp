// The editor part's side of the window-free part: the preset menus on the
// screen, menu titles, the text box and the file dialogs over the toolkit,
// given to the window-free part (guilib/EditorHooks.h) while this library
// is loaded.
#include "foundation/KTErr.h"
#include "foundation/kvFMDialogs.h"
#include "foundation/kvFMWx.h"
#include "guilib/EditorHooks.h"
#include "guilib/MenuEx.h"
#include "guilib/Presets.h"
#include "ui/KCMenu.h"
#include "ui/KCWindow.h"

#include <wx/app.h>
#include <wx/textdlg.h>

// Builds one menu from the groups, a separator between groups and each group's title as a disabled
// item, then shows it; `command` stays -1 unless an item is chosen, and the return is the menu's
// result.
long CPresetsManager::PopUp(const std::vector<CMenuDescription*>& descriptions,
                            KCPoint<short> where, long& command) {
    command = -1;
    KCMenuEx menu;
    KCMenuData& tree = menu.GetMenuData();
    for (const CMenuDescription* d : descriptions) {
        // A separator goes in only once something is already in the menu, so none comes before the
        // first group.
        if (!tree.root.children.empty())
            menu.AppendSeparator();
        if (!d->title.empty()) { // the group's title, not choosable
            // The title's command of -1 never matches a preset command, and the disabled mark
            // keeps it from being chosen.
            auto* title = new KCMenuItemData(d->title.c_str(), -1);
            title->flags |= kMenuItemDataDisabled;
            tree.root.insertSubMenuItem(title);
        }
        for (const CMenuItem& item : d->items)
            tree.root.insertSubMenuItem(
                new KCMenuItemData(item.title.c_str(), static_cast<short>(item.command)));
    }
    if (menuWindow_)
        return menu.ActivatePopUpMenu(*menuWindow_, where, command);
    // With no menu window set, an empty window is passed.
    const KCWindow none; // a chooser may still answer
    return menu.ActivatePopUpMenu(none, where, command);
}

long CPresetsManager::ShowLoadPresetMenu(const CPublicAlg& alg, KCPoint<short> where) {
    KCMenuEx menu;
    std::vector<CMenuDescription*> descriptions;
    LoadMenu_PrepareMenu(alg, menu, descriptions);
    long command = -1;
    const long shown = PopUp(descriptions, where, command);
    // The descriptions come from LoadMenu_PrepareMenu and are deleted here once the menu is
    // closed.
    for (CMenuDescription* d : descriptions)
        delete d;
    // A failure from the menu is returned as it stands; a closed menu with no choice gives
    // eUserCanceled.
    if (shown != 0 || command < 0)
        return shown != 0 ? shown : static_cast<long>(eUserCanceled);
    return RunLoadMenuCommand(alg, command);
}

long CPresetsManager::ShowSavePresetMenu(const CPublicAlg& alg, KCPoint<short> where) {
    CMenuDescription description;
    SaveMenu_PrepareMenu(description);
    // The title is cleared so the save menu shows no heading item.
    description.title.clear();
    long command = -1;
    const long shown = PopUp({&description}, where, command);
    if (shown != 0 || command < 0)
        return shown != 0 ? shown : static_cast<long>(eUserCanceled);
    return RunSaveMenuCommand(alg, command);
}

namespace {

std::wstring MenuTitle(const std::string& text) {
    return KMMenuTextFromBytes(text.c_str());
}

long LoadPresetMenu(CPresetsManager& presets, const CPublicAlg& alg, KCPoint<short> where) {
    return presets.ShowLoadPresetMenu(alg, where);
}

long SavePresetMenu(CPresetsManager& presets, const CPublicAlg& alg, KCPoint<short> where) {
    return presets.ShowSavePresetMenu(alg, where);
}

// The file dialogs: the editor's when the program has none of its own.
void EnsureFileDialogs() {
    // The toolkit's dialogs are installed only when no dialog service exists yet and a toolkit
    // application is running.
    if (!kvFM::GetDialogService() && wxTheApp)
        kvFM::InstallWxDialogService();
}

// Returns false with `text` unchanged when there is no application or top window, or when the box
// is dismissed without OK.
bool AskText(const std::string& prompt, const std::string& caption, std::string& text) {
    if (!wxTheApp || !wxTheApp->GetTopWindow())
        return false;
    wxTextEntryDialog box(wxTheApp->GetTopWindow(), wxString::FromUTF8(prompt),
                          wxString::FromUTF8(caption), wxString::FromUTF8(text));
    if (box.ShowModal() != wxID_OK)
        return false;
    text = box.GetValue().utf8_string();
    return true;
}

const SQGLEditorHooks kHooks{MenuTitle, LoadPresetMenu, SavePresetMenu, EnsureFileDialogs, AskText};

// Given while the library is loaded.
struct SInstalled {
    // Runs when the library is loaded, so the window-free part sees the hooks without any call.
    SInstalled() { QGLSetEditorHooks(&kHooks); }
    ~SInstalled() {
        // Clears the hooks only when they are still this library's, so hooks set since then are
        // kept.
        if (QGLEditorHooks() == &kHooks)
            QGLSetEditorHooks(nullptr);
    }
    SInstalled(const SInstalled&) = delete;
    SInstalled& operator=(const SInstalled&) = delete;
};
const SInstalled gInstalled;

} // namespace
