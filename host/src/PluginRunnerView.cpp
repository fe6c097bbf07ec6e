/*
 * Builds and runs the desktop front end of a plug-in runner: a main window with a fixed menu bar,
 * a Plugins menu rebuilt on demand, PortAudio device menus, one editor per plug-in in the runner's
 * chain, a statistics window and an About box. Open creates the main window (unless exclusive) and
 * the editors, Idle redraws editors and refreshes statistics, and Close and the destructor tear
 * things down. Input reaches the view through MainWindowCallBack: keys go to HandleKey, menu
 * commands to HandleCommand, and any command HandleCommand does not claim goes on to the runner.
 * The view keeps the editor list, menu handles and sort mode itself, and reads everything else
 * from the runner through GetInfo queries.
 */
#include "host/gui/PluginRunnerView.h"

#include "foundation/KUUtils.h"

#include <algorithm>
#include <chrono>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/string.h>

#include "host/CmdLineOptions.h"
#include "host/gui/RunnerDialogs.h"
#include "host/gui/StatisticsWindow.h"
#include "hosting/Plugin.h"
#include "ui/CGraphicManagerAbs.h"
#include "ui/GMRenderer.h"
#include "ui/KCCreationOptions.h"
#include "ui/KMWindowManager.h"

namespace {

// One drop-down of the menu bar: its title, menu id and items.
struct MenuSpec {
    // Shown as the drop-down's label on the bar.
    const char* title;
    int16_t menuID;
    // Command ids, one per item, paired by position with texts; both vectors must have the same
    // length, since BuildSubMenu reads count entries from each.
    std::vector<int16_t> commands;
    std::vector<const char*> texts;
};

// The fixed menus, in bar order; the Plugins menu follows "File" and the
// PortAudio menu precedes "Help".
const std::vector<MenuSpec>& FixedMenus() {
    // Built once on first call and kept for the program's life; each entry becomes one drop-down
    // in BuildMenuBar, in this order.
    static const std::vector<MenuSpec> menus = {
        {"File",
         101,
         {101, 100, 102, 103, 104},
         {"Preferences...", "Toggle Statistics Window", "Toggle Automation Window",
          "Rescan Plugins Folder", "Show/Hide Plugin Window"}},
        {"Input Source",
         105,
         {200, 201, 202, 203},
         {"Wav file..", "Pink Noise", "Flying Saucer", "Input Device"}},
        {"Side Chain",
         108,
         {800, 801, 802, 803},
         {"Toggle SideChain", "Wav file..", "Pink Noise", "Flying Saucer"}},
        {"Output", 109, {900, 901, 902}, {"Speakers", "Wav file", "Debug Tests"}},
        {"Sample Rate",
         106,
         {400, 401, 402, 403, 404, 405},
         {"8000", "44100", "48000", "88200", "96000", "192000"}},
        {"HW Buffer Size",
         107,
         {700, 701, 702, 703, 704, 705},
         {"128", "256", "512", "1024", "2048", "4096"}},
        {"Transport", 104, {300, 301, 303}, {"Toggle play", "Rewind", "Toggle bypass"}},
        {"Help", 103, {601}, {"About..."}},
    };
    return menus;
}

// Converts UTF-8 bytes through wxString into the wide string the menu API takes.
std::wstring Wide(const std::string& utf8) {
    return wxString::FromUTF8(utf8).ToStdWstring();
}

// Attaches menu as a titled submenu of bar, which may be the menu bar itself or another menu, as
// BuildMenuBar does with the PortAudio menus.
KTErr AddDropDown(void* bar, const char* title, void* menu) {
    KCMenuItemInfo info;
    info.title = Wide(title);
    return KMAddSubMenu(bar, info, menu);
}

// Uses the steady clock, so the value never goes back and suits measuring intervals in Idle, but
// it is not a time of day.
int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Commands of the view.
enum : int16_t {
    kCmdToggleStatistics = 100,
    kCmdPreferences = 101,
    kCmdAutomation = 102,
    kCmdShowHideEditor = 104,
    kCmdCloseCurrent = 600,
    kCmdAbout = 601,
    kCmdClosePlugin = 602,
    kCmdNextPlugin = 603,
    kCmdPrevPlugin = 604,
    // kCmdSortNone and kCmdSortAlphabet bound the sort commands; 606 and 607 fall between them and
    // are handled by the same range check.
    kCmdSortNone = 605,
    kCmdSortAlphabet = 608,
    // Component commands: the component at position i of the runner's list gets 1001 + i, both
    // when BuildPluginsMenu numbers items and when HandleCommand maps a command back to a
    // component.
    kCmdFirstComponent = 1001,
};

} // namespace

