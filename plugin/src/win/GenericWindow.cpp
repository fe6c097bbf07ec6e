/*
 * Wraps wxWidgets windows in objects driven by one message procedure, and moves values between
 * dialog controls and program variables. Create and RunModal build a frame, panel, list control or
 * template-built dialog and bind its toolkit events. Those events become messages that
 * StaticWindowProc routes, through a process-wide window-to-object map, to the object's
 * WindowProc. DestroyWindow sends the destruction messages and removes the mapping. The Exchange
 * functions fill (save false) or read (save true) one control by id. Their text passes through a
 * byte-preserving mapping, so bytes that are not valid UTF-8 survive a round trip through a
 * control, and numbers are scanned and printed under the "C" locale.
 */
#include "plugin/GenericWindow.h"

#include "DialogTemplate.h"

#include "foundation/KUUtils.h"
#include "foundation/ResConverters.h"
#include "foundation/XMLElement.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// Window to object: the shared procedure's way from a window to its object.
// Both tables go with the library when it is closed (its windows are gone
// by then).
std::map<wxWindow*, CGenericWindow*>& HandleMap() {
    // Entries are added by Attach and dropped on a destruction message or by DestroyWindow;
    // attaching a window again keeps only its latest object.
    static std::map<wxWindow*, CGenericWindow*> map;
    return map;
}

// Registered classes: (instance, name) to atom.
using ClassKey = std::pair<const KTResContainerType*, std::string>;
// Keyed by container and name, so one name can be registered once per resource container; the
// value is the atom its registering object later unregisters.
std::map<ClassKey, uint16_t>& ClassTable() {
    static std::map<ClassKey, uint16_t> table;
    return table;
}

// Atoms count up from 0xC000. After 0xFFFF the 16-bit counter wraps to 0 and is set back to
// 0xC000, so 0 is never handed out and stays free to mean "no class" in classAtom_. Registering an
// existing key overwrites its atom.
uint16_t RegisterClass(const KTResContainerType* instance, const std::string& name) {
    static uint16_t next = 0xC000;
    const uint16_t atom = next++;
    if (next == 0)
        next = 0xC000;
    ClassTable()[{instance, name}] = atom;
    return atom;
}

// Removes only the first entry holding this atom; an atom not in the table is ignored.
void UnregisterClass(uint16_t atom) {
    auto& table = ClassTable();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->second == atom) {
            table.erase(it);
            return;
        }
}

// Width goes in the low 16 bits and height in the high 16 bits: 640 by 480 gives 0x01E00280. Each
// part is cut to 16 bits, so sizes above 65535 wrap.
intptr_t PackSize(int width, int height) {
    return static_cast<intptr_t>((static_cast<uint32_t>(width) & 0xFFFF) |
                                 ((static_cast<uint32_t>(height) & 0xFFFF) << 16));
}

// Builds the command layout WindowProc unpacks: the control id in the low word of wParam, the
// notification code in the high word, and the control in lParam. The message goes to the top
// window's object, not to the control's.
void SendCommand(wxWindow* top, wxCommandEvent& e, int32_t code) {
    auto* control = dynamic_cast<wxWindow*>(e.GetEventObject());
    const uint32_t id = static_cast<uint32_t>(e.GetId()) & 0xFFFF;
    CGenericWindow::StaticWindowProc(top, kMsgCommand, id | (static_cast<uint32_t>(code) << 16),
                                     reinterpret_cast<intptr_t>(control));
}

} // namespace

// Destroying the window first lets this object still receive the destruction messages; the class
// is unregistered only if Create registered it for this object.
CGenericWindow::~CGenericWindow() {
    if (window_)
        DestroyWindow();
    if (classAtom_ != 0)
        UnregisterClass(classAtom_);
}

// Matches the name under any container, unlike Create, which looks up the (instance, name) pair.
bool CGenericWindow::IsClassRegistered(const std::string& name) {
    for (const auto& [key, atom] : ClassTable())
        if (key.second == name)
            return true;
    return false;
}

CGenericWindow* CGenericWindow::FromWindow(wxWindow* window) {
    auto it = HandleMap().find(window);
    return it == HandleMap().end() ? nullptr : it->second;
}

void CGenericWindow::Attach(wxWindow* window) {
    HandleMap()[window] = this;
    window_ = window;
}

// Finds the object for a message from the create data's param on the two creation messages, from
// lParam itself on kMsgInitDialog (RunModal passes this), and from the map otherwise. The first
// two cases also attach the object, so later messages find it. A window with no object gets 0.
intptr_t CGenericWindow::StaticWindowProc(wxWindow* window, uint32_t message, uintptr_t wParam,
                                          intptr_t lParam) {
    CGenericWindow* object = nullptr;
    if (message == kMsgNcCreate || message == kMsgCreate) {
        const auto* create = reinterpret_cast<const SGenericCreate*>(lParam);
        object = create ? static_cast<CGenericWindow*>(create->param) : nullptr;
        if (object)
            object->Attach(window);
    } else if (message == kMsgInitDialog) {
        object = reinterpret_cast<CGenericWindow*>(lParam);
        if (object)
            object->Attach(window);
    } else {
        object = FromWindow(window);
    }
    const intptr_t result = object ? object->WindowProc(window, message, wParam, lParam) : 0;
    // Whichever destruction message comes first detaches the object, so window_ no longer points
    // at the dying window and later messages for it find no object.
    if ((message == kMsgDestroy || message == kMsgNcDestroy) && object) {
        object->window_ = nullptr;
        HandleMap().erase(window);
    }
    return result;
}

