/*
 * Shows a window holding a one-column list of commands read from an XML command file, and runs the
 * chosen one through the algorithm. Load fills three parallel stores in step: the list's rows,
 * texts_ and addresses_, so a row index picks its text and address. WindowProc sends a
 * double-click to RunCommand, and a right-click offers a "Refresh" menu that calls Load again with
 * the stored path_. The popup menu can be swapped for a process-wide chooser set with
 * SetPopupChooser. Closing the window only hides it.
 */
#include "plugin/Commander.h"

#include "plugin/PeqAlg.h"

#include "foundation/KCStFile.h"
#include "foundation/KUHex.h"
#include "foundation/XMLElement.h"
#include "foundation/XMLText.h"
#include "foundation/kvWxFront.h"

#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

namespace {

// A hand-written command list is far smaller.
constexpr uint64_t kMaxCommanderBytes = 16u << 20;

// A function-local static that every commander shares; while it is empty, the toolkit's popup menu
// is used instead.
CCommander::PopupChooser& Chooser() {
    static CCommander::PopupChooser chooser;
    return chooser;
}

// Returns the zero-based index of the chosen item, or -1 when nothing is chosen.
int32_t ChooseFromMenu(wxWindow* owner, int32_t x, int32_t y,
                       const std::vector<std::string>& items) {
    if (Chooser())
        return Chooser()(owner, x, y, items);
    // Menu ids are the item's index plus one, so "Refresh", the first item, is id 1 and comes back
    // as 0.
    wxMenu menu;
    for (size_t i = 0; i < items.size(); ++i)
        menu.Append(static_cast<int>(i + 1), wxString::FromUTF8(items[i]));
    const int chosen = owner->GetPopupMenuSelectionFromUser(menu, owner->ScreenToClient({x, y}));
    return chosen == wxID_NONE ? -1 : chosen - 1;
}

// "0x%x" first, then "%x"; 0 when neither reads a number.
uint8_t ParseAddress(const std::string& text) {
    // Leading spaces and tabs are skipped; a blank or all-space text gives 0.
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos)
        return 0;
    std::string digits = text.substr(at);
    // The prefix is dropped only when something follows it: for "0x", '0' is read, 'x' ends the
    // number, and the result is 0.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    unsigned long value = 0;
    bool any = false;
    for (char c : digits) {
        const int d = KUHexDigitValue(c);
        if (d < 0)
            break;
        // Reading stops at the first non-hex character, and at most 32 bits are kept; only the low
        // byte is returned, so "0x1A3" gives 0x1A3 and then 0xA3.
        value = (value << 4 | static_cast<unsigned long>(d)) & 0xFFFFFFFFul;
        any = true;
    }
    return any ? static_cast<uint8_t>(value & 0xFF) : 0;
}

} // namespace

// Installs the new chooser and returns the previous one, so the caller can put it back.
CCommander::PopupChooser CCommander::SetPopupChooser(PopupChooser chooser) {
    PopupChooser old = std::move(Chooser());
    Chooser() = std::move(chooser);
    return old;
}

CCommander::~CCommander() {
    // The window (with its list) goes before the base destroys what is left.
    if (GetWindow())
        DestroyWindow();
}

bool CCommander::Create() {
    constexpr uint32_t kCommanderStyle = 0x86CE0000u;
    // Wide enough for its title beside the title bar's buttons.
    return CGenericWindow::Create("DulmDSPCommander", nullptr, "DulmDSP Commander", 30, 30, 350,
                                  400, kCommanderStyle, 0, 0);
}

intptr_t CCommander::OnCreate(const SGenericCreate*) {
    constexpr uint32_t kListStyle = 0x50008001u;
    // If the list cannot be made, the window is still created; every later use of the list checks
    // the cast for null.
    if (!list_.Create(kListViewClass, GetWindow(), nullptr, 0, 0, 0, 0, kListStyle, 0x20, kListId))
        return 0;
    if (auto* list = dynamic_cast<wxListCtrl*>(list_.GetWindow()))
        list->InsertColumn(0, "Commands", wxLIST_FORMAT_LEFT, 200);
    return 0;
}

