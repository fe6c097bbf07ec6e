/*
 * Builds the Script Helper page, where a table of bus transfer lines is edited, loaded from a .tqs
 * script or imported from a .c file, saved as .tqs and run on the bus. The list control's model
 * holds the table. Each edit goes through a helper on that model (insert, delete, move, check or
 * run), and then Refresh copies the model into the view and recomputes the buttons' captions and
 * enabled states. files_ supplies the recent-file list, reads and writes scripts, and holds the
 * stored default line; default_ is the line each insertion copies, and CDefaultDialog edits it.
 * Create must run before anything else: it builds the controls, reads the settings and starts the
 * timer that keeps the group labels over their columns.
 */
#include "loggerui/ScriptPage.h"

#include "loggerui/MainCommands.h"

#include "busaccess/busgate/FilterLog.h"
#include "foundation/KUUtils.h"
#include "foundation/kvFMDialogs.h"
#include "loggerui/Dialogs.h"
#include "loggerui/TextUtils.h"
#include "loggerui/WxLogger.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <utility>

namespace loggerui {

namespace {

using namespace scriptid;
using Align = CTrListCtrl::Align;

// The caption of the page's message boxes: the library's name.
constexpr const char* kAppName = "busgate_c";

// Converts to UTF-8 bytes by way of wxString, for the message service, which takes narrow strings.
std::string Narrow(const std::wstring& text) {
    return std::string(wxString(text).utf8_str());
}

// The extension keeps its dot and is upper-cased byte by byte, so "a/b.tqs" and "a/b.TqS" both
// give ".TQS"; a path with no extension gives an empty string, which matches no script type.
std::string UpperExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext;
}

// One filter entry of the file dialog: the text shown and the extension it selects.
KCFileType FileType(const char* description, const char* extension) {
    KCFileType type;
    type.description = description;
    type.extension = extension;
    return type;
}

// Saving offers only .tqs, while loading also offers .c for import; Load and Save both return
// without doing anything when no path comes back.
std::optional<std::string> AskPath(bool save) {
    kvFM::KCDialogCreationOptions options;
    options.flags = kvFM::eDialogSelectFile;
    if (save) {
        options.title = "Save Script File ...";
        options.fileTypes = {FileType("Terovan Script Files (*.tqs)", ".tqs")};
    } else {
        options.title = "Load Script File ...";
        options.fileTypes = {FileType("Terovan Script Files (*.tqs)", ".tqs"),
                             FileType("Terovan C Files (*.c)", ".c")};
    }
    return AskFilePath(save, options);
}

// Upper-case hex with a 0x prefix, e.g. 26 gives "0x1A"; 16 wide characters hold "0x", eight
// digits and the terminator.
std::wstring Hex(unsigned value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%X", value);
    return text;
}

} // namespace

// ---- "Default Value for Insertion"

CDefaultDialog::CDefaultDialog(wxWindow* parent, const DefaultLine& line)
    : wxDialog(parent, kDefaultDialog, "Default Value for Insertion") {
    // Five fixed rows with name and value, in the order that Result reads back by row index, so
    // the names, the values and Result must change together.
    auto* top = new wxBoxSizer(wxVERTICAL);
    list_ = new CTrListCtrl(this, kList, wxSize(360, 150));
    list_->InsertColumn("Column", Align::Left, 150);
    list_->InsertColumn("Value", Align::Centre, 150);
    ListModel& m = list_->Model();
    // Row -1 applies to every row: no name cell can be edited; only the Action value gets a
    // drop-down.
    m.SetCellEditType(-1, 0, kEditorNone);
    m.SetCellEditType(0, 1, kEditorDropDown);
    // Choices are offered only for the Action cell; returning 0 elsewhere gives a cell no list.
    m.SetOptionFunction([](int row, int column, std::list<std::wstring>& choices) {
        if (row != 0 || column != 1)
            return 0;
        choices = {L"Write", L"Read", L"Delay"};
        return 1;
    });
    m.SetCellColor(-1, 1, kWindowColour, kEditableTextColour);
    const wchar_t* const names[] = {L"Action", L"Slave ID Length", L"Slave ID Value",
                                    L"Reg. and Data Length", L"Reg. and Data Value"};
    // The slave ID is shown in hex and both lengths in decimal; Result parses either form back.
    const std::wstring values[] = {ActionName(line.action), std::to_wstring(line.slaveIdLength),
                                   Hex(line.slaveId), std::to_wstring(line.dataLength), line.data};
    for (int r = 0; r < 5; ++r) {
        m.InsertRow(static_cast<std::size_t>(r));
        m.SetCellText(r, 0, names[r]);
        m.SetCellText(r, 1, values[r]);
    }
    list_->SyncFromModel();
    top->Add(list_, 1, wxEXPAND | wxALL, 5);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(top);
    list_->AutoSizeColumns(2);
}

