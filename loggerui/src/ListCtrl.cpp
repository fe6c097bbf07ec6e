/*
 * Provides a list control built on wxGrid. Its cells come from model_ through the Table, and three
 * overlay editors are placed over cells: a text field, a drop-down and a check list. The grid's
 * own editing is off. Clicks, double-clicks, keys and the item menu call StartCellEdit, which asks
 * model_.BeginEdit for an editor type and opens the matching overlay over the cell's rectangle.
 * Each editor reports back through EditEnded, which commits through model_.EndEdit and, on a later
 * event-loop pass, resyncs the grid, keeps the placeholder row and notifies the owner through
 * notify_. Selection flows both ways, and syncing_ stops the grid's own selection events from
 * echoing back into the model.
 */
#include "loggerui/ListCtrl.h"

#include <wx/app.h>
#include <wx/brush.h>
#include <wx/dc.h>
#include <wx/menu.h>
#include <wx/pen.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/vlbox.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>

namespace loggerui {

namespace {

// Takes red from the low byte, green from the next and blue from the third. For example,
// 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF. The casts to unsigned char drop the higher
// bits.
wxColour FromColourRef(uint32_t c) {
    return wxColour(static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>(c >> 8),
                    static_cast<unsigned char>(c >> 16));
}

wxColour SystemColour(wxSystemColour index) {
    return wxSystemSettings::GetColour(index);
}

// The cells as the list draws them: the attribute's colours whether the
// control is enabled or not (a disabled control's attributes are grey
// already), the selection's while enabled.
class CellRenderer final : public wxGridCellStringRenderer {
public:
    // Fills the whole cell, then draws the text inset by 2 px on each side. A disabled grid draws
    // selected cells in their attribute colours, so the selection does not show.
    void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int column,
              bool isSelected) override {
        wxColour background = attr.GetBackgroundColour();
        wxColour text = attr.GetTextColour();
        if (isSelected && grid.IsThisEnabled()) {
            background = grid.GetSelectionBackground();
            text = grid.GetSelectionForeground();
        }
        dc.SetBrush(wxBrush(background));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(rect);
        // Transparent text background, so the text does not paint its own box over the fill just
        // drawn.
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.SetTextForeground(text);
        dc.SetFont(attr.GetFont());
        int horizontal = wxALIGN_LEFT, vertical = wxALIGN_CENTRE;
        attr.GetAlignment(&horizontal, &vertical);
        wxRect inside = rect;
        inside.Deflate(2, 0);
        grid.DrawTextRectangle(dc, grid.GetCellValue(row, column), inside, horizontal, vertical);
    }
    wxGridCellRenderer* Clone() const override { return new CellRenderer; }
};

// The edit editor's style for a column's alignment.
long TextAlignStyle(CTrListCtrl::Align align) {
    // Left and any other value fall to the default, which is wxTE_LEFT.
    switch (align) {
    case CTrListCtrl::Align::Right:
        return wxTE_RIGHT;
    case CTrListCtrl::Align::Centre:
        return wxTE_CENTRE;
    default:
        return wxTE_LEFT;
    }
}

// Both the main Enter key and the keypad Enter count.
bool IsEnter(int key) {
    return key == WXK_RETURN || key == WXK_NUMPAD_ENTER;
}

} // namespace

// ---- the grid's view of the model

class CTrListCtrl::Table final : public wxGridTableBase {
public:
    explicit Table(CTrListCtrl& owner) : owner_(owner) {}
    // Rows come from the model. Columns come from headings_, which InsertColumn keeps in step with
    // the model's column count.
    int GetNumberRows() override { return static_cast<int>(owner_.model_.RowCount()); }
    int GetNumberCols() override { return static_cast<int>(owner_.headings_.size()); }
    wxString GetValue(int row, int column) override {
        return wxString(owner_.model_.GetCellText(row, column));
    }
    // Any value the grid writes goes through EditEnded, and so through the model's EndEdit.
    void SetValue(int row, int column, const wxString& value) override {
        owner_.EditEnded(row, column, value.ToStdWstring());
    }
    // Headings are stored as UTF-8. A column outside them gets an empty label.
    wxString GetColLabelValue(int column) override {
        return column >= 0 && static_cast<std::size_t>(column) < owner_.headings_.size()
                   ? wxString::FromUTF8(owner_.headings_[static_cast<std::size_t>(column)])
                   : wxString();
    }
    bool CanHaveAttributes() override { return true; }
    // AttrFor builds a new attribute on each call, so colours and alignment always follow the
    // model and the enabled state at that moment.
    wxGridCellAttr* GetAttr(int row, int column, wxGridCellAttr::wxAttrKind) override {
        return owner_.AttrFor(row, column);
    }

private:
    CTrListCtrl& owner_;
};

CTrListCtrl::CTrListCtrl(wxWindow* parent, int id, const wxSize& size)
    : wxGrid(parent, id, wxDefaultPosition, size, wxWANTS_CHARS | wxBORDER_SUNKEN) {
    // The grid takes ownership of table_, and wxGridSelectRows makes every selection cover whole
    // rows.
    table_ = new Table(*this);
    SetTable(table_, true, wxGridSelectRows);
    SetRowLabelSize(0);
    SetColLabelSize(22);
    DisableDragRowSize();
    // Zero-width highlight pens keep the grid cursor's frame from being drawn.
    SetCellHighlightPenWidth(0);
    SetCellHighlightROPenWidth(0);
    // The true argument resizes rows that already exist as well as new ones.
    SetDefaultRowSize(20, true);
    // The cells are edited by the list's own editors, never by the grid's.
    EnableEditing(false);
    SetDefaultRenderer(new CellRenderer);
    Bind(wxEVT_GRID_CELL_LEFT_CLICK, &CTrListCtrl::OnLeftClick, this);
    // The model takes the new selection first. Skip then lets the grid finish its own handling.
    Bind(wxEVT_GRID_RANGE_SELECTED, [this](wxGridRangeSelectEvent& event) {
        SyncSelectionToModel();
        event.Skip();
    });
    Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &CTrListCtrl::OnHeaderRightClick, this);
    Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &CTrListCtrl::OnRightClick, this);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { AutoSizeColumns(1); }, kCmdSizeAllColumns);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { AutoSizeColumn(ColumnUnderPointer()); },
        kCmdSizeColumn);
    // Keys and double-clicks are bound on the inner grid window, because that is where they
    // arrive.
    GetGridWindow()->Bind(wxEVT_KEY_DOWN, &CTrListCtrl::OnKey, this);
    GetGridWindow()->Bind(wxEVT_LEFT_DCLICK, &CTrListCtrl::OnDoubleClick, this);
    for (wxWindow* window : {GetGridWindow(), GetGridColLabelWindow()})
        window->Bind(wxEVT_MOTION, &CTrListCtrl::OnMouseMove, this);
    // The own lines go over what the grid painted.
    g_signal_connect_after(GetGridWindow()->GetHandle(), "draw", G_CALLBACK(DrawOwnLines), this);
}