// Coordinates are edges, so the size is right minus left by bottom minus top. Returns false when a
// child style has no parent, when OnCreate answers -1, or when no window stays attached after
// creation.
bool CGenericWindow::Create(const char* className, wxWindow* parent, const char* title,
                            int32_t left, int32_t top, int32_t right, int32_t bottom,
                            uint32_t style, uint32_t exStyle, int32_t id) {
    const std::string name = className ? className : kDefaultClass;
    const bool listView = name == kListViewClass; // a class of the system
    // The class is registered only when its (instance, name) pair is new; an object that finds it
    // already there does not set classAtom_, so only the registering object unregisters it.
    if (!listView && ClassTable().find({instance, name}) == ClassTable().end())
        classAtom_ = RegisterClass(instance, name);
    const wxPoint pos(left, top);
    // A reversed rectangle gives a zero size: left 10 and right 5 give width 0.
    const wxSize size(std::max(0, right - left), std::max(0, bottom - top));
    const bool child = (style & kStyleChild) != 0 || listView;
    if (child && !parent)
        return false;
    wxWindow* w = nullptr;
    if (listView) {
        w = new wxListCtrl(parent, id, pos, size, wxLC_REPORT | wxLC_SINGLE_SEL);
    } else if (child) {
        w = new wxPanel(parent, id, pos, size);
    } else {
        long s = 0;
        // The caption flag is tested with all its bits, so a style holding only part of them gets
        // no caption.
        if ((style & kStyleCaption) == kStyleCaption)
            s |= wxCAPTION;
        if (style & kStyleSysMenu)
            s |= wxSYSTEM_MENU | wxCLOSE_BOX;
        if (style & kStyleSizing)
            s |= wxRESIZE_BORDER;
        if (style & kStyleMinimizeBox)
            s |= wxMINIMIZE_BOX;
        w = new wxFrame(parent, wxID_ANY, wxString::FromUTF8(title ? title : ""), pos, size, s);
        w->SetSize(left, top, size.x, size.y);
    }
    // Only top-level windows get the message bindings. Command events from controls inside a child
    // panel propagate up to the top-level window and are reported to that window's object.
    if (!child)
        BindEvents(w);
    else if (listView)
        w->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent& e) {
            auto* list = dynamic_cast<wxListCtrl*>(e.GetEventObject());
            if (!list)
                return;
            // A context menu opened from the keyboard carries wxDefaultPosition, so the mouse
            // position is used instead.
            const wxPoint screen =
                e.GetPosition() == wxDefaultPosition ? wxGetMousePosition() : e.GetPosition();
            int flags = 0;
            SGenericNotify n;
            n.from = list;
            n.id = list->GetId();
            n.code = kNotifyRightClick;
            // The hit test takes client coordinates; with no item under the point the index is
            // wxNOT_FOUND, -1.
            n.item = static_cast<int32_t>(list->HitTest(list->ScreenToClient(screen), flags));
            n.x = screen.x;
            n.y = screen.y;
            // The notification goes to the list's parent, whose object handles it; the struct on
            // the stack lives only for this call.
            StaticWindowProc(list->GetParent(), kMsgNotify, static_cast<uintptr_t>(n.id),
                             reinterpret_cast<intptr_t>(&n));
        });
    // A window that wx destroys by itself (a closing application takes its
    // top-level windows along) leaves no stale handle behind.
    w->Bind(wxEVT_DESTROY, [w](wxWindowDestroyEvent& e) {
        // Skip lets wx go on with its own handling. Only the window's own event counts, and only
        // while it still has an object. DestroyWindow removes the map entry before calling
        // Destroy, so this handler does nothing for windows torn down through it.
        e.Skip();
        if (e.GetEventObject() != w || !FromWindow(w))
            return;
        StaticWindowProc(w, kMsgDestroy, 0, 0);
        StaticWindowProc(w, kMsgNcDestroy, 0, 0);
    });
    // Both creation messages carry the same create data: NcCreate attaches this object to w, and
    // Create runs OnCreate.
    SGenericCreate create{this, left, top, size.x, size.y, style};
    StaticWindowProc(w, kMsgNcCreate, 0, reinterpret_cast<intptr_t>(&create));
    if (StaticWindowProc(w, kMsgCreate, 0, reinterpret_cast<intptr_t>(&create)) == -1) {
        DestroyWindow();
        return false;
    }
    (void)exStyle;
    // A child is hidden unless the visible style is set; a frame starts hidden in wx and is shown
    // only with that style.
    if (child)
        w->Show((style & kStyleVisible) != 0);
    else if (style & kStyleVisible)
        w->Show();
    return window_ != nullptr;
}