// Takes the exclusive and no-process flags from the parsed command line; MakePluginRunnerView
// takes them from its caller instead.
std::unique_ptr<KCPluginRunnerView> CreatePluginRunnerView(KCPluginRunner* runner) {
    const KCCmdLineOptions& options = GetCmdLineOptions();
    return std::make_unique<KCPluginRunnerView>(
        runner, KSRunnerViewOptions{options.exclusive, options.noProcess});
}

KCPluginRunnerView::KCPluginRunnerView(KCPluginRunner* runner, const KSRunnerViewOptions& options)
    : KCPluginRunnerViewBase(runner), options(options), statistics(new KCStatisticsWindow()) {}

KCPluginRunnerView::~KCPluginRunnerView() {
    // Editors left open lose their windows here (Close disposes them in
    // order first).
    CloseAllPluginViews(views);
    // The statistics and main window objects belong to the view and are freed only here; Close
    // merely disposes their system resources.
    delete statistics;
    delete mainWindow;
}

// Outside exclusive mode the main window, its menus and the statistics window are set up first;
// editors for the chain's plug-ins open in both modes.
KTErr KCPluginRunnerView::Open() {
    if (!options.exclusive) {
        CreateMainWindow();
        statistics->Init();
    }
    return OpenPluginViews();
}

// Releases editors first, then the PortAudio submenus before their parent, the Plugins menu and
// the bar, and last the windows.
KTErr KCPluginRunnerView::Close() {
    CloseAllPluginViews(views);
    KMDisposeMenu(portAudioInMenu);
    KMDisposeMenu(portAudioOutMenu);
    KMDisposeMenu(portAudioMenu);
    pluginMenu.ClearMenus();
    if (menuBar != nullptr)
        KMDisposeMenuBar(menuBar);
    if (mainWindow != nullptr)
        KMDisposeWindow(*mainWindow);
    statistics->Dispose();
    return eNoErr;
}

KTErr KCPluginRunnerView::RunEventLoop() {
    return KMRunAppEventLoop();
}

KTErr KCPluginRunnerView::Idle() {
    // Function-local, so it persists across calls; zero means no refresh has been timed yet, and
    // the first call sets it to now.
    static int64_t lastRefresh = 0;
    const int64_t now = NowMicroseconds();
    DrawPluginViews(views);
    // Exclusive mode lives only as long as the current plug-in's editor.
    if (options.exclusive && FindPluginViewOfPlugin(views, runner->GetCurrentPlugin()) == nullptr)
        KMQuitAppEventLoop();
    if (lastRefresh == 0)
        lastRefresh = now;
    // Compares whole milliseconds, so the window refreshes once more than a second has passed:
    // with lastRefresh at 3,900,000 µs and now at 5,000,000 µs the difference is 1100 ms and it
    // refreshes.
    if (statistics->IsShown() && now / 1000 - lastRefresh / 1000 > 1000) {
        lastRefresh = now;
        statistics->Refresh();
    }
    return eNoErr;
}