// Removes every handler connected with this object as data, so the draw callback cannot reach a
// destroyed list.
CTrListCtrl::~CTrListCtrl() {
    g_signal_handlers_disconnect_by_data(GetGridWindow()->GetHandle(), this);
}

// AttrFor picks colours by the enabled state, so cached attributes are dropped and everything is
// repainted.
void CTrListCtrl::DoEnable(bool enable) {
    wxGrid::DoEnable(enable);
    ClearAttrCache();
    ForceRefresh();
}

// A new placeholder text takes effect at once: the model is asked to keep its placeholder row.
void CTrListCtrl::SetPlaceholderText(std::wstring text) {
    placeholderText_ = std::move(text);
    KeepPlaceholderRow();
}

// The grid's own lines are turned off while the list draws its own, and the reverse.
void CTrListCtrl::SetOwnLines(bool on) {
    ownLines_ = on;
    EnableGridLines(!on);
    GetGridWindow()->Refresh();
}

// rowHeight_ caches the first measurement, and 0 means not measured yet.
int CTrListCtrl::RowHeight() {
    // An empty list measures the height a row would have.
    if (rowHeight_ == 0)
        rowHeight_ = GetNumberRows() > 0 ? GetRowSize(0) : GetDefaultRowSize();
    return rowHeight_;
}

// Called for GTK's draw signal. The list pointer is the this passed at connect time.
int CTrListCtrl::DrawOwnLines(void*, cairo_t* cr, void* list) {
    static_cast<CTrListCtrl*>(list)->PaintOwnLines(cr);
    return FALSE; // the window's other handlers run too
}