// Each handler captures w and looks up the object through the map when it runs, so events after
// destruction reach no object.
void CGenericWindow::BindEvents(wxWindow* w) {
    // Skip keeps wx's own layout; the client area, not the outer size, is packed as PackSize lays
    // it out.
    w->Bind(wxEVT_SIZE, [w](wxSizeEvent& e) {
        e.Skip();
        const wxSize client = w->GetClientSize();
        StaticWindowProc(w, kMsgSize, 0, PackSize(client.x, client.y));
    });
    // The close event is not skipped, so wx does not close the window itself. A plain window gets
    // kMsgClose, which WindowProc's default case passes to DefaultProc and from there to
    // DestroyWindow.
    w->Bind(wxEVT_CLOSE_WINDOW, [w](wxCloseEvent&) {
        // A dialog's close box is its Cancel.
        if (CGenericWindow* object = FromWindow(w); object && object->IsDialogMode())
            StaticWindowProc(w, kMsgCommand, kIdCancel, 0);
        else
            StaticWindowProc(w, kMsgClose, 0, 0);
    });
    // Command events from controls propagate up to this window, so one binding per event type
    // covers every control inside it.
    for (auto type : {wxEVT_BUTTON, wxEVT_RADIOBUTTON, wxEVT_CHECKBOX})
        w->Bind(type, [w](wxCommandEvent& e) { SendCommand(w, e, kNotifyClicked); });
    w->Bind(wxEVT_COMBOBOX, [w](wxCommandEvent& e) { SendCommand(w, e, kNotifySelChange); });
    // A slider sends kMsgVScroll with the slider in lParam and 0 in wParam, whatever its
    // orientation.
    w->Bind(wxEVT_SLIDER, [w](wxCommandEvent& e) {
        StaticWindowProc(w, kMsgVScroll, 0, reinterpret_cast<intptr_t>(e.GetEventObject()));
    });
    // A double-click or Enter on a list item becomes a notify message to the list's parent, with
    // the item index and the mouse position in screen coordinates.
    w->Bind(wxEVT_LIST_ITEM_ACTIVATED, [w](wxListEvent& e) {
        SGenericNotify n;
        n.from = dynamic_cast<wxWindow*>(e.GetEventObject());
        n.id = e.GetId();
        n.code = kNotifyDblClick;
        n.item = static_cast<int32_t>(e.GetIndex());
        const wxPoint mouse = wxGetMousePosition();
        n.x = mouse.x;
        n.y = mouse.y;
        StaticWindowProc(n.from ? n.from->GetParent() : w, kMsgNotify, static_cast<uintptr_t>(n.id),
                         reinterpret_cast<intptr_t>(&n));
    });
}

// Fills the controls from the members, DataExchange with save false.
intptr_t CGenericWindow::OnInitDialog() {
    DataExchange(false);
    return 1;
}

// A zero from DataExchange keeps the dialog open, leaving the user to correct the value it
// rejected.
void CGenericWindow::OnOK() {
    if (DataExchange(true) != 0)
        EndDialog(kIdOK);
}

// Ends without reading the controls, so the members keep the values they had.
void CGenericWindow::OnCancel() {
    EndDialog(kIdCancel);
}

// dialogMode_ follows whichever of kMsgCreate or kMsgInitDialog came last. In dialog mode
// unhandled messages are dropped; otherwise they go to DefaultProc.
intptr_t CGenericWindow::WindowProc(wxWindow* window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
    switch (message) {
    case kMsgCreate:
        dialogMode_ = 0;
        return OnCreate(reinterpret_cast<const SGenericCreate*>(lParam));
    case kMsgInitDialog:
        dialogMode_ = 1;
        return OnInitDialog();
    case kMsgCommand: {
        const auto id = static_cast<int32_t>(wParam & 0xFFFF);
        // The code is sign-extended from its 16 bits, so a code sent as -2 (high word 0xFFFE)
        // comes back as -2.
        const auto code = static_cast<int32_t>(static_cast<int16_t>((wParam >> 16) & 0xFFFF));
        // A nonzero OnCommand means the command was handled, which also keeps OK and Cancel from
        // their default handling.
        if (OnCommand(id, code, reinterpret_cast<wxWindow*>(lParam)) != 0)
            return 0;
        if (id == kIdOK) {
            OnOK();
            return 1;
        }
        if (id == kIdCancel) {
            OnCancel();
            return 1;
        }
        return 0;
    }
    default:
        return dialogMode_ ? 0 : DefaultProc(window, message, wParam, lParam);
    }
}

// Only kMsgClose for the attached window does anything; every other message is dropped with 0.
intptr_t CGenericWindow::DefaultProc(wxWindow* window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kMsgClose && window == window_)
        DestroyWindow();
    return 0;
}

