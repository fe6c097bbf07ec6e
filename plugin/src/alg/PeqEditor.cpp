// The algorithm's side of its editor: the Utilities menu and its commands,
// the editor window's set-up and the frame's size.
#include "plugin/PeqAlg.h"

using namespace dulm;

namespace {

// Client height of the collapsed editor; ResizeEditorFrame adds the frame's non-client height to
// it.
constexpr int32_t kCollapsedEditorHeight = 556;
constexpr short kFrameIcon = 1;
// Only an algorithm whose subtype equals this four-character code has its frame resized.
constexpr uint32_t kResizableSubType = QGLFourCC("PQ5S");

// The menu items that choose a connection: command and connection type.
struct SConnectionItem {
    const char* title;
    short command;
    int32_t type;
};
// RunUtilitiesCommand matches a chosen command against this table to pick the connection type, so
// command 6 selects type 1; the order here is the menu's order.
constexpr SConnectionItem kConnectionItems[] = {
    {"Set Connection to Terovan Device", 7, 2},
    {"Set Connection to Dimax Device", 5, 0},
    {"Set Connection to Terovan Device (Debug)", 6, 1},
};

} // namespace

// Each item's command is the value PopUpMenu hands back, and RunUtilitiesCommand dispatches on it.
std::vector<KCMenuEx::Item> cPEQ_ALG::UtilitiesMenuItems() {
    std::vector<KCMenuEx::Item> items;
    auto append = [&items](const char* title, short command, bool checked = false) {
        KCMenuEx::Item item;
        item.title = title;
        item.command = command;
        item.checked = checked;
        items.push_back(item);
    };
    auto separator = [&items] {
        KCMenuEx::Item item;
        item.separator = true;
        items.push_back(item);
    };
    append("Soft Reset", 0);
    separator();
    // An item is checked when its type matches the current or the remembered connection type, so
    // two items can be checked at once.
    for (const SConnectionItem& item : kConnectionItems)
        append(item.title, item.command,
               currentConnectionType_ == item.type || rememberedConnectionType_ == item.type);
    separator();
    append("POP Settings...", 8);
    append("Show Commander", 9, services_ && services_->IsCommanderVisible());
    append("Trace I2C", 10, Connection().GetTrace() != 0);
    return items;
}

void cPEQ_ALG::ActivatePluginSpecificToolBarSelf(std::string& name) {
    if (name != "Utilities" || !services_)
        return;
    long selection = -1;
    // RunUtilitiesCommand runs only when PopUpMenu returns true.
    if (services_->PopUpMenu(UtilitiesMenuItems(), selection))
        RunUtilitiesCommand(selection);
}

void cPEQ_ALG::RunUtilitiesCommand(long command) {
    switch (command) {
    case 0:
        ResetAndRunPop(true);
        break;
    case 1:
        WriteEeprom();
        break;
    case 2:
    case 3:
    case 4:
        // Commands 2 to 4 become export variants 0 to 2; for example, command 3 exports variant 1.
        ExportEepromHex(static_cast<int32_t>(command - 2));
        break;
    case 5:
    case 6:
    case 7:
        for (const SConnectionItem& item : kConnectionItems)
            if (item.command == command)
                ChooseConnection(item.type);
        break;
    case 8:
        ShowPopSettings();
        break;
    case 9:
        if (services_)
            services_->ShowCommander(!services_->IsCommanderVisible());
        break;
    case 10:
        // Toggles the trace flag: any nonzero value becomes 0, and 0 becomes 1.
        Connection().SetTrace(Connection().GetTrace() ? 0 : 1);
        break;
    default:
        break;
    }
}

void cPEQ_ALG::SetUpEditorWindow(KCWindow* pluginWindow) {
    // The set-up runs once; later calls only refresh the analog input menus and the control
    // availability.
    if (!windowSetUpDone_) {
        windowSetUpDone_ = true;
        // The bus library finds the editor by this title.
        CPeqEditorServices::SFrameSize size;
        const bool framed =
            services_ && services_->SetUpFrame(pluginWindow, "Quorl Audio DulmDSP",
                                               GetPluginResContainerRef(), kFrameIcon, size);
        if (framed) {
            if (size.known) {
                editorWidth_ = size.width;
                editorHeight_ = size.height;
                // The non-client height is the outer height minus the client height: with a height
                // of 700 and a client height of 650 it is 50, so the collapsed frame is 50 + 556 =
                // 606.
                editorNonClientHeight_ = editorHeight_ - size.clientHeight;
            }
            // The frame is resized even when its size is not known, using the width and heights
            // already held.
            ResizeEditorFrame();
        }
        if (services_)
            services_->PrepareCommander(*this, framed ? pluginWindow : nullptr,
                                        moduleFolder_ + "Commander.xml");
        // If this command fails, its status is recorded so that DoIdle reports it again only once
        // it changes.
        if (!SendCommandBytes(0x00, 0x85, 0x00)) {
            lastReportedStatus_ = Connection().GetStatus();
            Connection().ReportStatus(pluginWindow);
        }
        // Detection wrote the device's strings; none ran yet: no device.
        if (GetInfoString(1).empty())
            SetInfoString(1, "Device Detected: <None>");
        SetInfoString(2, "");
    }
    UpdateAnalogInputMenus();
    UpdateControlAvailability();
}

void cPEQ_ALG::UpdateAnalogInputMenus() {
    if (services_)
        services_->SetAnalogInputItems(ChipVersion() >= 0x5010);
}

void cPEQ_ALG::ResizeEditorFrame() {
    if (GetAlgSubType().Get() == kResizableSubType && services_) {
        const int32_t height =
            expanded_ ? editorHeight_ : editorNonClientHeight_ + kCollapsedEditorHeight;
        services_->SizeFrame(editorWidth_, height);
    }
    // The parameters are refreshed even when the frame is not resized.
    RefreshAllParams();
}