// OwnCellLines places the lines from the column widths, horizontal scroll, client size and row
// height. The colour comes from CellLineColour applied to the window background, and its bytes are
// unpacked low byte first as red. Each line is drawn at a half-pixel offset, so a 1.0-wide cairo
// stroke covers exactly one pixel column or row instead of blurring across two.
void CTrListCtrl::PaintOwnLines(cairo_t* cr) {
    if (!ownLines_ || !IsEnabled())
        return;
    std::vector<int> widths;
    for (int c = 0; c < GetNumberCols(); ++c)
        widths.push_back(GetColSize(c));
    const wxSize size = GetGridWindow()->GetClientSize();
    // The unscrolled x of the client origin, which is the horizontal scroll offset in pixels.
    const int scrollX = CalcUnscrolledPosition(wxPoint(0, 0)).x;
    const CellLines lines = OwnCellLines(widths, scrollX, size.x, size.y, RowHeight());
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const uint32_t colour = CellLineColour(static_cast<uint32_t>(window.GetRGB()));
    cairo_save(cr);
    cairo_set_source_rgb(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                         ((colour >> 16) & 0xFF) / 255.0);
    cairo_set_line_width(cr, 1.0);
    for (int x : lines.xs) {
        cairo_move_to(cr, x + 0.5, 0);
        cairo_line_to(cr, x + 0.5, size.y);
    }
    for (int y : lines.ys) {
        cairo_move_to(cr, 0, y + 0.5);
        cairo_line_to(cr, size.x, y + 0.5);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

void CTrListCtrl::ReportMouseMove() {
    // Mouse moves carry -1 for row and column, since no cell is meant.
    if (notify_)
        notify_(kMsgMouseMove, -1, -1);
}

void CTrListCtrl::OnMouseMove(wxMouseEvent& event) {
    ReportMouseMove();
    // Skip lets the grid still handle the move.
    event.Skip();
}

void CTrListCtrl::OnHeaderRightClick(wxGridEvent& event) {
    // A row of -1 means the column label area. Any other label click, or a list with headerMenu_
    // unset, is passed on.
    if (event.GetRow() != -1 || !headerMenu_) { // the column labels only
        event.Skip();
        return;
    }
    wxMenu menu;
    menu.Append(kCmdSizeAllColumns, "Size All Columns to Fit");
    // openMenu_ points at the menu only while PopupMenu runs modally, and is cleared right after.
    openMenu_ = &menu;
    PopupMenu(&menu);
    openMenu_ = nullptr;
}

void CTrListCtrl::OnRightClick(wxGridEvent& event) {
    const int row = event.GetRow();
    // Clicks on a row outside the model's rows, or with itemMenu_ unset, are passed on.
    if (!itemMenu_ || row < 0 || static_cast<std::size_t>(row) >= model_.RowCount()) {
        event.Skip();
        return;
    }
    SetFocus();
    // A click on a row outside the selection selects that row alone.
    if (!model_.IsSelected(static_cast<std::size_t>(row))) {
        model_.ClearSelection();
        model_.Select(static_cast<std::size_t>(row));
        model_.SetSelectionMark(row);
        SyncFromModel();
        if (selectionHook_)
            selectionHook_();
    }
    ShowItemMenu(row);
}

void CTrListCtrl::ShowItemMenu(int row) {
    // The entries depend on the permissions, the number of selected rows, whether a placeholder
    // exists, the clicked row and the row count. An empty set shows no menu.
    const std::vector<MenuEntry> entries =
        ItemMenuEntries(model_.Permissions(), model_.GetSelectedRows().size(),
                        !placeholderText_.empty(), row, model_.RowCount());
    if (entries.empty())
        return;
    wxMenu menu;
    for (const MenuEntry& entry : entries) {
        // An entry with id 0 stands for a separator.
        if (entry.id == 0) {
            menu.AppendSeparator();
            continue;
        }
        menu.Append(entry.id, wxString::FromUTF8(entry.text.data(), entry.text.size()))
            ->Enable(entry.enabled);
    }
    // The chosen id is only recorded while the menu is open. ItemCommand runs after PopupMenu
    // returns, so any editor opens after the menu has closed.
    int chosen = 0;
    menu.Bind(wxEVT_MENU, [&chosen](wxCommandEvent& event) { chosen = event.GetId(); });
    openMenu_ = &menu;
    PopupMenu(&menu);
    openMenu_ = nullptr;
    if (chosen != 0)
        ItemCommand(chosen);
}

void CTrListCtrl::ItemCommand(int id) {
    // Ids not listed here are ignored.
    switch (id) {
    case kCmdEdit:
        StartCellEdit(model_.SelectionMark(), 0);
        break;
    case kCmdInsert:
        InsertRowAndEdit();
        break;
    case kCmdDelete:
        RequestRemoval();
        break;
    case kCmdMoveUp:
    case kCmdMoveDown:
        MoveSelected(id == kCmdMoveUp);
        break;
    default:
        break;
    }
}

void CTrListCtrl::MoveSelected(bool up) {
    const std::vector<std::size_t> selected = model_.GetSelectedRows();
    // Moves need kAllowMove and exactly one selected row. The row moved is the selection mark.
    if (!(model_.Permissions() & kAllowMove) || selected.size() != 1)
        return;
    const int row = model_.SelectionMark();
    if (row < 0)
        return;
    // A move never passes the placeholder row.
    const int last = static_cast<int>(model_.RowCount()) - 1;
    // With 5 rows and a placeholder, last is 4. Row 4 never moves, and row 3 cannot move down.
    if (!placeholderText_.empty() && (row == last || (!up && row + 1 == last)))
        return;
    // The modified flag is restored after the move, so reordering alone does not mark the list
    // modified.
    const bool modified = model_.Modified();
    if (up)
        model_.MoveRowUp(row);
    else
        model_.MoveRowDown(row);
    model_.SetModified(modified);
    SyncFromModel();
    if (selectionHook_)
        selectionHook_();
}

int CTrListCtrl::ColumnUnderPointer() const {
    // Uses the pointer's current position, not the click's. XToCol gives -1 outside the columns,
    // which AutoSizeColumn then rejects.
    wxWindow* header = GetGridColLabelWindow();
    const wxPoint at = header->ScreenToClient(wxGetMousePosition());
    return XToCol(CalcUnscrolledPosition(wxPoint(at.x, 0)).x);
}

void CTrListCtrl::AutoSizeColumn(int column) {
    if (column < 0 || column >= GetNumberCols())
        return;
    // false lets the fitted width also be narrower than the current minimum.
    wxGrid::AutoSizeColumn(column, false);
    ForceRefresh();
}

void CTrListCtrl::KeepPlaceholderRow() {
    // A disabled list does not touch its rows.
    if (!IsEnabled())
        return;
    // The model reports whether it changed rows. Only then is the grid resynced.
    if (model_.KeepPlaceholderRow(placeholderText_))
        SyncFromModel();
    if (GetNumberCols() <= 1 || !notify_)
        return;
    // In lists with more than one column, the owner is asked to remove each trailing blank row the
    // model reports.
    for (std::size_t row : model_.TrailingBlankRows())
        notify_(kMsgRemoveRow, static_cast<int>(row), -1);
}

void CTrListCtrl::OnDoubleClick(wxMouseEvent& event) {
    SetFocus();
    // Double-clicks edit only in click mode 1. In other modes the grid handles them.
    if (clickMode_ != 1) {
        event.Skip();
        return;
    }
    const wxPoint at = CalcUnscrolledPosition(event.GetPosition());
    const int row = YToRow(at.y), column = XToCol(at.x);
    if (row >= 0 && column >= 0) {
        StartCellEdit(row, column);
        return;
    }
    // A double-click below the rows edits the last row when a placeholder exists, and otherwise
    // inserts a new row and edits it.
    if (row < 0 && model_.RowCount() > 0 && !placeholderText_.empty())
        StartCellEdit(static_cast<int>(model_.RowCount()) - 1, 0);
    else if (row < 0)
        InsertRowAndEdit();
}

// Appends the heading and alignment, gives the model the new column count, and tells the grid
// through a table message to add one column before setting that column's width.
void CTrListCtrl::InsertColumn(const std::string& heading, Align align, int width) {
    headings_.push_back(heading);
    aligns_.push_back(align);
    model_.SetColumnCount(headings_.size());
    wxGridTableMessage message(table_, wxGRIDTABLE_NOTIFY_COLS_APPENDED, 1);
    ProcessTableMessage(message);
    SetColSize(static_cast<int>(headings_.size()) - 1, width);
}

CTrListCtrl::Align CTrListCtrl::ColumnAlign(int column) const {
    // Columns without a stored alignment are drawn left-aligned.
    return column >= 0 && static_cast<std::size_t>(column) < aligns_.size()
               ? aligns_[static_cast<std::size_t>(column)]
               : Align::Left;
}

wxGridCellAttr* CTrListCtrl::AttrFor(int row, int column) {
    auto* attr = new wxGridCellAttr;
    // A colour from the model comes first. Otherwise window colours are used while enabled, and
    // button-face with grey text while disabled.
    if (const auto colour = model_.GetCellColor(row, column)) {
        attr->SetBackgroundColour(FromColourRef(colour->background));
        attr->SetTextColour(FromColourRef(colour->text));
    } else if (IsThisEnabled()) {
        attr->SetBackgroundColour(SystemColour(wxSYS_COLOUR_WINDOW));
        attr->SetTextColour(SystemColour(wxSYS_COLOUR_WINDOWTEXT));
    } else {
        attr->SetBackgroundColour(SystemColour(wxSYS_COLOUR_BTNFACE));
        attr->SetTextColour(SystemColour(wxSYS_COLOUR_GRAYTEXT));
    }
    const Align align = ColumnAlign(column);
    attr->SetAlignment(align == Align::Left    ? wxALIGN_LEFT
                       : align == Align::Right ? wxALIGN_RIGHT
                                               : wxALIGN_CENTRE,
                       wxALIGN_CENTRE);
    // Read-only cells keep the grid from ever opening its own editor.
    attr->SetReadOnly(true);
    return attr;
}

void CTrListCtrl::SyncFromModel() {
    // syncing_ makes SyncSelectionToModel ignore the selection events that ClearSelection and
    // SelectRow raise here.
    syncing_ = true;
    const int shown = GetNumberRows();
    const int rows = static_cast<int>(model_.RowCount());
    if (rows > shown) {
        wxGridTableMessage message(table_, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, rows - shown);
        ProcessTableMessage(message);
    } else if (rows < shown) {
        // Rows are deleted from the tail. With 7 shown and 5 in the model, 2 rows are deleted
        // starting at position 5.
        wxGridTableMessage message(table_, wxGRIDTABLE_NOTIFY_ROWS_DELETED, rows, shown - rows);
        ProcessTableMessage(message);
    }
    ClearSelection();
    for (std::size_t r : model_.GetSelectedRows())
        SelectRow(static_cast<int>(r), true);
    syncing_ = false;
    ForceRefresh();
}

void CTrListCtrl::SyncSelectionToModel() {
    // Ignored while SyncFromModel is pushing the model's selection into the grid.
    if (syncing_)
        return;
    model_.ClearSelection();
    const wxArrayInt rows = GetSelectedRows();
    for (int r : rows)
        model_.Select(static_cast<std::size_t>(r));
    if (!rows.empty())
        model_.SetSelectionMark(GetGridCursorRow() >= 0 ? GetGridCursorRow() : rows.front());
    if (selectionHook_)
        selectionHook_();
}

void CTrListCtrl::OnLeftClick(wxGridEvent& event) {
    SetFocus();
    event.Skip(); // the grid selects the row and moves its cursor
    const int row = event.GetRow(), column = event.GetCol();
    // Deferred so that the grid has already moved its selection when the model copies it. A click
    // on column 0 starts an edit only in click mode 0.
    CallAfter([this, row, column] {
        SyncSelectionToModel();
        if (row >= 0 && column >= 0 && (column != 0 || clickMode_ == 0))
            StartCellEdit(row, column);
    });
}

void CTrListCtrl::OnKey(wxKeyEvent& event) {
    // Insert adds a row, Delete asks for removal and F2 edits the marked row's first cell. Other
    // keys go to the grid.
    switch (event.GetKeyCode()) {
    case WXK_INSERT:
        InsertRowAndEdit();
        break;
    case WXK_DELETE:
        RequestRemoval();
        break;
    case WXK_F2:
        StartCellEdit(model_.SelectionMark(), 0);
        break;
    default:
        event.Skip();
    }
}

void CTrListCtrl::RequestRemoval() {
    // Nothing is removed here. The owner is asked to remove the marked row through notify_.
    const int mark = model_.SelectionMark();
    if (mark >= 0 && notify_)
        notify_(kMsgRemoveRow, mark, -1);
}

void CTrListCtrl::InsertRowAndEdit() {
    // Needs kAllowInsert. The new row at the model's insert position becomes the only selection
    // and its first cell opens for editing.
    if (!(model_.Permissions() & kAllowInsert))
        return;
    const std::size_t at = model_.InsertPosition();
    model_.InsertRow(at);
    model_.ClearSelection();
    model_.Select(at);
    model_.SetSelectionMark(static_cast<int>(at));
    SyncFromModel();
    StartCellEdit(static_cast<int>(at), 0);
}

// The check list is destroyed each time, while the text and drop-down editors are kept and reused.
void CTrListCtrl::CloseCheckList() {
    if (!checkList_)
        return;
    checkList_->Destroy();
    checkList_ = nullptr;
    SetFocus();
    Refresh();
}

bool CTrListCtrl::StartCellEdit(int row, int column) {
    // Open edits end before the bounds check, so even an invalid request closes them.
    CloseCheckList();
    // The open edit ends before the next one starts.
    if (editEditor_)
        editEditor_->End();
    if (comboEditor_)
        comboEditor_->End();
    if (row < 0 || column < 0 || static_cast<std::size_t>(row) >= model_.RowCount() ||
        static_cast<std::size_t>(column) >= headings_.size())
        return false;
    // The model chooses the editor. Filter 3 for hex lists and 0 for plain text reach
    // FilterAccepts in the text editor.
    const int type = model_.BeginEdit(row, column);
    switch (type) {
    case kEditorDropDown:
        return OpenComboEditor(row, column);
    case kEditorHexList:
        return OpenEditEditor(row, column, 3);
    case kEditorPlain:
        return OpenEditEditor(row, column, 0);
    // Returns false even when the check list opens. Only the text and drop-down editors report
    // true.
    case kEditorCheckList:
        OpenCheckList(row, column);
        return false;
    default:
        return false;
    }
}

std::optional<wxRect> CTrListCtrl::EditorRect(int row, int column) {
    // Scrolls the cell into view, then converts it to window coordinates. A cell not fully inside
    // the client height gets no editor.
    MakeCellVisible(row, column);
    wxRect rect = CellToRect(row, column);
    rect.SetPosition(CalcScrolledPosition(rect.GetPosition()));
    const wxSize client = GetGridWindow()->GetClientSize();
    if (rect.y < 0 || rect.GetBottom() >= client.y)
        return std::nullopt;
    // The width is clipped to the client's right edge. A cell at x 300 that is 150 wide, in a
    // client 400 wide, gets width 100.
    rect.width = std::min(rect.x + GetColSize(column), client.x) - rect.x;
    return rect;
}

bool CTrListCtrl::OpenEditEditor(int row, int column, int filter) {
    const std::optional<wxRect> rect = EditorRect(row, column);
    if (!rect)
        return false;
    const long align = TextAlignStyle(ColumnAlign(column));
    // The text editor is made on first use and reused afterwards. Only a newly made editor is
    // widened to its text.
    const bool made = editEditor_ == nullptr;
    if (made)
        editEditor_ = new CTrEditCell(this, GetGridWindow(), *rect, align);
    editEditor_->Open(row, column, wxString(model_.GetCellText(row, column)), filter, *rect, align);
    if (made)
        editEditor_->WidenToText();
    return true;
}

bool CTrListCtrl::OpenComboEditor(int row, int column) {
    // With no choices, no editor opens. The separator and value modes are copied into the editor
    // on every open.
    const std::list<std::wstring> choices = model_.ChoicesFor(row, column);
    if (choices.empty())
        return false;
    const std::optional<wxRect> rect = EditorRect(row, column);
    if (!rect)
        return false;
    if (!comboEditor_)
        comboEditor_ = new CTrComboBoxCell(this, GetGridWindow(), *rect);
    comboEditor_->SetSeparatorMode(separatorMode_);
    comboEditor_->SetValueMode(valueMode_);
    comboEditor_->Open(
        row, column, choices,
        InitialChoice(DropDownItems(choices, separatorMode_), model_.GetCellText(row, column)),
        *rect, ColumnAlign(column) == Align::Right);
    return true;
}

void CTrListCtrl::OpenCheckList(int row, int column) {
    const std::list<std::wstring> choices = model_.ChoicesFor(row, column);
    if (choices.empty())
        return;
    std::optional<wxRect> rect = EditorRect(row, column);
    if (!rect)
        return;
    // Shifts the combo 1 px left and 2 px up from the cell's rectangle.
    rect->Offset(-1, -2);
    checkList_ = new CTrOptionComboBox(this, GetGridWindow(), row, column, *rect,
                                       std::vector<std::wstring>(choices.begin(), choices.end()));
    checkList_->ShowPopup();
    // The first item that begins with the cell's text.
    const std::wstring text = model_.GetCellText(row, column);
    int index = 0;
    // An empty cell text matches the first choice, because every string starts with an empty one.
    for (const std::wstring& choice : choices) {
        if (choice.starts_with(text)) {
            checkList_->Items()->SetSelection(index);
            break;
        }
        ++index;
    }
}

void CTrListCtrl::EditEnded(int row, int column, const std::optional<std::wstring>& text) {
    // std::nullopt means the edit was cancelled. When the model refuses or cancels, the cell is
    // only repainted.
    if (!model_.EndEdit(row, column, text)) {
        ForceRefresh();
        return;
    }
    // The owner hears of it once the editor has closed.
    CallAfter([this, row, column] {
        SyncFromModel();
        KeepPlaceholderRow();
        if (notify_)
            notify_(kMsgCellChanged, row, column);
    });
}

void CTrListCtrl::AutoSizeColumns(int mode) {
    const int n = GetNumberCols();
    if (n == 0)
        return;
    std::vector<int> fitted;
    // Each column is first fitted to its content. Then the client width the fitted columns leave,
    // never negative, goes with the mode to SizedColumnWidths. With a client 500 wide and fitted
    // widths 120 and 200, the spare width is 180.
    for (int c = 0; c < n; ++c) {
        wxGrid::AutoSizeColumn(c, false);
        fitted.push_back(GetColSize(c));
    }
    int used = 0;
    for (int w : fitted)
        used += w;
    const int dummy = std::max(0, GetGridWindow()->GetClientSize().x - used);
    const std::vector<int> widths = SizedColumnWidths(mode, fitted, dummy);
    // Columns beyond the returned widths keep their fitted size.
    for (int c = 0; c < n && static_cast<std::size_t>(c) < widths.size(); ++c)
        SetColSize(c, widths[static_cast<std::size_t>(c)]);
    ForceRefresh();
}

// ---- the edit editor

CTrEditCell::CTrEditCell(CTrListCtrl* list, wxWindow* parent, const wxRect& rect, long align)
    : wxTextCtrl(parent, 0x1234, wxEmptyString, rect.GetPosition(), rect.GetSize(),
                 wxTE_PROCESS_ENTER | wxBORDER_NONE | align),
      list_(list) {
    // Characters pass through the filter, the hook catches Escape and Enter before the dialog sees
    // them, and losing focus ends the edit.
    Bind(wxEVT_CHAR, &CTrEditCell::OnChar, this);
    Bind(wxEVT_CHAR_HOOK, &CTrEditCell::OnCharHook, this);
    Bind(wxEVT_KILL_FOCUS, &CTrEditCell::OnKillFocus, this);
}

CTrEditCell::~CTrEditCell() {
    // The window's own destruction sends no more events here.
    Unbind(wxEVT_CHAR, &CTrEditCell::OnChar, this);
    Unbind(wxEVT_CHAR_HOOK, &CTrEditCell::OnCharHook, this);
    Unbind(wxEVT_KILL_FOCUS, &CTrEditCell::OnKillFocus, this);
}

void CTrEditCell::Open(int row, int column, const wxString& text, int filter, const wxRect& rect,
                       long align) {
    // Each open resets the row, column, filter and cancel state, because one editor serves every
    // cell.
    row_ = row;
    column_ = column;
    initial_ = text;
    filter_ = filter;
    cancel_ = false;
    // Only the three alignment bits are swapped, and the other style flags stay.
    SetWindowStyleFlag((GetWindowStyleFlag() & ~(wxTE_LEFT | wxTE_CENTRE | wxTE_RIGHT)) | align);
    SetSize(rect);
    if (wxWindow* owner = list_->GetParent())
        SetFont(owner->GetFont());
    ChangeValue(text);
    Show();
    SetFocus();
    // The caret goes to the end first: moving it afterwards would drop the
    // selection, and typing is to replace the whole text.
    SetInsertionPointEnd();
    SelectAll();
}

void CTrEditCell::WidenToText() {
    // The editor only grows rightwards, to the text width plus 5, and never past the parent's
    // client width. At x 300 and 80 wide, a 120 px text needs 125, the right edge stops at 400 and
    // the width becomes 100.
    const int needed = GetTextExtent(GetValue()).x + 5;
    const wxRect rect = GetRect();
    if (rect.width >= needed)
        return;
    const int right = std::min(rect.x + needed, GetParent()->GetClientSize().x);
    if (right - rect.x > rect.width)
        SetSize(rect.x, rect.y, right - rect.x, rect.height);
}

void CTrEditCell::OnChar(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const wxChar c = event.GetUnicodeKey();
    // Keys without a character, control characters and Delete go through unfiltered.
    if (c == WXK_NONE || key < WXK_SPACE || key == WXK_DELETE) {
        event.Skip();
        return;
    }
    // A refused character is swallowed: the editor beeps and the list is told.
    if (!FilterAccepts(filter_, static_cast<wchar_t>(c))) {
        wxBell();
        list_->NoteRefused();
        return;
    }
    event.Skip();
    // Widening waits until the typed character is in the text.
    CallAfter(&CTrEditCell::WidenToText);
}

void CTrEditCell::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Escape marks the edit cancelled. Both keys then move focus to the list, and the resulting
    // focus loss ends the edit.
    if (key == WXK_ESCAPE)
        cancel_ = true;
    if (key == WXK_ESCAPE || IsEnter(key)) {
        list_->SetFocus();
        return; // not the dialog's
    }
    event.Skip();
}

void CTrEditCell::OnKillFocus(wxFocusEvent& event) {
    event.Skip();
    // Deferred, and the edit ends only if focus has not come back by then.
    CallAfter([this] {
        if (!HasFocus())
            End();
    });
}

void CTrEditCell::End() {
    // Hiding first makes End run once per Open, even when both a key and a focus loss reach it.
    if (!IsShown())
        return;
    Hide();
    list_->EditEnded(row_, column_,
                     cancel_ ? std::nullopt
                             : std::optional<std::wstring>(GetValue().ToStdWstring()));
}

// ---- the drop-down editor

CTrComboBoxCell::CTrComboBoxCell(CTrListCtrl* list, wxWindow* parent, const wxRect& rect)
    : wxOwnerDrawnComboBox(parent, 0x1235, wxEmptyString, rect.GetPosition(),
                           wxSize(rect.width, -1), 0, nullptr, wxCB_READONLY),
      list_(list) {
    // The list's close starts the commit, the hook handles Escape and Enter, and losing focus ends
    // the edit.
    Bind(wxEVT_COMBOBOX_CLOSEUP, &CTrComboBoxCell::OnListClosed, this);
    Bind(wxEVT_CHAR_HOOK, &CTrComboBoxCell::OnCharHook, this);
    Bind(wxEVT_KILL_FOCUS, &CTrComboBoxCell::OnKillFocus, this);
}

CTrComboBoxCell::~CTrComboBoxCell() {
    // The window's own destruction (its list closing, its focus going)
    // sends no more events here.
    Unbind(wxEVT_COMBOBOX_CLOSEUP, &CTrComboBoxCell::OnListClosed, this);
    Unbind(wxEVT_CHAR_HOOK, &CTrComboBoxCell::OnCharHook, this);
    Unbind(wxEVT_KILL_FOCUS, &CTrComboBoxCell::OnKillFocus, this);
}

void CTrComboBoxCell::OnListClosed(wxCommandEvent& event) {
    // The choice is taken after the list closed.
    CallAfter(&CTrComboBoxCell::OnCloseUp);
    event.Skip();
}

void CTrComboBoxCell::Open(int row, int column, const std::list<std::wstring>& choices,
                           std::optional<std::size_t> selected, const wxRect& rect,
                           bool rightAligned) {
    row_ = row;
    column_ = column;
    cancel_ = false;
    rightAligned_ = rightAligned;
    if (wxWindow* owner = list_->GetParent())
        SetFont(owner->GetFont());
    // Separator choices are not added as items. Each is recorded as the index of the last item
    // kept before it, so one at the start gives -1. With choices A, separator, B, separators_
    // holds 0 and a line is drawn under A.
    Clear();
    choices_.clear();
    separators_.clear();
    for (const std::wstring& choice : choices) {
        if (IsSeparatorChoice(separatorMode_, choice)) {
            separators_.push_back(static_cast<int>(choices_.size()) - 1);
            continue;
        }
        choices_.push_back(choice);
        Append(wxString(choice));
    }
    SetSelection(selected ? static_cast<int>(*selected) : wxNOT_FOUND);
    SetSize(rect.x, rect.y, rect.width, -1);
    open_ = true;
    Show();
    SetFocus();
    ShowPopup();
}

std::vector<int> CTrComboBoxCell::SeparatorItems() const {
    std::vector<int> items;
    const int count = static_cast<int>(choices_.size());
    for (int position : separators_) {
        // Negative positions count from the end, and an item must lie below the last. With 3 items
        // a leading separator gives -1, which becomes 2 and is dropped.
        const int item = position < 0 ? count + position : position;
        if (item >= 0 && item < count - 1)
            items.push_back(item);
    }
    return items;
}

int CTrComboBoxCell::DroppedWidth() {
    // Uses the widest choice plus a scrollbar's width plus one "0", and never narrower than the
    // control.
    int widest = 0;
    for (const std::wstring& choice : choices_)
        widest = std::max(widest, GetTextExtent(wxString(choice)).x);
    const int width =
        widest + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + GetTextExtent("0").x;
    return std::max(GetSize().x, width);
}

wxVListBox* CTrComboBoxCell::Items() const {
    return GetVListBoxComboPopup();
}

void CTrComboBoxCell::ShowPopup() {
    // The dropped list is made at least this wide before it opens.
    SetPopupMinWidth(DroppedWidth());
    wxOwnerDrawnComboBox::ShowPopup();
}

wxCoord CTrComboBoxCell::OnMeasureItem(size_t) const {
    // Every item gets the same height, 3 px taller whenever any separator exists, to make room for
    // the line.
    return GetCharHeight() + 2 + (separators_.empty() ? 0 : 3);
}

wxCoord CTrComboBoxCell::OnMeasureItemWidth(size_t item) const {
    return GetTextExtent(GetString(static_cast<unsigned>(item))).x + GetTextExtent("0").x;
}

void CTrComboBoxCell::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const {
    if (item == wxNOT_FOUND)
        return;
    const wxString text = GetString(static_cast<unsigned>(item));
    const wxSize extent = dc.GetTextExtent(text);
    // The text is inset 2 px from the side given by the column's alignment and centred within the
    // character height plus 2.
    const int x = rightAligned_ ? rect.GetRight() - 2 - extent.x : rect.x + 2;
    const int lineSpace = GetCharHeight() + 2;
    dc.DrawText(text, x, rect.y + (lineSpace - extent.y) / 2);
    // The closed control's own field shows no separator line.
    if (flags & wxODCB_PAINTING_CONTROL)
        return;
    const std::vector<int> lines = SeparatorItems();
    if (std::find(lines.begin(), lines.end(), item) == lines.end())
        return;
    dc.SetPen(wxPen(SystemColour(wxSYS_COLOUR_BTNSHADOW), 1));
    dc.DrawLine(rect.x + 2, rect.GetBottom(), rect.x + rect.width - 2, rect.GetBottom());
}

void CTrComboBoxCell::OnCloseUp() {
    const int selected = GetSelection();
    // The model gets the value ChoiceValue derives from the index. End then reports the item's
    // text through EditEnded.
    if (selected != wxNOT_FOUND)
        list_->Model().SetCellValue(row_, column_,
                                    ChoiceValue(valueMode_, static_cast<std::size_t>(selected)));
    list_->SetFocus();
    End();
}

void CTrComboBoxCell::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key != WXK_ESCAPE && !IsEnter(key)) {
        event.Skip();
        return;
    }
    // Escape cancels the edit: the cell keeps its text.
    if (key == WXK_ESCAPE)
        cancel_ = true;
    if (IsPopupShown()) {
        // The open list closes: Enter takes its highlighted choice, Escape
        // keeps the one it opened with.
        const int highlighted = Items()->GetSelection();
        if (IsEnter(key) && highlighted != wxNOT_FOUND)
            SetSelection(highlighted);
        // Closing with the event lets OnListClosed, and so OnCloseUp, follow.
        HidePopup(true);
        return;
    }
    // With the list closed, moving focus to the list makes the focus loss end the edit.
    list_->SetFocus();
}