// Sends the destruction messages while objects are still mapped, then hands the toolkit window to
// wx for deletion.
void CGenericWindow::DestroyWindow() {
    wxWindow* w = window_;
    if (!w)
        return;
    // Destruction messages: the window first, then the windows inside it.
    std::vector<wxWindow*> inside;
    // The inner windows are gathered into a vector first, because each destruction message erases
    // map entries and would disturb a loop over the map. A window counts when w appears anywhere
    // among its ancestors.
    for (const auto& [window, object] : HandleMap())
        for (wxWindow* p = window->GetParent(); p; p = p->GetParent())
            if (p == w) {
                inside.push_back(window);
                break;
            }
    StaticWindowProc(w, kMsgDestroy, 0, 0);
    for (wxWindow* c : inside)
        StaticWindowProc(c, kMsgDestroy, 0, 0);
    for (wxWindow* c : inside)
        StaticWindowProc(c, kMsgNcDestroy, 0, 0);
    StaticWindowProc(w, kMsgNcDestroy, 0, 0);
    window_ = nullptr;
    HandleMap().erase(w);
    // wx deletes top-level windows later, at idle time, so the window is hidden to disappear at
    // once.
    if (w->IsTopLevel())
        w->Hide();
    w->Destroy();
}

// Stores what RunModal reads: the template number, the parent to disable and raise, and the
// container to load from. A null container makes RunModal use the host program's.
void CGenericWindow::SetDialogInfo(int32_t resource, wxWindow* parent, KTResContainerType* module) {
    dialogResource = resource;
    parentWindow = parent;
    instance = module;
}

namespace {

// The host program's own resource container, opened as data for one modal
// run (the resource manager shares one container per file, so a program
// that has opened itself already gets that one) and closed after it.
class HostProgramContainer {
public:
    HostProgramContainer() {
        std::error_code ec;
        // The program's path comes from /proc/self/exe; on any failure container_ stays null and
        // RunModal returns -1.
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec && RMOpenResContainer(kvFM::KCStPath(program.string()), 0, container_) != 0)
            container_ = nullptr;
    }
    ~HostProgramContainer() {
        if (container_)
            RMCloseResContainer(container_);
    }
    HostProgramContainer(const HostProgramContainer&) = delete;
    HostProgramContainer& operator=(const HostProgramContainer&) = delete;
    KTResContainerType* Get() const { return container_; }

private:
    KTResContainerType* container_ = nullptr;
};

} // namespace

// Returns the code given to EndDialog, or -1 when no container, template or dialog is available.
// The optional container stays open until the function returns.
intptr_t CGenericWindow::RunModal() {
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    // Without a module of its own the dialog comes from the host program's.
    std::optional<HostProgramContainer> program;
    KTResContainerType* module = instance;
    if (!module)
        module = program.emplace().Get();
    // The number must fit in a non-negative short, 0 to 0x7FFF, because it is passed as one.
    if (!module || dialogResource < 0 || dialogResource > 0x7FFF ||
        GetXMLResource(module, KCFourCC(KV_FOURCC("XDlg")), static_cast<short>(dialogResource),
                       root, resource) != 0)
        return -1;
    wxDialog* dialog = nullptr;
    // groupStarts_ is handed to the builder, and StartsGroup reads it later for radio groups.
    if (root)
        dialog = BuildDialogFromTemplate(*root, parentWindow, groupStarts_);
    // The resource is released as soon as the dialog is built; root is not used after this.
    RMReleaseResource(resource);
    if (!dialog)
        return -1;
    wxWindow* parent = parentWindow;
    // The parent is disabled only if it was enabled and re-enabled only then, so a parent that was
    // already disabled stays that way.
    const bool disableParent = parent && parent->IsEnabled();
    if (disableParent)
        parent->Disable();
    BindEvents(dialog);
    // Escape is tied to the Cancel id, while the close box already becomes Cancel through
    // BindEvents.
    dialog->SetEscapeId(kIdCancel);
    // Attaches this object to the dialog and sets dialog mode, then fills the controls through
    // OnInitDialog before the dialog is shown.
    StaticWindowProc(dialog, kMsgInitDialog, 0, reinterpret_cast<intptr_t>(this));
    // Blocks until EndModal; its argument becomes the result.
    const intptr_t code = dialog->ShowModal();
    DestroyWindow();
    // The set refers to controls of the dialog just destroyed.
    groupStarts_.clear();
    if (disableParent)
        parent->Enable();
    if (parent)
        parent->Raise();
    return code;
}

// Does nothing unless the attached window is a dialog in its modal loop, so calling it outside
// RunModal has no effect.
void CGenericWindow::EndDialog(intptr_t code) {
    if (auto* dialog = dynamic_cast<wxDialog*>(window_); dialog && dialog->IsModal())
        dialog->EndModal(static_cast<int>(code));
}

// FindWindow searches the window's descendants by id; the result is null without a window or
// without a match.
wxWindow* CGenericWindow::Control(int32_t id) const {
    return window_ ? window_->FindWindow(id) : nullptr;
}

bool CGenericWindow::StartsGroup(const wxWindow* control) const {
    return groupStarts_.count(control) != 0;
}

void CGenericWindow::EnableControl(int32_t id, bool on) const {
    if (wxWindow* c = Control(id))
        c->Enable(on);
}

// Data exchange.