// Reads the value cells back by row: ParseNumber accepts decimal, 0x or h hex, b binary, -1 or a
// comma list, so a length typed as "0x10" becomes 16.
DefaultLine CDefaultDialog::Result() const {
    ListModel& m = list_->Model();
    DefaultLine line;
    line.action = ActionNumber(m.GetCellText(0, 1));
    line.slaveIdLength = static_cast<int32_t>(ParseNumber(m.GetCellText(1, 1)));
    line.slaveId = ParseSlaveId(m.GetCellText(2, 1));
    line.dataLength = static_cast<int32_t>(ParseNumber(m.GetCellText(3, 1)));
    line.data = m.GetCellText(4, 1);
    return line;
}

// ---- the page

CScript_Dialog::CScript_Dialog(WxLogger& logger, ScriptSettingsFile settings)
    : logger_(logger), files_(std::move(settings)) {}

// The order matters: Build creates the controls that every later step uses, the settings fill
// default_ before any insertion, and labels are placed only once the list has its size. The timer
// re-places the labels three times a second, because the columns or the page can change without
// any event here. Only the first of several dropped files is used. Closing only hides the page, so
// the table and its modified flag survive reopening.
bool CScript_Dialog::Create(wxWindow* parent) {
    if (!wxDialog::Create(parent, kPage, "Script Helper", wxDefaultPosition, wxDefaultSize,
                          wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX))
        return false;
    SetLibraryIcon(*this);
    Build();
    files_.ReadScriptSettings(default_);
    FillFiles(wxNOT_FOUND);
    Refresh();
    PlaceHeaderLabels();
    labelTimer_.SetOwner(this, kLabelTimer);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { PlaceHeaderLabels(); }, kLabelTimer);
    labelTimer_.Start(333);
    DragAcceptFiles(true);
    Bind(wxEVT_DROP_FILES, [this](wxDropFilesEvent& event) {
        // The name's own bytes, as the toolkit took them from the system.
        const wxScopedCharBuffer name =
            event.GetNumberOfFiles() < 1 ? wxScopedCharBuffer() : event.GetFiles()[0].fn_str();
        if (!name.data()) {
            // No file, or a name the toolkit could not convert, gets only a bell.
            wxBell();
            return;
        }
        Dropped(std::string(name.data(), name.length()));
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
    return true;
}

// Creates the file chooser, the button row, the group labels and the script list, then binds each
// button. Buttons that need a selection start disabled; UpdateButtons enables them once rows are
// selected.
void CScript_Dialog::Build() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    fileRow->Add(new wxStaticText(this, wxID_ANY, "File:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    fileList_ = new wxChoice(this, kFiles, wxDefaultPosition, wxSize(500, -1));
    fileRow->Add(fileList_, 1, wxALL, 3);
    top->Add(fileRow, 0, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    struct Spec {
        int id;
        const char* caption;
        bool startsEnabled;
    };
    const Spec specs[] = {{kLoad, "Load...", true},
                          {kSave, "Save...", true},
                          {kSetDefault, "Set Default...", true},
                          {kInsertNew, "Insert New", true},
                          {kInsertAbove, "Insert Above", false},
                          {kInsertBelow, "Insert Below", false},
                          {kDelete, "Delete", false},
                          {kDeleteAll, "Delete All", true},
                          {kMoveUp, "Move Up", false},
                          {kMoveDown, "Move Down", false},
                          {kRunSelected, "Run", false},
                          {kRunAll, "Run All", false}};
    for (const Spec& spec : specs) {
        auto* button = new wxButton(this, spec.id, spec.caption, wxDefaultPosition, wxDefaultSize,
                                    wxBU_EXACTFIT);
        button->Enable(spec.startsEnabled);
        buttons->Add(button, 0, wxALL, 2);
    }
    top->Add(buttons);
    // The three buttons whose captions carry counts are kept for UpdateButtons; the casts hold
    // because these ids were created as wxButton just above.
    delete_ = static_cast<wxButton*>(FindWindow(kDelete));
    runSelected_ = static_cast<wxButton*>(FindWindow(kRunSelected));
    runAll_ = static_cast<wxButton*>(FindWindow(kRunAll));
    // The buttons whose captions carry a count are as wide as their longest
    // caption from the start: the page opens wide enough for them, and a
    // count never clips a caption or pushes a button off the page.
    for (auto [button, longest] :
         {std::pair{delete_, "Delete (9999)"}, std::pair{runSelected_, "Run (9999)"},
          std::pair{runAll_, "Run All (9999)"}}) {
        // The longest caption is set only to measure it; the real caption is put back at once.
        const wxString caption = button->GetLabel();
        button->SetLabel(longest);
        button->SetMinSize(button->GetBestSize());
        button->SetLabel(caption);
    }

    // Labels over the column groups, placed by PlaceHeaderLabels.
    // (A spacer: an empty sizer would count as hidden and take no room.)
    top->AddSpacer(21);
    // wxST_NO_AUTORESIZE keeps the size PlaceHeaderLabels gives each label when its text is set.
    labels_[0] = new wxStaticText(this, kSlaveIdLabel, "Slave ID", wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    labels_[1] = new wxStaticText(this, kDataLabel, "Reg. and Data", wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    labels_[2] = new wxStaticText(this, kCommentLabel, "Comment", wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);

    // Seven columns; the two Length/Value pairs sit under the Slave ID and Reg. and Data labels,
    // whose places LayOutHeaderLabels works out from these widths.
    list_ = new CTrListCtrl(this, kList, wxSize(720, 420));
    list_->InsertColumn("#", Align::Left, 45);
    list_->InsertColumn("Action", Align::Right, 50);
    list_->InsertColumn("Length", Align::Right, 50);
    list_->InsertColumn("Value", Align::Left, 60);
    list_->InsertColumn("Length", Align::Right, 50);
    list_->InsertColumn("Value", Align::Centre, 120);
    list_->InsertColumn("Comment", Align::Left, 300);
    SetUpScriptList(list_->Model());
    top->Add(list_, 1, wxEXPAND | wxALL, 3);
    SetSizerAndFit(top);

    // A cell edit is checked by CellChanged; a row removed from within the list marks the table
    // modified and updates the buttons.
    list_->SetNotify([this](int message, int row, int column) {
        if (message == kMsgCellChanged) {
            CellChanged(row, column);
        } else if (message == kMsgRemoveRow) {
            Model().SetModified(true);
            Refresh();
        }
    });
    list_->SetSelectionHook([this] { UpdateButtons(); });

    // Binds a button id to an action that takes no event.
    auto on = [this](int id, auto action) {
        Bind(
            wxEVT_BUTTON, [action](wxCommandEvent&) { action(); }, id);
    };
    on(kLoad, [this] { Load(); });
    on(kSave, [this] { Save(); });
    on(kSetDefault, [this] { EditDefault(); });
    // Insert New appends after the last row; an empty table gets row 0.
    on(kInsertNew, [this] { InsertAt(Model().RowCount()); });
    on(kInsertAbove, [this] { InsertAbove(); });
    on(kInsertBelow, [this] { InsertBelow(); });
    on(kDelete, [this] { DeleteSelected(); });
    on(kDeleteAll, [this] { DeleteAll(); });
    on(kMoveUp, [this] { MoveUp(); });
    on(kMoveDown, [this] { MoveDown(); });
    // The lines go to the chip under the library's lock.
    // The lines selected when the button was pressed run, whenever they do.
    logger_.Actions().Bind(
        *this, runSelected_, wxEVT_BUTTON, [this] { return Model().GetSelectedRows(); },
        [this](const std::vector<std::size_t>& rows) { RunSelected(rows); });
    logger_.Actions().Bind(*this, runAll_, wxEVT_BUTTON, [this] { RunAll(); });
    fileList_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // The entry's path, not its text: the list shows names escaped.
        const int i = fileList_->GetSelection();
        // The choice's entries follow RecentFiles in order, as FillFiles appends them, so the
        // index picks the same file.
        if (i != wxNOT_FOUND && static_cast<std::size_t>(i) < files_.RecentFiles().size())
            OpenRecent(files_.RecentFiles()[static_cast<std::size_t>(i)]);
    });
}

// Every change to the model ends here so that the view and the buttons agree with it.
void CScript_Dialog::Refresh() {
    list_->SyncFromModel();
    UpdateButtons();
}

// ButtonsFor works out the captions and enabled states from the model's rows and selection.
void CScript_Dialog::UpdateButtons() {
    const ScriptButtons b = ButtonsFor(Model());
    delete_->SetLabel(wxString(b.deleteCaption));
    runSelected_->SetLabel(wxString(b.runCaption));
    runAll_->SetLabel(wxString(b.runAllCaption));
    // These four buttons act on the selection and share one flag.
    for (int id : {kInsertAbove, kInsertBelow, kDelete, kRunSelected})
        FindWindow(id)->Enable(b.selectionButtons);
    FindWindow(kMoveUp)->Enable(b.moveUp);
    FindWindow(kMoveDown)->Enable(b.moveDown);
    runAll_->Enable(b.runAll);
}

// InsertDefaultLine returns the row the copy of default_ went to; that row becomes the selection
// mark and is scrolled into view.
void CScript_Dialog::InsertAt(std::size_t at) {
    const std::size_t row = InsertDefaultLine(Model(), at, default_);
    Model().SetSelectionMark(static_cast<int>(row));
    Refresh();
    list_->MakeCellVisible(static_cast<int>(row), 0);
    list_->SetFocus();
}

void CScript_Dialog::InsertAbove() {
    InsertAt(InsertAbovePosition(Model()));
}
void CScript_Dialog::InsertBelow() {
    InsertAt(InsertBelowPosition(Model()));
}

// After deleting, the first row still selected, if any, becomes the mark.
void CScript_Dialog::DeleteSelected() {
    DeleteSelectedLines(Model());
    const std::vector<std::size_t> selected = Model().GetSelectedRows();
    if (!selected.empty())
        Model().SetSelectionMark(static_cast<int>(selected.front()));
    Refresh();
    list_->SetFocus();
}

void CScript_Dialog::DeleteAll() {
    // The table no longer matches any recent file, so the choice shows none.
    fileList_->SetSelection(wxNOT_FOUND);
    Model().DeleteAllRows();
    RefreshScript(Model());
    Refresh();
}

// Only the first selected row moves, even when several are selected.
void CScript_Dialog::MoveUp() {
    const std::vector<std::size_t> selected = Model().GetSelectedRows();
    if (selected.empty())
        return;
    Model().MoveRowUp(static_cast<int>(selected.front()));
    RefreshScript(Model());
    Refresh();
    list_->SetFocus();
}

void CScript_Dialog::MoveDown() {
    const std::vector<std::size_t> selected = Model().GetSelectedRows();
    if (selected.empty())
        return;
    Model().MoveRowDown(static_cast<int>(selected.front()));
    RefreshScript(Model());
    Refresh();
    list_->SetFocus();
}

// RunLines walks the given rows and calls the transfer callback once for each, with a direction,
// slave, length and data buffer. The bus reference is captured only for that call. Afterwards the
// view is synced from the model and the value RunLines returned is passed on.
int CScript_Dialog::Run(const std::vector<std::size_t>& rows, bool stopOnFailure) {
    busgate::BusGate& bus = logger_.Bus();
    const int ok = RunLines(Model(), rows, stopOnFailure,
                            [&bus](int direction, uint8_t slave, uint32_t length, uint8_t* data) {
                                return bus.LoggerTransfer(direction, slave, length, data);
                            });
    list_->SyncFromModel();
    list_->SetFocus();
    return ok;
}

// The rows are those selected when the button was pressed; none gives 0 and sends nothing. A
// failing line does not stop the rest.
int CScript_Dialog::RunSelected(const std::vector<std::size_t>& rows) {
    if (rows.empty())
        return 0;
    return Run(rows, false);
}

// Every row in order, e.g. three rows give {0, 1, 2}; the run stops at the first failure.
int CScript_Dialog::RunAll() {
    std::vector<std::size_t> rows(Model().RowCount());
    if (rows.empty())
        return 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = i;
    return Run(rows, true);
}

// The view is refreshed before the warning so that the checked cell shows while the message box is
// up.
void CScript_Dialog::CellChanged(int row, int column) {
    const std::optional<std::wstring> message = CheckChangedCell(Model(), row, column);
    Refresh();
    if (message)
        logger_.Bus().Messages().showWarning(Narrow(*message), kAppName);
}

// An unmodified table is discarded without asking; only Yes lets a load go on, and both No and
// Cancel keep the table.
bool CScript_Dialog::AskDiscard() {
    if (!Model().Modified())
        return true;
    return logger_.Bus().Messages().askYesNoCancel(
               "Do you want to ignore loaded data and to load another script file?", "Confirm") ==
           busaccess::MessageService::Answer::Yes;
}

// Replaces every row with the table given, copying kScriptColumns cells per row.
void CScript_Dialog::ShowTable(const ScriptTable& rows) {
    ListModel& m = Model();
    m.DeleteAllRows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        m.InsertRow(r);
        for (std::size_t c = 0; c < kScriptColumns; ++c)
            m.SetCellText(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
    }
    RefreshScript(m);
    Refresh();
}

// The inverse of ShowTable: the model's cells as text, row by row, for WriteScriptFile.
ScriptTable CScript_Dialog::Table() const {
    ListModel& m = list_->Model();
    ScriptTable rows(m.RowCount());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < kScriptColumns; ++c)
            rows[r][c] = m.GetCellText(static_cast<int>(r), static_cast<int>(c));
    return rows;
}

// An index past the end, such as 0 when there are no recent files, leaves nothing selected.
void CScript_Dialog::FillFiles(int selected) {
    fileList_->Clear();
    for (const std::string& file : files_.RecentFiles())
        fileList_->Append(wxString::FromUTF8(KUShownName(file)));
    fileList_->SetSelection(selected < static_cast<int>(fileList_->GetCount()) ? selected
                                                                               : wxNOT_FOUND);
}

void CScript_Dialog::NoteLoadedOrSaved() {
    Model().SetModified(false);
    FillFiles(0); // the file just used heads the list
    list_->SetFocus();
}

// The discard question comes before the file dialog. The extension is compared without regard to
// case; a .TQS path is read as a script and a .C path imported, and any other extension falls
// through to the failure message. On failure the current table is left as it was.
void CScript_Dialog::Load() {
    if (!AskDiscard())
        return;
    const std::optional<std::string> path = AskPath(false);
    if (!path)
        return;
    const std::string ext = UpperExtension(*path);
    ScriptTable rows;
    bool ok = false;
    if (ext == ".TQS")
        ok = files_.ReadScriptFile(rows, *path);
    if (!ok && ext == ".C")
        ok = files_.ImportCFile(rows, *path);
    if (!ok) {
        ShowLoadFailure(*path);
        return;
    }
    ShowTable(rows);
    NoteLoadedOrSaved();
}

// The file's name is always shown; the reader's reason is added only when it gave one.
void CScript_Dialog::ShowLoadFailure(const std::string& path) {
    std::string text = "Failed to load file. \n\n" + KUShownName(path);
    if (!files_.FailureReason().empty())
        text += "\n\n" + files_.FailureReason();
    logger_.Bus().Messages().showWarning(text, kAppName);
}

// Paths with other extensions are skipped without a message. This asks nothing about discarding;
// Dropped asks before calling it.
void CScript_Dialog::OpenRecent(const std::string& path) {
    const std::string ext = UpperExtension(path);
    if (ext != ".TQS" && ext != ".C")
        return;
    ScriptTable rows;
    const bool ok = files_.LoadByExtension(rows, path);
    ShowTable(rows); // a failed read leaves the list empty
    if (ok)
        NoteLoadedOrSaved();
    else
        ShowLoadFailure(path);
}

void CScript_Dialog::Dropped(const std::string& dropped) {
    // The dropped name is resolved before the question so that the same path is opened once the
    // user agrees.
    const std::string path = ScriptFiles::ResolveDroppedPath(dropped);
    if (!AskDiscard())
        return;
    OpenRecent(path);
}

// A name without an extension gets ".tqs", so "scripts/init" is saved as "scripts/init.tqs", while
// "init.txt" keeps its own. A successful write clears the modified flag and moves the file to the
// head of the recent list.
void CScript_Dialog::Save() {
    std::optional<std::string> path = AskPath(true);
    if (!path)
        return;
    if (std::filesystem::path(*path).extension().empty())
        *path += ".tqs";
    if (files_.WriteScriptFile(Table(), *path)) {
        NoteLoadedOrSaved();
        logger_.Bus().Messages().showInformation(
            busgate::FormatC(1024, "Saved to script file. \n\n%s", KUShownName(*path).c_str()),
            kAppName);
    } else {
        std::string text =
            busgate::FormatC(1024, "Failed to save file. \n\n%s", KUShownName(*path).c_str());
        if (!files_.FailureReason().empty())
            text += "\n\n" + files_.FailureReason();
        logger_.Bus().Messages().showError(text, kAppName);
    }
}

// Cancel leaves default_ as it was; OK replaces it with the parsed values.
void CScript_Dialog::EditDefault() {
    CDefaultDialog dialog(this, default_);
    if (dialog.ShowModal() == wxID_OK)
        default_ = dialog.Result();
}

// Runs at creation and on each timer tick. LayOutHeaderLabels takes the current column widths and
// the list's rectangle and returns the widths to use, a place for each of the three labels and a
// signature of the layout; only columns whose width differs are resized. When the signature
// (compared without case) and the rectangle are unchanged, the labels are not moved or repainted,
// so the ticks cost little.
void CScript_Dialog::PlaceHeaderLabels() {
    std::vector<int> widths;
    for (int c = 0; c < list_->GetNumberCols(); ++c)
        widths.push_back(list_->GetColSize(c));
    const wxRect rect = list_->GetRect();
    const HeaderLayout layout = LayOutHeaderLabels(widths, rect.x, rect.y, rect.GetRight());
    for (int c = 0; c < list_->GetNumberCols(); ++c)
        if (list_->GetColSize(c) != layout.widths[static_cast<std::size_t>(c)])
            list_->SetColSize(c, layout.widths[static_cast<std::size_t>(c)]);
    // The labels follow the columns' widths and the list's place, which the
    // page's layout may still change after the first placing.
    if (wxString(layout.signature).IsSameAs(wxString(signature_), false) && rect == labelledAt_)
        return;
    signature_ = layout.signature;
    labelledAt_ = rect;
    for (int i = 0; i < 3; ++i) {
        const LabelPlace& p = layout.labels[i];
        labels_[i]->SetSize(p.x, p.y, p.width, p.height);
        labels_[i]->Refresh();
    }
}

} // namespace loggerui