bool CTrComboBoxCell::HoldsFocus() const {
    // Counts the combo itself, its children, the popup window and the popup's children.
    wxWindow* focus = FindFocus();
    if (!focus)
        return false;
    const wxWindow* popup = GetPopupWindow();
    return focus == this || IsDescendant(focus) || (popup && popup->IsDescendant(focus)) ||
           focus == popup;
}

void CTrComboBoxCell::OnKillFocus(wxFocusEvent& event) {
    event.Skip();
    CallAfter([this] {
        // Ends only once the list is closed and focus has left the combo and its popup.
        if (!IsPopupShown() && !HoldsFocus())
            End();
    });
}

void CTrComboBoxCell::End() {
    // open_ makes End run once per Open.
    if (!open_)
        return;
    open_ = false;
    if (IsPopupShown())
        HidePopup();
    const int selected = GetSelection();
    Hide();
    // With no item selected, EditEnded is never called.
    if (selected == wxNOT_FOUND)
        return;
    list_->EditEnded(row_, column_,
                     cancel_ ? std::nullopt
                             : std::optional<std::wstring>(
                                   GetString(static_cast<unsigned>(selected)).ToStdWstring()));
}

// ---- check-list combo

class CTrOptionComboBox::Popup final : public wxVListBox, public wxComboPopup {
public:
    explicit Popup(CTrOptionComboBox& owner) : owner_(owner) {}
    bool Create(wxWindow* parent) override {
        if (!wxVListBox::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxBORDER_SIMPLE))
            return false;
        // Pressing or double-clicking toggles an item. The release is swallowed so the list does
        // not close.
        Bind(wxEVT_LEFT_DOWN, &Popup::OnPress, this);
        Bind(wxEVT_LEFT_UP, [](wxMouseEvent&) {}); // the list stays open
        Bind(wxEVT_LEFT_DCLICK, &Popup::OnPress, this);
        return true;
    }
    wxWindow* GetControl() override { return this; }
    void SetStringValue(const wxString&) override {}
    wxString GetStringValue() const override { return owner_.GetValue(); }
    void OnDismiss() override {
        // Deferred to the owner, so Closed runs after the popup has finished closing.
        owner_.CallAfter([o = &owner_] { o->Closed(); });
    }
    wxSize GetAdjustedSize(int minWidth, int prefHeight, int maxHeight) override {
        const int rows = static_cast<int>(GetItemCount());
        // The height is the rows times the item height plus 2, capped by the preferred and maximum
        // heights when those are positive. For example, 5 rows of 18 give 92, and a maximum of 60
        // cuts that to 60.
        const int height = rows * ItemHeight() + 2;
        return wxSize(minWidth, std::min({height, prefHeight > 0 ? prefHeight : height,
                                          maxHeight > 0 ? maxHeight : height}));
    }
    // The font's height and external leading, plus 2.
    int ItemHeight() const {
        int height = 0, descent = 0, leading = 0;
        GetTextExtent("Ag", nullptr, &height, &descent, &leading);
        return height + leading + 2;
    }
    wxCoord OnMeasureItem(size_t) const override { return ItemHeight(); }
    void OnDrawBackground(wxDC&, const wxRect&, size_t) const override {}
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
    // Toggles an item, repaints it and tells the combo's parent.
    void ToggleItem(int index);