// Answers two queries: 2000 writes the main window pointer when size can hold it, and 2001 assigns
// the title into a caller's std::string; a null out or any other id gives eGenericErr.
KTErr KCPluginRunnerView::GetInfo(int32_t id, void* out, size_t size) {
    if (out == nullptr)
        return eGenericErr;
    if (id == 2000 && size >= sizeof(KCWindow*)) {
        *static_cast<KCWindow**>(out) = mainWindow;
        return eNoErr;
    }
    if (id == 2001) {
        *static_cast<std::string*>(out) = title;
        return eNoErr;
    }
    return eGenericErr;
}

// The view accepts no settings; every call fails.
KTErr KCPluginRunnerView::SetInfo(int32_t, const void*, size_t) {
    return eGenericErr;
}

// BindMainWindowKeys reads the window's handle and BuildMenuBar attaches its bar to mainWindow, so
// both follow KMCreateWindow; the window is shown last, with its menus in place.
KTErr KCPluginRunnerView::CreateMainWindow() {
    mainWindowBounds = KURect<short>(0, 0, 0, 800);
    mainWindow = new KCWindow();
    KCWinCreateOpts opts;
    opts.kind = kWinKindOpenGL;
    opts.title = title;
    opts.bounds = mainWindowBounds;
    opts.flags = kWinFlagSystemMenu | kWinFlagCaption | kWinFlagMenuBar;
    // A static callback; userData carries this so the callback can reach the view.
    opts.handler = &KCPluginRunnerView::MainWindowCallBack;
    opts.userData = this;
    KMCreateWindow(opts, *mainWindow);
    BindMainWindowKeys();
    BuildMenuBar();
    KMShowWindow(*mainWindow);
    return eNoErr;
}

// Editors get the main window with the same callback and user data, so their events also pass
// through MainWindowCallBack.
KSPluginViewTarget KCPluginRunnerView::EditorTarget() {
    return KSPluginViewTarget{mainWindow, &KCPluginRunnerView::MainWindowCallBack, this};
}

// Opens an editor only for chain plug-ins that have none, so calling it again leaves existing
// editors alone.
KTErr KCPluginRunnerView::OpenPluginViews() {
    const KCPluginChain& chain = runner->GetPluginChain();
    for (size_t i = 0; i < chain.Count(); ++i) {
        KCPlugin* plugin = chain.PluginAt(i);
        if (FindPluginViewOfPlugin(views, plugin) == nullptr)
            OpenPluginView(views, EditorTarget(), plugin);
    }
    return eNoErr;
}

// The editor is closed before the plug-in is removed from the runner.
void KCPluginRunnerView::ClosePlugin(KCPlugin* plugin) {
    ClosePluginView(views, plugin);
    runner->RemovePlugin(plugin);
}

// Creates the menu, then appends count items taking title and command from the same index of texts
// and commands; stops at the first error and returns it, leaving items already added in place.
KTErr KCPluginRunnerView::BuildSubMenu(const int16_t* commands, const char* const* texts, int count,
                                       int16_t menuID, void*& menu) {
    KCMenuCreationOptions create;
    create.menuID = menuID;
    KTErr err = KMCreateMenu(create, menu);
    for (int i = 0; i < count && err == eNoErr; ++i) {
        KCMenuItemInfo info;
        info.title = Wide(texts[i]);
        info.command = commands[i];
        err = KMAddMenuItem(menu, info, false);
    }
    return err;
}

// Rebuilds menu from scratch, disposing any earlier menu in the handle first. Each command is
// commandBase plus the device's key in the map, so input device 2 becomes 4002 and output device 2
// becomes 5002.
KTErr KCPluginRunnerView::BuildDeviceMenu(const KCAudioDeviceMap& devices, void*& menu,
                                          int commandBase, int16_t menuID) {
    if (menu != nullptr)
        KMDisposeMenu(menu);
    KCMenuCreationOptions create;
    create.menuID = menuID;
    KTErr err = KMCreateMenu(create, menu);
    for (const auto& [index, device] : devices) {
        if (err != eNoErr)
            break;
        KCMenuItemInfo info;
        info.title = Wide(device.name);
        info.command = static_cast<int16_t>(commandBase + index);
        err = KMAddMenuItem(menu, info, false);
    }
    // An empty menu would say nothing: it says that no device was found.
    if (err == eNoErr && devices.empty()) {
        KCMenuItemInfo info;
        info.title = Wide("no device");
        info.flags = kMenuItemDisabled;
        err = KMAddMenuItem(menu, info, false);
    }
    return err;
}