namespace {

// Bytes that are no part of a UTF-8 character, and the NUL byte (which
// would end the text inside the toolkit), are shown as characters of a
// private-use block, one per byte, and turn back into that byte.
constexpr uint32_t kByteCharBase = 0xF700;
// Byte 0x00 maps to U+F700, and bytes 0x80 to 0xFF map to U+F780 through U+F7FF; bytes 0x01 to
// 0x7F are valid UTF-8 by themselves and need no mapping.
constexpr uint32_t kByteCharFirst = kByteCharBase + 0x80, kByteCharLast = kByteCharBase + 0xFF;

// True for exactly the characters the byte mapping can produce.
bool IsByteChar(uint32_t code) {
    return code == kByteCharBase || (code >= kByteCharFirst && code <= kByteCharLast);
}

// The length of the well-formed UTF-8 character at `at` (0 when there is
// none) and its code point.
size_t DecodeUtf8(const std::string& bytes, size_t at, uint32_t& code) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return KUUtf8Decode(data + at, data + bytes.size(), code);
}

} // namespace

// Example: the bytes 61 FF 62 give 'a', U+F7FF, 'b'; a NUL byte becomes U+F700 rather than ending
// the text.
wxString TextToWx(const std::string& bytes) {
    wxString out;
    for (size_t at = 0; at < bytes.size();) {
        uint32_t code = 0;
        const size_t length = DecodeUtf8(bytes, at, code);
        // A character of the byte block itself goes byte by byte as well,
        // so that it comes back unchanged.
        if (length == 0 || code == 0 || IsByteChar(code)) {
            // The UTF-8 form of U+F780, EF 9E 80, is itself sent as three byte characters: U+F7EF,
            // U+F79E and U+F780.
            out += wxUniChar(kByteCharBase + static_cast<unsigned char>(bytes[at]));
            ++at;
        } else {
            out += wxUniChar(code);
            at += length;
        }
    }
    return out;
}

// With the text as its own shown text, every byte character in it turns back into its byte.
std::string WxToText(const wxString& text) {
    return WxToText(text, {text});
}

namespace {

// How many characters at the start and at the end of `text` are those of
// `shown` there: what the user left as it was shown. The two parts never
// overlap.
std::pair<size_t, size_t> UnchangedEnds(const std::wstring& text, const std::wstring& shown) {
    // Example: shown "abXcd" and text "abYYcd" give head 2 and tail 2. The tail is limited to
    // limit - head, that is 3, and stops where Y meets X.
    const size_t limit = std::min(text.size(), shown.size());
    size_t head = 0;
    while (head < limit && text[head] == shown[head])
        ++head;
    size_t tail = 0;
    while (tail < limit - head && text[text.size() - 1 - tail] == shown[shown.size() - 1 - tail])
        ++tail;
    return {head, tail};
}

// What the mapping last showed in a control.
class CShownText final : public wxClientData {
public:
    // Kept as client data on the control; SetControlText replaces it on each change.
    explicit CShownText(const wxString& text) : text_(text) {}
    const wxString& Text() const { return text_; }

private:
    wxString text_;
};

} // namespace

// Only byte characters inside the kept ends turn back into bytes; one typed or pasted into the
// changed middle is written as its UTF-8 form. In the example above, positions 0-1 and 4-5 map
// back, and the two Y characters go out as UTF-8.
std::string WxToText(const wxString& text, const std::vector<wxString>& shown) {
    const std::wstring chars = text.ToStdWstring();
    // The shown text the user's text keeps most of.
    size_t head = 0, tail = 0;
    for (const wxString& s : shown) {
        const auto [h, t] = UnchangedEnds(chars, s.ToStdWstring());
        // Ties keep the earlier candidate; with no candidates, or none sharing an end, every
        // character is written as UTF-8.
        if (h + t > head + tail) {
            head = h;
            tail = t;
        }
    }
    std::string out;
    for (size_t i = 0; i < chars.size(); ++i) {
        const auto code = static_cast<uint32_t>(chars[i]);
        const bool mapped = i < head || i >= chars.size() - tail;
        if (mapped && IsByteChar(code))
            out += static_cast<char>(code - kByteCharBase);
        else
            KUAppendUtf8(code, out);
    }
    return out;
}

// The candidates are the text SetControlText last put in and, for a combo box, its list items too,
// so a chosen item maps back as well. Other controls are read through their label.
std::string ControlText(wxWindow* control) {
    if (!control)
        return {};
    std::vector<wxString> shown;
    if (const auto* mapped = dynamic_cast<const CShownText*>(control->GetClientObject()))
        shown.push_back(mapped->Text());
    if (auto* text = dynamic_cast<wxTextCtrl*>(control))
        return WxToText(text->GetValue(), shown);
    if (auto* combo = dynamic_cast<wxComboBox*>(control)) {
        // Its list holds only texts the mapping made; choosing an item
        // shows it.
        for (const wxString& item : combo->GetStrings())
            shown.push_back(item);
        return WxToText(combo->GetValue(), shown);
    }
    return WxToText(control->GetLabel(), shown);
}