private:
    void OnPress(wxMouseEvent& event);
    CTrOptionComboBox& owner_;
};

void CTrOptionComboBox::Popup::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
    const int index = static_cast<int>(n);
    const CheckListModel& model = owner_.model_;
    int height = 0, descent = 0, leading = 0;
    GetTextExtent("Ag", nullptr, &height, &descent, &leading);
    // The box, on button-face, as wide as the font's height and leading + 6.
    const wxRect box(rect.x, rect.y + 1, height + leading + 6, std::max(0, rect.height - 2));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(SystemColour(wxSYS_COLOUR_BTNFACE)));
    dc.DrawRectangle(rect.x, rect.y, box.width, rect.height);
    const wxSize mark = wxRendererNative::Get().GetCheckBoxSize(const_cast<Popup*>(this));
    const wxRect markRect(box.x + (box.width - mark.x) / 2, box.y + (box.height - mark.y) / 2,
                          mark.x, mark.y);
    int flags = model.HasItemFlag(index, kItemChecked) ? int{wxCONTROL_CHECKED} : 0;
    if (model.HasItemFlag(index, kItemDisabled))
        flags |= wxCONTROL_DISABLED;
    auto* self = const_cast<Popup*>(this);
    if (model.HasItemFlag(index, kItemExclusive))
        wxRendererNative::Get().DrawRadioBitmap(self, dc, markRect, flags);
    else
        wxRendererNative::Get().DrawCheckBox(self, dc, markRect, flags);
    // The text area.
    wxRect area(box.GetRight() + 1, rect.y, rect.GetRight() - box.GetRight(), rect.height);
    // Selected items use highlight colours, and disabled items always have grey text.
    const bool selected = IsSelected(n);
    wxColour text = SystemColour(selected ? wxSYS_COLOUR_HIGHLIGHTTEXT : wxSYS_COLOUR_WINDOWTEXT);
    if (model.HasItemFlag(index, kItemDisabled))
        text = SystemColour(wxSYS_COLOUR_GRAYTEXT);
    dc.SetBrush(wxBrush(SystemColour(selected ? wxSYS_COLOUR_HIGHLIGHT : wxSYS_COLOUR_WINDOW)));
    dc.DrawRectangle(area);
    dc.SetTextForeground(text);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // The text starts after a space and is cut with an ellipsis to fit the area.
    const wxString shown =
        wxControl::Ellipsize(" " + owner_.items_[n], dc, wxELLIPSIZE_END, area.width);
    dc.DrawLabel(shown, area, wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL);
    if (selected && HasFocus())
        wxRendererNative::Get().DrawFocusRect(self, dc, area);
}