KTErr KCPluginRunnerView::BuildMenuBar() {
    KTResContainerType* resources = nullptr;
    // The resource container lets the Plugins menu show item images.
    runner->GetInfo(1006, &resources, sizeof resources);
    KMCreateMenuBar(menuBar);
    const auto& menus = FixedMenus();
    // Extra menus are placed by their position in this loop: the PortAudio drop-down goes in just
    // before Help's own, and the Plugins drop-down just after File's.
    for (const MenuSpec& spec : menus) {
        if (std::string(spec.title) == "Help") {
            KMDisposeMenu(portAudioMenu);
            KCMenuCreationOptions create;
            create.menuID = 114;
            KMCreateMenu(create, portAudioMenu);
            // Command bases 4000 and 5000 keep input and output device commands apart.
            BuildDeviceMenu(runner->GetInputDevices(), portAudioInMenu, 4000, 115);
            BuildDeviceMenu(runner->GetOutputDevices(), portAudioOutMenu, 5000, 116);
            AddDropDown(portAudioMenu, "PortAudio In", portAudioInMenu);
            AddDropDown(portAudioMenu, "PortAudio Out", portAudioOutMenu);
            AddDropDown(menuBar, "PortAudio", portAudioMenu);
        }
        void* menu = nullptr;
        BuildSubMenu(spec.commands.data(), spec.texts.data(),
                     static_cast<int>(spec.commands.size()), spec.menuID, menu);
        AddDropDown(menuBar, spec.title, menu);
        if (std::string(spec.title) == "File") {
            pluginMenuData.root = KCMenuItemData("Plugins", 1000);
            pluginMenu.SetForImagesSupport(resources, mainWindow);
            pluginMenu.AddToolBarMenu(pluginMenuData, menuBar);
            // Filled now as well as at each opening: a menu that is still
            // empty when it first shows keeps the width of an empty one,
            // whatever is put into it as it opens.
            BuildPluginsMenu();
        }
    }
    // Any failure to attach the bar becomes eGenericErr.
    return KMSetMenuBar(menuBar, mainWindow) == eNoErr ? eNoErr : eGenericErr;
}

// Called before a menu shows; only the Plugins menu is rebuilt, so it reflects the current
// component list and selection each time it opens.
KTErr KCPluginRunnerView::OnMenuOpen(void* menu) {
    if (menu != nullptr && menu == pluginMenu.GetMenuRef())
        BuildPluginsMenu();
    return eNoErr;
}