void SetControlText(wxWindow* control, const std::string& text) {
    // Skips the update when the control already reads back as this text.
    if (!control || ControlText(control) == text)
        return;
    const wxString value = TextToWx(text);
    // ChangeValue, unlike SetValue, sends no text-changed event.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control))
        edit->ChangeValue(value);
    else if (auto* combo = dynamic_cast<wxComboBox*>(control))
        combo->ChangeValue(value);
    else
        control->SetLabel(value);
    // wx owns the client object and deletes the one it replaces.
    control->SetClientObject(new CShownText(value));
}

namespace {

// Reads an optionally signed decimal integer after leading whitespace and ignores text after the
// digits, so "12abc" gives 12. Fails on blank text, on missing digits, and on a magnitude above
// the unsigned 64-bit range.
template <typename Wide>
bool ScanNumber(std::string text, Wide& out) {
    if (text.size() > 63)
        text.resize(63);
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos)
        return false;
    bool negative = false;
    // from_chars takes no sign for an unsigned type, so the sign is handled here; "--5" leaves no
    // digits after the first sign and fails.
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    unsigned long long magnitude = 0;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, magnitude);
    if (ec != std::errc() || end == first)
        return false;
    // A negative number is negated in two's complement: "-1" gives all bits set, which is -1 for a
    // signed member and the largest value for an unsigned one.
    const unsigned long long bits = negative ? 0ULL - magnitude : magnitude;
    out = static_cast<Wide>(bits);
    return true;
}

} // namespace

namespace {

// The longest text scanned or printed; the print buffer holds this plus the terminating NUL.
constexpr size_t kFormattedChars = 63;

// The "C" locale for the length of one scan or print.
class CClassicLocale {
public:
    // uselocale changes only the calling thread's locale, and the old one returns when the object
    // goes out of scope; if newlocale fails, the current locale stays.
    CClassicLocale() : locale_(::newlocale(LC_ALL_MASK, "C", nullptr)) {
        if (locale_)
            old_ = ::uselocale(locale_);
    }
    ~CClassicLocale() {
        if (locale_) {
            ::uselocale(old_);
            ::freelocale(locale_);
        }
    }
    CClassicLocale(const CClassicLocale&) = delete;
    CClassicLocale& operator=(const CClassicLocale&) = delete;

private:
    locale_t locale_;
    locale_t old_ = LC_GLOBAL_LOCALE;
};

// Rewrites the "I64" size prefix to "ll", so "%I64d" becomes "%lld". A null format becomes empty.
std::string LocalFormat(const char* format) {
    std::string f = format ? format : "";
    for (size_t at; (at = f.find("I64")) != std::string::npos;)
        f.replace(at, 3, "ll");
    return f;
}

} // namespace

// The format comes from the program, never from the user.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename T>
void ExchangeFormatted(CGenericWindow& dialog, int32_t id, const char* format, T& member,
                       bool save) {
    wxWindow* control = dialog.Control(id);
    if (!control || !format)
        return;
    const std::string f = LocalFormat(format);
    // Scanning and printing run in the "C" locale, so a double uses a point as its decimal
    // separator whatever the user's locale.
    const CClassicLocale classic;
    if (save) {
        std::string text = ControlText(control);
        if (text.size() > kFormattedChars)
            text.resize(kFormattedChars);
        T value{};
        // The member changes only when exactly one value was converted; "abc" scanned with "%d"
        // leaves it as it was.
        if (std::sscanf(text.c_str(), f.c_str(), &value) == 1)
            member = value;
        return;
    }
    char buffer[kFormattedChars + 1];
    // snprintf cuts longer output to 63 characters and still ends the buffer with NUL; only an
    // encoding error, n below 0, leaves the control unchanged.
    const int n = std::snprintf(buffer, sizeof buffer, f.c_str(), member);
    if (n >= 0)
        SetControlText(control, buffer);
}
#pragma GCC diagnostic pop

template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, short&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, unsigned short&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, int&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, unsigned int&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, long&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, unsigned long&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, long long&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, unsigned long long&, bool);
template void ExchangeFormatted(CGenericWindow&, int32_t, const char*, double&, bool);

// Numbers are scanned into a full-width temporary (only the member's width
// is kept, and a number too large for any width is no number) and printed
// through the formatted exchange.
template <typename T>
void ExchangeNumber(CGenericWindow& dialog, int32_t id, T& member, bool save) {
    wxWindow* control = dialog.Control(id);
    if (!control)
        return;
    using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    // The member's own value is the starting value, so a failed scan leaves it unchanged. Example:
    // a short member given "70000" scans to 70000 and keeps its low 16 bits, 4464.
    Wide value = static_cast<Wide>(member);
    if (save) {
        if (ScanNumber(ControlText(control), value))
            member = static_cast<T>(value);
    } else {
        // "%I64d" becomes "%lld" in ExchangeFormatted, matching the long long or unsigned long
        // long being printed.
        ExchangeFormatted(dialog, id, std::is_signed_v<T> ? "%I64d" : "%I64u", value, false);
    }
}