void CTrOptionComboBox::Popup::ToggleItem(int index) {
    // Indexes outside the items are ignored, for example -1 from Space with no selection.
    if (index < 0 || static_cast<std::size_t>(index) >= GetItemCount())
        return;
    owner_.Toggle(index);
    // The parent hears a wxEVT_COMBOBOX carrying the toggled index, processed at once on its
    // handler.
    wxCommandEvent changed(wxEVT_COMBOBOX, owner_.GetId());
    changed.SetEventObject(&owner_);
    changed.SetInt(index);
    if (wxWindow* parent = owner_.GetParent())
        parent->GetEventHandler()->ProcessEvent(changed);
}

void CTrOptionComboBox::Popup::OnPress(wxMouseEvent& event) {
    // Skip lets the list also select the item under the pointer.
    const int index = VirtualHitTest(event.GetPosition().y);
    if (index != wxNOT_FOUND)
        ToggleItem(index);
    event.Skip(); // the list selects the item
}

void CTrOptionComboBox::OnCharHook(wxKeyEvent& event) {
    if (!IsPopupShown()) {
        event.Skip();
        return;
    }
    // The open list's keys, wherever the focus is: they are not the
    // dialog's.
    const int key = event.GetKeyCode();
    const int current = popup_->GetSelection();
    const int last = static_cast<int>(popup_->GetItemCount()) - 1;
    // Escape and Enter close the list with its event. Up and Down stay within the items, so Down
    // with no selection (-1) goes to 0 and Up at 0 stays at 0.
    if (key == WXK_ESCAPE || IsEnter(key))
        HidePopup(true);
    else if (key == WXK_SPACE)
        popup_->ToggleItem(current);
    else if (key == WXK_DOWN)
        popup_->SetSelection(std::min(current + 1, last));
    else if (key == WXK_UP)
        popup_->SetSelection(std::max(current - 1, 0));
    else
        event.Skip();
}