// Rebuilds the whole Plugins tree from the runner's component list: navigation and Sorting items,
// then one item per component per group inside a submenu named after its file, then sorting and
// checking, and last rendering through pluginMenu.
KTErr KCPluginRunnerView::BuildPluginsMenu() {
    KCFourCC currentSubType;
    runner->GetInfo(1001, &currentSubType, sizeof currentSubType);
    uint8_t shellAllowed = 0;
    runner->GetInfo(1007, &shellAllowed, sizeof shellAllowed);
    const KCQuorlComponentInfoList& list = runner->GetComponents();
    const size_t count = list.Count();

    KCMenuItemData& root = pluginMenuData.root;
    // Old items are freed so each rebuild starts empty.
    root.disposeSubMenuItems();
    root.flags = 0;
    auto* prev = new KCMenuItemData("Prev Plugin '[' ", kCmdPrevPlugin);
    auto* next = new KCMenuItemData("Next Plugin ']' ", kCmdNextPlugin);
    // Stepping needs at least two components to go anywhere, so with zero or one both items are
    // greyed.
    if (count < 2) {
        prev->flags |= kMenuItemDataDisabled;
        next->flags |= kMenuItemDataDisabled;
    }
    root.insertSubMenuItem(prev);
    root.insertSubMenuItem(next);
    root.insertSubMenuItem(new KCMenuItemData_Seperator());
    auto* sorting = new KCMenuItemData_SubMenu("Sorting");
    // These ids are the sort commands HandleCommand maps to sortMode.
    sorting->insertSubMenuItem(new KCMenuItemData("None", 605));
    sorting->insertSubMenuItem(new KCMenuItemData("Category", 606));
    sorting->insertSubMenuItem(new KCMenuItemData("Bundle", 607));
    sorting->insertSubMenuItem(new KCMenuItemData("Alphabet", 608));
    root.insertSubMenuItem(sorting);
    root.insertSubMenuItem(new KCMenuItemData_Seperator());

    int16_t checkedID = -1;
    // Counts in list order, so command minus 1001 is the component's index in list.components.
    int16_t command = kCmdFirstComponent;
    for (const QuorlComponentInfo& component : list.components) {
        std::vector<KCMenuItemData*> parents;
        std::vector<std::string> groups;
        KSPluginGroupsQuery query{sortMode, &component, &groups};
        runner->GetInfo(1009, &query, sizeof query);
        // A component with no group sits directly under root; with several groups it is listed
        // once in each.
        if (groups.empty())
            parents.push_back(&root);
        for (const std::string& group : groups) {
            // Groups are matched by title, so components sharing a group name share one submenu.
            KCMenuItemData* parent = root.getChildByName(Wide(group).c_str());
            if (parent == nullptr) {
                parent = new KCMenuItemData_SubMenu(Wide(group).c_str());
                root.insertSubMenuItem(parent);
            }
            parents.push_back(parent);
        }
        // A file name that is not UTF-8 is shown escaped, never dropped.
        const std::wstring fileName = Wide(KUShownName(kvFM::KCStPath(component.Path()).GetLeaf()));
        // Drops the last extension: "Echo.vst3" gives "Echo"; with no dot rfind returns npos and
        // the whole name is kept.
        const std::wstring base = fileName.substr(0, fileName.rfind(L'.'));
        for (KCMenuItemData* parent : parents) {
            // Components from the same file under the same parent share one bundle submenu.
            KCMenuItemData* bundle = parent->getChildByName(base.c_str());
            if (bundle == nullptr) {
                bundle = new KCMenuItemData_SubMenu(base.c_str());
                parent->insertSubMenuItem(bundle);
            }
            auto* item =
                new KCMenuItemData(Wide(runner->GetPluginDisplayName(component)).c_str(), command);
            // Components of this type are disabled unless the runner reports shellAllowed as
            // nonzero.
            if (shellAllowed == 0 && component.componentType == KCFourCC(0x76785049u)) // 'vxPI'
                item->flags |= kMenuItemDataDisabled;
            // The item carries its component for loading when picked.
            item->userData1 = new KCLoadPluginMenuItemData(component);
            bundle->insertSubMenuItem(item);
        }
        // If several components share the current subtype, the last one in the list is checked.
        if (component.componentSubType == currentSubType)
            checkedID = command;
        ++command;
    }

    // Sorts within each top-level submenu: sortMenuItemsAlphabeticaly is applied through its
    // children, then its direct children are ordered by title, with stable_sort keeping equal
    // titles in insertion order. Childless items such as the navigation entries are skipped, and
    // root's own order is kept.
    for (KCMenuItemData* item : root.children) {
        if (item->children.empty())
            continue;
        KCMenuData::ApplyFuncOnAllMenuItems(item->children, sortMenuItemsAlphabeticaly, nullptr,
                                            true);
        std::stable_sort(item->children.begin(), item->children.end(),
                         KCMenuItemData::CompareItemTitles);
    }
    if (checkedID >= 0) {
        bool found = false;
        for (KCMenuItemData* item : root.children)
            found = item->CheckItemRecursively(checkedID) || found;
        if (found)
            root.flags |= kMenuItemStateMatch;
    }
    // sortMode indexes the four Sorting items; values outside 0 to 3 check none.
    if (sortMode >= 0 && static_cast<size_t>(sortMode) < sorting->children.size())
        sorting->children[static_cast<size_t>(sortMode)]->flags |= kMenuItemDataChecked;
    // The menu is rendered only once the tree is complete.
    return pluginMenu.CreateToolBarMenu(pluginMenuData, nullptr, -1);
}