void CCommander::Show(bool show) {
    wxWindow* w = GetWindow();
    if (!w)
        return;
    if (show)
        kvWx::ShowInFront(w);
    else
        w->Show(false);
}

bool CCommander::IsVisible() const {
    return GetWindow() && GetWindow()->IsShown();
}

std::string CCommander::Name(size_t index) const {
    auto* list = dynamic_cast<wxListCtrl*>(list_.GetWindow());
    return list ? list->GetItemText(static_cast<long>(index)).utf8_string() : std::string();
}

intptr_t CCommander::WindowProc(wxWindow* window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    if (window == GetWindow()) {
        // lParam holds the width in its low 16 bits and the height in the next 16; the list fills
        // the window and its one column takes the whole width.
        if (message == kMsgSize) {
            const int width = static_cast<int>(lParam & 0xFFFF);
            const int height = static_cast<int>((lParam >> 16) & 0xFFFF);
            if (auto* list = dynamic_cast<wxListCtrl*>(list_.GetWindow())) {
                list->SetSize(width, height);
                list->SetColumnWidth(0, width);
            }
            return 0;
        }
        // Only hides the window, so the window and its list are kept for the next Show(true).
        if (message == kMsgClose) {
            Show(false);
            return 0;
        }
        // Only notifications from the list with a non-null payload are read, since lParam is cast
        // and dereferenced.
        if (message == kMsgNotify && wParam == static_cast<uintptr_t>(kListId) && lParam) {
            const auto* n = reinterpret_cast<const SGenericNotify*>(lParam);
            if (n->code == kNotifyRightClick) {
                if (ChooseFromMenu(window, n->x, n->y, {"Refresh"}) == 0)
                    Load(path_);
            } else if (n->code == kNotifyDblClick) {
                RunCommand(n->item);
            }
        }
    }
    // Size and close return early, but notifications still reach the base after being handled
    // here.
    return CGenericWindow::WindowProc(window, message, wParam, lParam);
}

void CCommander::ClearList() {
    if (auto* list = dynamic_cast<wxListCtrl*>(list_.GetWindow()))
        list->DeleteAllItems();
    texts_.clear();
    addresses_.clear();
}

bool CCommander::Load(const std::string& path) {
    // path_ is stored before the read, so Refresh retries the same path even after a failed load.
    path_ = path;
    ClearList();
    // Only a regular file is read (a folder or a pipe in its place is a
    // file that cannot be read), and only up to a bounded size.
    std::string bytes;
    if (kvFM::ReadRegularFile(path, bytes, kMaxCommanderBytes) != eNoErr || bytes.empty())
        return false;
    kvXML::CXMLElement root;
    kvXML::CXMLTreeBuilder builder(root);
    // A parse failure still returns true, leaving an empty list; only a failed read or an empty
    // file return false.
    if (builder.BuildFromSingleBuffer(bytes.data(), static_cast<unsigned long>(bytes.size())) != 0)
        return true;
    auto* list = dynamic_cast<wxListCtrl*>(list_.GetWindow());
    for (const kvXML::CXMLElement* e : root.children) {
        // Only direct children named "Command" are taken, and one lacking a name, address or text
        // is skipped whole, which keeps texts_ and addresses_ aligned.
        if (!e || e->name.c_str() != std::string("Command"))
            continue;
        std::string name, address;
        e->GetAttrib("name", name);
        e->GetAttrib("address", address);
        if (name.empty() || address.empty() || e->text.empty())
            continue;
        addresses_.push_back(ParseAddress(address));
        texts_.push_back(e->text);
        if (list)
            list->InsertItem(list->GetItemCount(), wxString::FromUTF8(name));
    }
    return true;
}

void CCommander::RunCommand(int32_t index) {
    // An index of -1 or past the end is ignored, and so is an address that parsed to 0.
    if (!alg_ || index < 0 || static_cast<size_t>(index) >= texts_.size())
        return;
    const uint8_t address = addresses_[static_cast<size_t>(index)];
    const std::string& text = texts_[static_cast<size_t>(index)];
    if (address == 0 || text.empty())
        return;
    alg_->RunCommanderScript(address, text.c_str());
}