CTrOptionComboBox::CTrOptionComboBox(CTrListCtrl* list, wxWindow* parent, int row, int column,
                                     const wxRect& rect, const std::vector<std::wstring>& items)
    : wxComboCtrl(parent, 0x1235, wxEmptyString, rect.GetPosition(), wxSize(rect.width, -1),
                  wxCB_READONLY),
      list_(list), row_(row), column_(column), model_(row, column) {
    for (const std::wstring& item : items)
        items_.push_back(wxString(item));
    // The check model gets the items and the list's separator. Its checked mask comes from the
    // cell's value, and the field shows the model's summary.
    model_.SetItems(items);
    model_.SetSeparator(list->OptionSeparator());
    if (wxWindow* owner = list->GetParent())
        SetFont(owner->GetFont());
    popup_ = new Popup(*this);
    SetPopupControl(popup_);
    popup_->SetItemCount(items.size());
    model_.SetCheckedMask(list->Model().GetCellValue(row, column));
    SetText(wxString(model_.Summary()));
    // Mouse moves over the combo reach the list's owner as the list's own.
    Bind(wxEVT_MOTION, [list](wxMouseEvent& event) {
        list->ReportMouseMove();
        event.Skip();
    });
    Bind(wxEVT_CHAR_HOOK, &CTrOptionComboBox::OnCharHook, this);
    // Focus goes to the combo so that its key hook and focus handling apply.
    SetFocus();
}