// Moves to the neighbouring component with wrap-around: with 5 components, current 0 and step -1,
// (0 - 1 + 5) % 5 gives 4. The current plug-in is closed first, then the new one opened through
// the same command a menu pick sends. Nothing happens with no current plug-in, no components or a
// negative index.
void KCPluginRunnerView::StepPlugin(int step) {
    const long count = static_cast<long>(runner->GetComponents().Count());
    int32_t current = -1;
    runner->GetInfo(1003, &current, sizeof current);
    if (count <= 0 || current < 0 || runner->GetCurrentPlugin() == nullptr)
        return;
    const long index = (current + step + count) % count;
    HandleCommand(kCmdCloseCurrent, nullptr);
    HandleCommand(static_cast<int16_t>(kCmdFirstComponent + index), nullptr);
}

// Returns true when the command is fully handled here; false lets MainWindowCallBack pass it to
// the runner, which is how the fixed menus' input, output, rate, buffer and transport commands are
// served.
bool KCPluginRunnerView::HandleCommand(int16_t command, void* parameter) {
    const long count = static_cast<long>(runner->GetComponents().Count());
    switch (command) {
    case kCmdToggleStatistics:
        statistics->ShowWindow(!statistics->IsShown());
        return true;
    case kCmdPreferences:
        ShowPreferences();
        return true;
    case kCmdAutomation:
        // Claimed so it never reaches the runner, though the view does nothing with it.
        return true;
    case kCmdShowHideEditor:
        if (KCPluginView* view = FindPluginViewOfPlugin(views, runner->GetCurrentPlugin()))
            view->IsShown() ? view->Hide() : view->Show();
        return true;
    case kCmdCloseCurrent:
        if (KCPlugin* plugin = runner->GetCurrentPlugin())
            ClosePlugin(plugin);
        return true;
    case kCmdAbout:
        ShowAboutBox();
        return true;
    case kCmdClosePlugin:
        if (parameter != nullptr)
            ClosePlugin(static_cast<KCPlugin*>(parameter));
        // Reached from an editor window's close with the plug-in as parameter; that caller ignores
        // the return value.
        return false;
    case kCmdNextPlugin:
        StepPlugin(+1);
        return true;
    case kCmdPrevPlugin:
        StepPlugin(-1);
        return true;
    default:
        break;
    }
    if (command >= kCmdSortNone && command <= kCmdSortAlphabet) {
        // Counts down from the Alphabet command: 608 gives 0 and 605 gives 3; BuildPluginsMenu
        // reads the value on its next rebuild.
        sortMode = kCmdSortAlphabet - command;
        return true;
    }
    // Component commands return false even when handled, so the runner sees them as well.
    if (command >= kCmdFirstComponent && command < kCmdFirstComponent + count) {
        const QuorlComponentInfo& component =
            runner->GetComponents().components[static_cast<size_t>(command - kCmdFirstComponent)];
        // An editor opens only if the runner loaded the plug-in.
        if (runner->OpenPlugin(component) == eNoErr)
            OpenPluginView(views, EditorTarget(), runner->GetCurrentPlugin());
    }
    return false;
}

