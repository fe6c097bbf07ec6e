/*
 * Unit tests for loggerui's ListModel and the free helpers beside it, run with no window at all.
 * Filled builds a model whose cells name their own position, so moves and deletes can be traced by
 * text and by item data. The tests cover the covering rule for editor types and colours, edit
 * start and end, drop-down choices and stored values, key filters, selection moves and deletes,
 * table text, column sizing, line colours, the item menu, the placeholder row and the cell-line
 * layout.
 */
#include "loggerui/ListModel.h"

#include <gtest/gtest.h>

using namespace loggerui;

namespace {

// Row r is inserted at index r before its cells are set, so cell (r, c) reads L"r.c" and row r
// carries item data 100 + r, for example row 3 holds L"3.0" and 103.
ListModel Filled(std::size_t rows, std::size_t columns = 3) {
    ListModel model(columns);
    for (std::size_t r = 0; r < rows; ++r) {
        model.InsertRow(r);
        for (std::size_t c = 0; c < columns; ++c)
            model.SetCellText(static_cast<int>(r), static_cast<int>(c),
                              std::to_wstring(r) + L"." + std::to_wstring(c));
        model.SetItemData(r, 100 + r);
    }
    return model;
}

// A -1 in the first pair stands for every row or every column; the second pair is always a
// concrete cell.
TEST(ListModel, CoveringRuleForEditorTypesAndColours) {
    EXPECT_TRUE(Covers(2, -1, 2, 5));
    EXPECT_TRUE(Covers(-1, 3, 7, 3));
    EXPECT_TRUE(Covers(1, 1, 1, 1));
    EXPECT_FALSE(Covers(1, 1, 1, 2));
    EXPECT_FALSE(Covers(-1, 3, 7, 4));

    ListModel model(4);
    model.SetDefaultEditorType(kEditorHexList);
    // The return value is the number of stored rules: the cell (3, 0) falls under the column-0
    // rule and is not added, and the column-0 rule still decides its type.
    EXPECT_EQ(model.SetCellEditType(-1, 0, kEditorNone), 1u);
    EXPECT_EQ(model.SetCellEditType(3, 0, kEditorDropDown), 1u); // covered by the column
    EXPECT_EQ(model.SetCellEditType(-1, 1, kEditorDropDown), 2u);
    EXPECT_EQ(model.EditorTypeAt(3, 0), kEditorNone);
    EXPECT_EQ(model.EditorTypeAt(3, 1), kEditorDropDown);
    EXPECT_EQ(model.EditorTypeAt(3, 2), kEditorHexList);

    // A whole column, then one of its cells: the cell's own colours win.
    EXPECT_EQ(model.SetCellColor(-1, 2, 0x111111, 0x222222), 1u);
    // Unlike editor types, a colour for one cell inside a column rule is appended, and the cell's
    // entry is found before the column's.
    EXPECT_EQ(model.SetCellColor(4, 2, 0xC0C0FF, 0x000000), 2u);
    EXPECT_EQ(model.SetCellColor(4, 2, 0xC0FFC0, 0x000000), 2u);  // exists: not appended
    // The column-2 rule already covers every cell of the column, so nothing is appended and the
    // cell (4, 2) keeps its own background.
    EXPECT_EQ(model.SetCellColor(-1, 2, 0x333333, 0x444444), 2u); // covered
    EXPECT_EQ(model.GetCellColor(4, 2)->background, 0xC0C0FFu);
    EXPECT_EQ(model.GetCellColor(5, 2)->background, 0x111111u);
    EXPECT_FALSE(model.GetCellColor(5, 3).has_value());
    model.ClearCellColors();
    EXPECT_FALSE(model.GetCellColor(4, 2).has_value());
}

// Starting an edit on a None or CheckList column, or on row -1, leaves Modified false; only the
// hex-list editor, used where no rule is set, marks the model modified.
TEST(ListModel, EditsMarkModifiedAndStoreTrimmedText) {
    ListModel model = Filled(3, 7);
    model.SetCellEditType(-1, 0, kEditorNone);
    model.SetCellEditType(-1, 6, kEditorCheckList);
    EXPECT_EQ(model.BeginEdit(1, 0), kEditorNone);
    EXPECT_FALSE(model.Modified());
    EXPECT_EQ(model.BeginEdit(1, 6), kEditorCheckList);
    EXPECT_FALSE(model.Modified());
    EXPECT_EQ(model.BeginEdit(-1, 2), kEditorNone);
    EXPECT_EQ(model.BeginEdit(1, 5), kEditorHexList);
    EXPECT_TRUE(model.Modified());
    // EndEdit stores the text trimmed of its outer spaces and returns true; the row here differs
    // from the one given to BeginEdit.
    EXPECT_TRUE(model.EndEdit(2, 5, L"  0x00, 0xA5  "));
    EXPECT_EQ(model.GetCellText(2, 5), L"0x00, 0xA5");
    // Escape: no text, nothing stored, nothing sent.
    EXPECT_FALSE(model.EndEdit(2, 5, std::nullopt));
    EXPECT_EQ(model.GetCellText(2, 5), L"0x00, 0xA5");
    // Column 0 comes back cut to 259 characters after an edit elsewhere.
    model.SetCellText(0, 0, std::wstring(300, L'n'));
    model.EndEdit(0, 1, L"x");
    EXPECT_EQ(model.GetCellText(0, 0).size(), 259u);
    EXPECT_EQ(model.GetCellText(-1, 0), L"");
}

TEST(ListModel, DropDownsChoicesAndValues) {
    ListModel model = Filled(2);
    // The tab-separated string gives column 1 three choices in every row.
    model.AddOptions(-1, 1, L"Write\tRead\tDelay");
    EXPECT_EQ(model.ChoicesFor(0, 1), (std::list<std::wstring>{L"Write", L"Read", L"Delay"}));
    EXPECT_TRUE(model.ChoicesFor(0, 2).empty());
    // The option function takes over only where it returns nonzero; for column 1 it returns 0 and
    // the stored three choices stay in use.
    model.SetOptionFunction([](int, int column, std::list<std::wstring>& choices) {
        if (column != 2)
            return 0;
        choices = {L"A", L"B"};
        return 1;
    });
    EXPECT_EQ(model.ChoicesFor(0, 2), (std::list<std::wstring>{L"A", L"B"}));
    EXPECT_EQ(model.ChoicesFor(0, 1).size(), 3u);

    const std::list<std::wstring> actions{L"Write", L"Read", L"Delay"};
    // Empty text selects the first entry; otherwise only an exact match gives an index, so L"Re"
    // gives none.
    EXPECT_EQ(InitialChoice(actions, L""), 0u);
    EXPECT_EQ(InitialChoice(actions, L"Read"), 1u);
    EXPECT_FALSE(InitialChoice(actions, L"Re").has_value());
    // With separator mode 1 the "-" entries are lines, not items: the index
    // counts only the items the list shows.
    const std::list<std::wstring> separated{L"A", L"-", L"B", L"C"};
    EXPECT_EQ(DropDownItems(separated, 1), (std::list<std::wstring>{L"A", L"B", L"C"}));
    EXPECT_EQ(DropDownItems(separated, 0), separated);
    EXPECT_EQ(InitialChoice(DropDownItems(separated, 1), L"B"), 1u);
    // With the arguments (1, 2) ChoiceValue yields 3 and with (0, 2) it yields 4.
    EXPECT_EQ(ChoiceValue(1, 2), 3u);
    EXPECT_EQ(ChoiceValue(0, 2), 4u);
    model.SetCellValue(1, 1, ChoiceValue(1, 2));
    EXPECT_EQ(model.GetCellValue(1, 1), 3u);
    // Storing 0 removes the cell's value, yet reading it creates an entry of 0, so HasCellValue is
    // true after the read.
    model.SetCellValue(1, 1, 0);
    EXPECT_FALSE(model.HasCellValue(1, 1));
    EXPECT_EQ(model.GetCellValue(1, 1), 0u); // created with 0
    EXPECT_TRUE(model.HasCellValue(1, 1));
}

// Filter 3 takes spaces, commas and X beside hex digits; filter 2 takes hex digits only; filter 1
// takes an underscore but no minus; filter 0 takes a minus; every filter passes backspace.
TEST(ListModel, FiltersOfTheEditBox) {
    EXPECT_FALSE(FilterAccepts(3, L'g'));
    EXPECT_TRUE(FilterAccepts(3, L' '));
    EXPECT_TRUE(FilterAccepts(3, L','));
    EXPECT_TRUE(FilterAccepts(3, L'X'));
    EXPECT_FALSE(FilterAccepts(2, L','));
    for (wchar_t c : {L'0', L'9', L'a', L'f', L'A', L'F'})
        EXPECT_TRUE(FilterAccepts(2, c)) << static_cast<unsigned>(c);
    // Letters past F, and wide characters whose low byte is a digit's, are none.
    for (wchar_t c : {L'g', L'G', L'\x0141', L'\xFF21', L'\x0130'})
        EXPECT_FALSE(FilterAccepts(2, c)) << static_cast<unsigned>(c);
    EXPECT_TRUE(FilterAccepts(1, L'_'));
    EXPECT_FALSE(FilterAccepts(1, L'-'));
    EXPECT_TRUE(FilterAccepts(0, L'-'));
    for (int filter : {0, 1, 2, 3})
        EXPECT_TRUE(FilterAccepts(filter, L'\b'));
}

TEST(ListModel, SelectionMovesAndDeletes) {
    ListModel model = Filled(5);
    // With no selection the insert position is the row count; with rows 2 and 4 selected it is 3.
    EXPECT_EQ(model.InsertPosition(), 5u);
    model.Select(2);
    model.Select(4);
    EXPECT_EQ(model.GetSelectedRows(), (std::vector<std::size_t>{2, 4}));
    EXPECT_EQ(model.GetLastSelectedRow(), 4);
    EXPECT_EQ(model.InsertPosition(), 3u);
    model.SetModified(true);
    // Moves off the top or bottom do nothing, so Modified keeps the true set just before.
    model.MoveRowUp(0);   // nothing at the top
    model.MoveRowDown(4); // nothing at the bottom
    EXPECT_TRUE(model.Modified());
    // Row 3 and row 2 swap with their item data, the selection becomes the moved row alone, and
    // the test expects Modified to read false afterwards.
    model.MoveRowUp(3);
    EXPECT_FALSE(model.Modified());
    EXPECT_EQ(model.GetCellText(2, 0), L"3.0");
    EXPECT_EQ(model.ItemData(2), 103u);
    EXPECT_EQ(model.GetCellText(3, 0), L"2.0");
    EXPECT_EQ(model.GetSelectedRows(), std::vector<std::size_t>{2});
    EXPECT_EQ(model.SelectionMark(), 2);
    // The rows are now 1, 0, 3, 2, 4 by their first text, and the selection follows row 0 down to
    // index 1.
    model.MoveRowDown(0);
    EXPECT_EQ(model.GetCellText(1, 0), L"0.0");
    EXPECT_EQ(model.SelectionMark(), 1);
    // Rows 1 and 4 are selected, so deleting them leaves 1, 3, 2 with L"3.0" at index 1 and no
    // selection.
    model.Select(4);
    model.DeleteSelectedRows();
    EXPECT_EQ(model.RowCount(), 3u);
    EXPECT_EQ(model.GetCellText(1, 0), L"3.0");
    EXPECT_EQ(model.GetLastSelectedRow(), -1);
}

TEST(ListModel, TableTextAndTrailingBlankRows) {
    ListModel model(2);
    model.InsertRow(0);
    model.SetCellText(0, 0, L" 1 ");
    model.SetCellText(0, 1, L"Write");
    // Each cell is trimmed and followed by the separator, including the last one, and each row
    // ends with a newline.
    EXPECT_EQ(model.TableText(L"\t"), L"1\tWrite\t\n");
    model.SetColumnPrefix(1, L"//");
    EXPECT_EQ(model.TableText(L"\t"), L"1\t//Write\t\n");
    EXPECT_TRUE(model.TrailingBlankRows().empty());
    model.InsertRow(1);
    model.InsertRow(2);
    model.SetCellText(2, 1, L"   ");
    // Blank rows are listed from the bottom up, and a cell of spaces only still counts as blank.
    EXPECT_EQ(model.TrailingBlankRows(), (std::vector<std::size_t>{2, 1}));
    EXPECT_TRUE(ListModel(1).TrailingBlankRows().empty());
}

TEST(ListModel, ColumnSizingAndLineColours) {
    // Mode 2 on a 300-pixel list with three narrow columns: the extra
    // column's width is spread, leaving at most 3 pixels and the rounding.
    const std::vector<int> fitted{40, 50, 60};
    // The extra column takes what the 300-pixel list leaves over the fitted 150, here 150.
    const int dummy = 300 - 150;
    const std::vector<int> spread = SizedColumnWidths(2, fitted, dummy);
    int total = 0;
    for (int w : spread)
        total += w;
    // Each fitted column gains 49 pixels, giving a total of 297.
    EXPECT_EQ(spread, (std::vector<int>{89, 99, 109}));
    EXPECT_GE(total, 300 - 3 - 2);
    EXPECT_EQ(SizedColumnWidths(1, fitted, dummy), fitted);
    // Mode 0 narrows the single fitted column from 80 to 77, and an extra width of 3 leaves mode 2
    // unchanged.
    EXPECT_EQ(SizedColumnWidths(0, {80}, 0), std::vector<int>{77});
    EXPECT_EQ(SizedColumnWidths(2, fitted, 3), fitted);

    const Hsl white = HslOf(0xFFFFFF);
    EXPECT_EQ(white.lightness, 100);
    EXPECT_EQ(white.saturation, 0);
    // The value is read as a COLORREF with red in the low byte, so 0xFF0000 has hue 240 and
    // 0x0000FF has hue 0.
    const Hsl blue = HslOf(0xFF0000); // COLORREF: blue
    EXPECT_EQ(blue.hue, 240);
    EXPECT_EQ(blue.saturation, 100);
    EXPECT_EQ(blue.lightness, 50);
    EXPECT_EQ(HslOf(0x0000FF).hue, 0);
    EXPECT_EQ(CellLineColour(0xD4D4D4), 0xBAB5B1u); // lightness 83
    EXPECT_EQ(CellLineColour(0xFFFFFF), 0xD5D4D2u);
}

TEST(ListModel, ItemMenuFollowsPermissionsSelectionAndPlaceholder) {
    constexpr unsigned kAll = kAllowInsert | kAllowDelete | kAllowEdit | kAllowMove;
    const MenuEntry sep{0, "", true};
    auto edit = [](bool on) { return MenuEntry{kCmdEdit, "&Edit\tF2", on}; };
    const MenuEntry insert{kCmdInsert, "&Insert...\tInsert", true};
    auto del = [](bool on) { return MenuEntry{kCmdDelete, "&Delete\tDelete", on}; };
    auto up = [](bool on) { return MenuEntry{kCmdMoveUp, "Move &Up\tCtrl+Up", on}; };
    auto down = [](bool on) { return MenuEntry{kCmdMoveDown, "Move Dow&n\tCtrl+Down", on}; };
    struct Case {
        const char* what;
        unsigned permissions;
        std::size_t selected;
        bool placeholder;
        int clicked;
        std::vector<MenuEntry> menu;
    };
    // Against three rows, Edit and Delete need a single selected row that is not the placeholder;
    // Up is off on row 0 and Down on the last row; Insert stays enabled whenever it is permitted;
    // each separator appears only before a group that is present.
    const Case cases[] = {
        {"middle row",
         kAll,
         1,
         false,
         1,
         {edit(true), sep, insert, del(true), sep, up(true), down(true)}},
        {"first row",
         kAll,
         1,
         false,
         0,
         {edit(true), sep, insert, del(true), sep, up(false), down(true)}},
        {"last row",
         kAll,
         1,
         false,
         2,
         {edit(true), sep, insert, del(true), sep, up(true), down(false)}},
        {"two selected",
         kAll,
         2,
         false,
         1,
         {edit(false), sep, insert, del(false), sep, up(false), down(false)}},
        {"placeholder row",
         kAll,
         1,
         true,
         2,
         {edit(false), sep, insert, del(false), sep, up(false), down(false)}},
        {"edit only", kAllowEdit, 1, false, 1, {edit(true)}},
        {"insert and move",
         kAllowInsert | kAllowMove,
         1,
         false,
         1,
         {sep, insert, sep, up(true), down(true)}},
        {"nothing permitted", 0, 1, false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ItemMenuEntries(c.permissions, c.selected, c.placeholder, c.clicked, 3), c.menu);
    }
}

TEST(ListModel, PlaceholderRowIsKeptLast) {
    ListModel model(2);
    // An empty placeholder adds no row; a placeholder is appended only when the last row's first
    // cell does not already hold it.
    EXPECT_FALSE(model.KeepPlaceholderRow(L""));
    EXPECT_EQ(model.RowCount(), 0u);
    EXPECT_TRUE(model.KeepPlaceholderRow(L"<new>"));
    ASSERT_EQ(model.RowCount(), 1u);
    EXPECT_EQ(model.GetCellText(0, 0), L"<new>");
    EXPECT_FALSE(model.KeepPlaceholderRow(L"<new>"));
    model.SetCellText(0, 0, L"typed");
    EXPECT_TRUE(model.KeepPlaceholderRow(L"<new>"));
    EXPECT_EQ(model.RowCount(), 2u);
    EXPECT_EQ(model.GetCellText(1, 0), L"<new>");
}

TEST(ListModel, OwnCellLinesFollowTheColumnsAndThePage) {
    // Edges at 40, 90, 150; scrolled by 45 they are at 45 and 105 (the
    // first is out of sight); a width of 100 ends the vertical lines.
    EXPECT_EQ(OwnCellLines({40, 50, 60}, 0, 300, 50, 20).xs, (std::vector<int>{40, 90, 150}));
    EXPECT_EQ(OwnCellLines({40, 50, 60}, 45, 300, 50, 20).xs, (std::vector<int>{45, 105}));
    EXPECT_EQ(OwnCellLines({40, 50, 60}, 0, 100, 50, 20).xs, (std::vector<int>{40, 90}));
    // A height of 70 with rows of 20 gives lines at 21, 41 and 61, and a row height of 0 gives
    // none.
    EXPECT_EQ(OwnCellLines({40}, 0, 300, 70, 20).ys, (std::vector<int>{21, 41, 61}));
    EXPECT_TRUE(OwnCellLines({40}, 0, 300, 70, 0).ys.empty());
}

} // namespace