CTrOptionComboBox::~CTrOptionComboBox() {
    Unbind(wxEVT_CHAR_HOOK, &CTrOptionComboBox::OnCharHook, this);
}

wxVListBox* CTrOptionComboBox::Items() const {
    return popup_;
}

int CTrOptionComboBox::DroppedWidth() const {
    // Uses the widest item plus a scrollbar's width plus the width of "000".
    int widest = 0;
    for (const wxString& item : items_)
        widest = std::max(widest, GetTextExtent(item).x);
    return widest + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + GetTextExtent("000").x;
}

void CTrOptionComboBox::ShowPopup() {
    SetPopupMinWidth(DroppedWidth());
    wxComboCtrl::ShowPopup();
}

void CTrOptionComboBox::Toggle(int index) {
    // Flips the item's check in the model and repaints every item, then updates the summary shown
    // in the field.
    model_.SetCheck(index, !model_.HasItemFlag(index, kItemChecked));
    popup_->Refresh(); // an exclusive item may have unchecked others
    SetText(wxString(model_.Summary()));
}

void CTrOptionComboBox::Closed() {
    // closed_ makes this run once. The combo is only hidden here, and CloseCheckList destroys it
    // later.
    if (closed_)
        return;
    closed_ = true;
    Hide();
    // The summary is taken with the list's model before the mask is stored. The cell gets the
    // mask, and EditEnded then receives the summary text.
    const std::wstring summary = model_.Summary(&list_->Model());
    list_->Model().SetCellValue(row_, column_, model_.Mask());
    list_->SetFocus();
    list_->Refresh();
    list_->EditEnded(row_, column_, summary);
}

} // namespace loggerui