void KCPluginRunnerView::BindMainWindowKeys() {
    // Without a wxFrame behind the main window no key hook is bound.
    auto* frame = dynamic_cast<wxFrame*>(mainWindow->windowHandle);
    if (frame == nullptr)
        return;
    frame->Bind(wxEVT_CHAR_HOOK, [this, frame](wxKeyEvent& event) {
        // A key typed into another window (an editor, whose frame is a child
        // of this one) goes its own way: the editor offers it to its plug-in
        // first and passes on only what the plug-in does not take.
        auto* origin = wxDynamicCast(event.GetEventObject(), wxWindow);
        if (origin != nullptr && wxGetTopLevelParent(origin) != frame) {
            event.Skip();
            return;
        }
        // Translates the wx key event into the toolkit's event data and delivers it as eKeyDown
        // through the same callback as other main-window events.
        KCEventData data;
        switch (event.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            data.SetKeyCode(eKeyReturn);
            break;
        case WXK_SPACE:
            data.SetKeyCode(eKeySpace);
            break;
        case WXK_ESCAPE:
            data.SetKeyCode(eKeyEscape);
            break;
        default:
            break;
        }
        // Only ASCII characters are carried; any other leaves the key character unset.
        const wxChar character = event.GetUnicodeKey();
        if (character > 0 && character < 128)
            data.SetKeyChar(static_cast<char>(character));
        // Makes letter case follow Shift: 'b' with Shift becomes 'B', and 'B' without Shift
        // becomes 'b'.
        if (event.ShiftDown() && data.GetKeyChar() >= 'a' && data.GetKeyChar() <= 'z')
            data.SetKeyChar(static_cast<char>(data.GetKeyChar() - 'a' + 'A'));
        else if (!event.ShiftDown() && data.GetKeyChar() >= 'A' && data.GetKeyChar() <= 'Z')
            data.SetKeyChar(static_cast<char>(data.GetKeyChar() - 'A' + 'a'));
        MainWindowCallBack(mainWindow, eKeyDown, &data, this);
    });
}

// Return and Space act on the key code, letters and brackets on the character, so both checks run
// for one key; bypass returns false while the bracket keys return what HandleCommand returns.
bool KCPluginRunnerView::HandleKey(const KCEventData& data) {
    if (data.GetKeyCode() == eKeyReturn)
        runner->Rewind();
    else if (data.GetKeyCode() == eKeySpace && !options.noProcess)
        runner->TogglePlay();
    switch (data.GetKeyChar()) {
    case 'B':
    case 'b':
        runner->ToggleBypass();
        return false;
    case '[':
        return HandleCommand(kCmdPrevPlugin, nullptr);
    case ']':
        return HandleCommand(kCmdNextPlugin, nullptr);
    default:
        return false;
    }
}

