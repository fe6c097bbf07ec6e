// Checks of a window's layout at the size it has, and its picture for a
// person to look at.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/toplevel.h>

#include "WxTestApp.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace wxtest {

inline std::string Describe(const wxWindow* window) {
    return wxString(window->GetClassInfo()->GetClassName()).utf8_string() + " #" +
           std::to_string(window->GetId()) + " \"" + window->GetLabel().utf8_string() + "\"";
}

inline std::string Describe(const wxRect& r) {
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
           "x" + std::to_string(r.height) + ")";
}

// Problems of the layout of the window's shown controls, one line each: a
// control that leaves its parent's client area, overlaps a sibling, is
// smaller than its minimum size, or (a button, check box or radio button)
// is narrower than its caption needs. Group boxes and panels are looked
// into; other controls' own parts are not.
inline std::vector<std::string> LayoutProblems(const wxWindow* window) {
    std::vector<std::string> problems;
    std::vector<const wxWindow*> shown;
    for (const wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel() && child->IsShown())
            shown.push_back(child);
    const wxSize client = window->GetClientSize();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const wxWindow* child = shown[i];
        const wxRect r = child->GetRect();
        if (r.x < 0 || r.y < 0 || r.GetRight() >= client.x || r.GetBottom() >= client.y)
            problems.push_back(Describe(child) + " " + Describe(r) + " leaves " + Describe(window) +
                               " of " + std::to_string(client.x) + "x" + std::to_string(client.y));
        const wxSize min = child->GetMinSize();
        if ((min.x > 0 && r.width < min.x) || (min.y > 0 && r.height < min.y))
            problems.push_back(Describe(child) + " " + Describe(r) + " is below its minimum " +
                               std::to_string(min.x) + "x" + std::to_string(min.y));
        if (dynamic_cast<const wxButton*>(child) || dynamic_cast<const wxCheckBox*>(child) ||
            dynamic_cast<const wxRadioButton*>(child)) {
            const wxSize best = child->GetBestSize();
            if (r.width < best.x)
                problems.push_back(Describe(child) + " " + Describe(r) + " clips its caption (" +
                                   std::to_string(best.x) + " wide)");
        }
        if (dynamic_cast<const wxStaticBox*>(child))
            continue; // a group box lies round its controls
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const wxWindow* other = shown[j];
            if (dynamic_cast<const wxStaticBox*>(other))
                continue;
            if (r.Intersects(other->GetRect()))
                problems.push_back(Describe(child) + " " + Describe(r) + " overlaps " +
                                   Describe(other) + " " + Describe(other->GetRect()));
        }
    }
    for (const wxWindow* child : shown)
        if (dynamic_cast<const wxStaticBox*>(child) || dynamic_cast<const wxPanel*>(child))
            for (const std::string& p : LayoutProblems(child))
                problems.push_back(p);
    return problems;
}

// Saves the window as GTK draws it (its controls, not the frame) as
// NAME.png in the folder named by KV_SNAP_DIR, when it is set.
inline void SnapWhenAsked(wxTopLevelWindow* window, const std::string& name) {
    const char* folder = std::getenv("KV_SNAP_DIR");
    if (folder == nullptr || *folder == '\0')
        return;
    GtkWidget* widget = window->GetHandle();
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, (std::string(folder) + "/" + name + ".png").c_str());
    cairo_surface_destroy(surface);
}

// Shows and raises the page, lets it settle, keeps its picture when asked,
// and checks its layout: nothing leaves it, overlaps, shrinks below its
// minimum or clips its caption.
inline void CheckLayoutShown(wxWindow* page, const std::string& name, int settleMs = 100) {
    ASSERT_NE(page, nullptr) << name;
    page->Show();
    page->Raise();
    ASSERT_TRUE(PumpUntil([&] { return page->IsShownOnScreen(); })) << name;
    Pump(settleMs);
    SnapWhenAsked(static_cast<wxTopLevelWindow*>(page), name);
    EXPECT_EQ(LayoutProblems(page), std::vector<std::string>{}) << name;
}

} // namespace wxtest