void ExchangeIPAddress(CGenericWindow& dialog, int32_t id, uint32_t& member, bool save) {
    wxWindow* control = dialog.Control(id);
    if (!control)
        return;
    if (!save) {
        SetControlText(control, std::to_string(member >> 24) + "." +
                                    std::to_string(member >> 16 & 0xFF) + "." +
                                    std::to_string(member >> 8 & 0xFF) + "." +
                                    std::to_string(member & 0xFF));
        return;
    }
    const std::string text = ControlText(control);
    uint32_t address = 0;
    size_t at = 0;
    // Three dots are required, and the fourth field is all the rest. A missing dot, or a field
    // with anything besides spaces and digits, returns before the member is written.
    for (int field = 0; field < 4; ++field) {
        const size_t dot = field < 3 ? text.find('.', at) : text.size();
        if (dot == std::string::npos)
            return;
        const std::string part = text.substr(at, dot - at);
        // Only spaces are trimmed; an empty or all-space field counts as 0.
        const size_t first = part.find_first_not_of(' ');
        const size_t last = part.find_last_not_of(' ');
        uint32_t value = 0;
        if (first != std::string::npos) {
            unsigned long long number = 0;
            const char* begin = part.data() + first;
            const char* end = part.data() + last + 1;
            const auto [stop, ec] = std::from_chars(begin, end, number);
            if (stop != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
                return;
            // Values above 255, even ones too large for from_chars, become 255: " 1. 2..300" gives
            // 1, 2, 0 and 255, that is 0x010200FF.
            value = ec == std::errc() && number <= 255 ? static_cast<uint32_t>(number) : 255;
        }
        address = address << 8 | value;
        at = dot + 1;
    }
    member = address;
}

template void ExchangeNumber(CGenericWindow&, int32_t, unsigned char&, bool);
template void ExchangeNumber(CGenericWindow&, int32_t, short&, bool);
template void ExchangeNumber(CGenericWindow&, int32_t, int&, bool);
template void ExchangeNumber(CGenericWindow&, int32_t, unsigned int&, bool);
template void ExchangeNumber(CGenericWindow&, int32_t, long&, bool);
template void ExchangeNumber(CGenericWindow&, int32_t, unsigned long&, bool);
template void ExchangeNumber(CGenericWindow&, int32_t, long long&, bool);
template void ExchangeNumber(CGenericWindow&, int32_t, unsigned long long&, bool);

void ExchangeText(CGenericWindow& dialog, int32_t id, std::string& member, bool save) {
    wxWindow* control = dialog.Control(id);
    if (!control)
        return;
    if (save)
        member = ControlText(control);
    else
        SetControlText(control, member);
}

// Save copies at most capacity - 1 bytes and adds a NUL. Load reads up to the first NUL, and never
// past capacity bytes.
void ExchangeTextBuffer(CGenericWindow& dialog, int32_t id, char* buffer, size_t capacity,
                        bool save) {
    wxWindow* control = dialog.Control(id);
    if (!control || !buffer || capacity == 0)
        return;
    if (save) {
        const std::string text = ControlText(control);
        const size_t n = std::min(text.size(), capacity - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = '\0';
    } else {
        SetControlText(control, std::string(buffer, strnlen(buffer, capacity)));
    }
}

// member holds 0, 1 or 2, matching wx's unchecked, checked and undetermined states; a two-state
// box stores only 0 or 1.
void ExchangeCheck(CGenericWindow& dialog, int32_t id, int32_t& member, bool save) {
    auto* box = dynamic_cast<wxCheckBox*>(dialog.Control(id));
    if (!box)
        return;
    if (save) {
        member = box->Is3State() ? static_cast<int32_t>(box->Get3StateValue())
                                 : (box->GetValue() ? 1 : 0);
        return;
    }
    // An out-of-range member is itself reset to 0 before the box is set; on a two-state box, 2
    // shows as checked.
    if (member < 0 || member > 2)
        member = 0;
    if (box->Is3State())
        box->Set3StateValue(static_cast<wxCheckBoxState>(member));
    else
        box->SetValue(member != 0);
}

// The group runs from the control with this id through its following siblings, up to the next
// control that starts a group. member is a position among the group's radio buttons, leaving out a
// button for which IsNoButtonOn is true, which is held as none.
void ExchangeRadio(CGenericWindow& dialog, int32_t id, int32_t& member, bool save) {
    wxWindow* first = dialog.Control(id);
    if (!first || !first->GetParent())
        return;
    const wxWindowList& siblings = first->GetParent()->GetChildren();
    auto node = siblings.Find(first);
    std::vector<wxRadioButton*> radios;
    wxRadioButton* none = nullptr;
    for (; node; node = node->GetNext()) {
        wxWindow* w = node->GetData();
        // The first control starts its own group, so it does not end the scan.
        if (w != first && dialog.StartsGroup(w))
            break;
        auto* radio = dynamic_cast<wxRadioButton*>(w);
        // With several such buttons, the last one found is kept.
        if (radio && IsNoButtonOn(radio))
            none = radio;
        else if (radio)
            radios.push_back(radio);
    }
    // -1 when no counted button is on, including when only the none button is.
    if (save) {
        member = -1;
        for (size_t i = 0; i < radios.size(); ++i)
            if (radios[i]->GetValue()) {
                member = static_cast<int32_t>(i);
                break;
            }
        return;
    }
    if (member >= 0 && static_cast<size_t>(member) < radios.size()) {
        radios[static_cast<size_t>(member)]->SetValue(true);
        return;
    }
    // No button shows the value: none is on.
    if (none)
        none->SetValue(true);
    // A value of -1 or out of range turns the none button on, if there is one, and every counted
    // button off.
    for (wxRadioButton* radio : radios)
        radio->SetValue(false);
}

namespace {

// The item that starts with (or equals) the text; wxNOT_FOUND when none.
int FindItem(const wxArrayString& items, const std::string& text, bool exact) {
    // With exact false, empty text matches the first item, since every string starts with the
    // empty one.
    const wxString t = TextToWx(text);
    for (size_t i = 0; i < items.size(); ++i)
        if (exact ? items[i] == t : items[i].StartsWith(t))
            return static_cast<int>(i);
    return wxNOT_FOUND;
}

void ExchangeListByText(CGenericWindow& dialog, int32_t id, std::string& member, bool save,
                        bool exact) {
    auto* list = dynamic_cast<wxListBox*>(dialog.Control(id));
    if (!list)
        return;
    if (save) {
        const int at = list->GetSelection();
        // The selected item is taken as wholly shown text, so its byte characters turn back into
        // bytes.
        member = at == wxNOT_FOUND ? std::string() : WxToText(list->GetString(at));
        return;
    }
    const int at = FindItem(list->GetStrings(), member, exact);
    if (at == wxNOT_FOUND)
        list->SetSelection(wxNOT_FOUND);
    else
        list->SetSelection(at);
}

void ExchangeComboByText(CGenericWindow& dialog, int32_t id, std::string& member, bool save,
                         bool exact) {
    auto* combo = dynamic_cast<wxComboBox*>(dialog.Control(id));
    if (!combo)
        return;
    if (save) {
        member = ControlText(combo);
        return;
    }
    const int at = FindItem(combo->GetStrings(), member, exact);
    // Text that no item matches is written into the edit field instead.
    if (at == wxNOT_FOUND)
        SetControlText(combo, member);
    else
        combo->SetSelection(at);
}

} // namespace

// The Text variants match an item by prefix and the Exact variants by equality; on save both give
// the control's text.
void ExchangeListText(CGenericWindow& dialog, int32_t id, std::string& member, bool save) {
    ExchangeListByText(dialog, id, member, save, false);
}
void ExchangeListExact(CGenericWindow& dialog, int32_t id, std::string& member, bool save) {
    ExchangeListByText(dialog, id, member, save, true);
}
void ExchangeComboText(CGenericWindow& dialog, int32_t id, std::string& member, bool save) {
    ExchangeComboByText(dialog, id, member, save, false);
}
void ExchangeComboExact(CGenericWindow& dialog, int32_t id, std::string& member, bool save) {
    ExchangeComboByText(dialog, id, member, save, true);
}

// member is the selected index, or -1 (wxNOT_FOUND) with no selection; an out-of-range value
// clears the selection.
void ExchangeListIndex(CGenericWindow& dialog, int32_t id, int32_t& member, bool save) {
    auto* list = dynamic_cast<wxListBox*>(dialog.Control(id));
    if (!list)
        return;
    if (save)
        member = list->GetSelection();
    else if (member >= 0 && static_cast<unsigned>(member) < list->GetCount())
        list->SetSelection(member);
    else
        list->SetSelection(wxNOT_FOUND);
}

// The same rules as the list box index, applied to the combo box's list.
void ExchangeComboIndex(CGenericWindow& dialog, int32_t id, int32_t& member, bool save) {
    auto* combo = dynamic_cast<wxComboBox*>(dialog.Control(id));
    if (!combo)
        return;
    if (save)
        member = combo->GetSelection();
    else if (member >= 0 && static_cast<unsigned>(member) < combo->GetCount())
        combo->SetSelection(member);
    else
        combo->SetSelection(wxNOT_FOUND);
}

void ExchangeScrollBar(CGenericWindow& dialog, int32_t id, int32_t& member, bool save) {
    auto* bar = dynamic_cast<wxScrollBar*>(dialog.Control(id));
    if (!bar)
        return;
    if (save) {
        member = bar->GetThumbPosition();
    } else {
        // The position goes to wx as is, with no range check here, and Refresh redraws the bar.
        bar->SetThumbPosition(member);
        bar->Refresh();
    }
}

void ExchangeTrackbar(CGenericWindow& dialog, int32_t id, int32_t& member, bool save) {
    auto* slider = dynamic_cast<wxSlider*>(dialog.Control(id));
    if (!slider)
        return;
    if (save) {
        member = slider->GetValue();
    } else {
        // The value goes to wx as is, and the slider is redrawn.
        slider->SetValue(member);
        slider->Refresh();
    }
}