// Shared handler of the main window and editor windows; userData must be the view, and a null view
// or data is ignored.
bool KCPluginRunnerView::MainWindowCallBack(void* owner, KEEventTypes event, KCEventData* data,
                                            void* userData) {
    auto* view = static_cast<KCPluginRunnerView*>(userData);
    if (view == nullptr || data == nullptr)
        return false;
    switch (event) {
    case eKeyDown:
        return view->HandleKey(*data);
    case eCommand:
        if (view->HandleCommand(data->GetCommand(), nullptr))
            return true;
        // Only commands the view did not claim reach the runner, narrowed to unsigned.
        return view->runner->HandleCommand(static_cast<uint16_t>(data->GetCommand()));
    case ePreShowMenu:
        // Lets the Plugins menu rebuild itself before it appears.
        if (data->GetMenu_Ref() != nullptr)
            view->OnMenuOpen(data->GetMenu_Ref());
        return false;
    case eWindowClose:
        // An editor's window: its plug-in goes; the main window's close is
        // left to the default, which ends the program.
        if (KCPluginView* editor =
                FindPluginViewOfWindow(view->views, static_cast<KCWindow*>(owner))) {
            view->HandleCommand(kCmdClosePlugin, editor->GetPlugin());
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Fetches two one-byte settings, lets the dialog edit them in place, then writes both back; the
// two slots of prefs are addressed by kPrefLoadPrevSession and kPrefUseVellixPlugins.
void KCPluginRunnerView::ShowPreferences() {
    uint8_t prefs[2] = {0, 0};
    runner->GetInfo(1015, &prefs[kPrefLoadPrevSession], 1);
    runner->GetInfo(1016, &prefs[kPrefUseVellixPlugins], 1);
    ShowPreferencesDialog(prefs);
    runner->SetInfo(1015, &prefs[kPrefLoadPrevSession], 1);
    runner->SetInfo(1016, &prefs[kPrefUseVellixPlugins], 1);
}

// A click or Escape ends the modal About loop; on redraw the window passed as userData swaps its
// buffers to show what was drawn.
bool KCPluginRunnerView::AboutBoxCallBack(void*, KEEventTypes event, KCEventData* data,
                                          void* userData) {
    if (event == eMouseDown ||
        (event == eKeyDown && data != nullptr && data->GetKeyCode() == eKeyEscape)) {
        KMQuitModalEventLoop(nullptr);
        return true;
    }
    if (event == eDraw && userData != nullptr)
        GMSwapBuffers(*static_cast<KCWindow*>(userData));
    return false;
}

// Each setup step runs only if every earlier one succeeded, while the release steps at the end run
// whichever step failed; the first error is returned.
KTErr KCPluginRunnerView::ShowAboutBox() {
    std::string version;
    runner->GetInfo(1000, &version, sizeof version);
    KTResContainerType* resources = nullptr;
    runner->GetInfo(1006, &resources, sizeof resources);
    auto* manager = new CGraphicManagerAbs(resources);
    void* picture = manager->RegisterImageFromResID(1000);

    // Lives on the stack and AboutBoxCallBack receives its address as userData, so the callback is
    // only valid while this function runs the modal loop.
    KCWindow window;
    KCWinCreateOpts opts;
    opts.kind = kWinKindOpenGL;
    opts.title = "About Plugin Runner...";
    opts.bounds = KURect<short>(0, 0, 440, 295);
    opts.flags = kWinFlagCaption | kWinFlagCentreHorizontally | kWinFlagCentreVertically;
    opts.handler = &KCPluginRunnerView::AboutBoxCallBack;
    opts.userData = &window;
    KTErr err = KMCreateWindow(opts, window);
    if (err == eNoErr)
        err = GMCreateRC(window);
    if (err == eNoErr) {
        // The first clear happens before showing; the second follows binding the rendering
        // context, with the image and version text drawn over it.
        manager->InitHatch(window, KURect<short>(0, 0, 440, 295));
        manager->SetClearColor(KCRGBAColor(153, 153, 153, 255));
        manager->ClearHatch();
        err = KMShowWindow(window);
    }
    if (err == eNoErr) {
        GMBind2RC(window);
        manager->GotoHatch();
        manager->SetClearColor(KCRGBAColor(204, 204, 204, 255));
        manager->ClearHatch();
        if (picture != nullptr)
            manager->DrawImage(picture, KCPoint<short>(0, 0));
        const KCRGBAColor black(0, 0, 0, 255);
        manager->SetColor(black);
        void* text = nullptr;
        const std::string line = "Version: " + version;
        manager->RenderText(text, line.c_str(), KCFontInfo(), black, eTextJustificationLeft,
                            KCPoint<short>(285, 20));
        manager->DrawRenderedText(text, KCPoint<short>(5, 300));
        manager->UnRegisterText(text);
        GMSwapBuffers(window);
        // Blocks until AboutBoxCallBack quits the modal loop.
        err = KMRunModalEventLoop(window);
    }
    manager->ReleaseHatch();
    GMDisposeRC(window);
    delete manager;
    KMDisposeWindow(window);
    return err;
}

// Same as CreatePluginRunnerView, but with options from the caller and returned as the base type.
std::unique_ptr<KCPluginRunnerViewBase> MakePluginRunnerView(KCPluginRunner* runner,
                                                             const KSRunnerViewOptions& options) {
    return std::make_unique<KCPluginRunnerView>(runner, options);
}
