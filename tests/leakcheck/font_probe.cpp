// Matches a face as ui's face matching does and draws a line of text
// through Pango and cairo as the toolkit does, for the test of the leak
// check with fontconfig (font_check_test.sh): the fonts are let go at the
// exit as in every program of the tree, and no suppression of fontconfig's
// is needed. Given "drop-pattern", it never destroys the pattern it matched
// with; given "drop-match", the match; given "keep-layout", it keeps the
// drawn layout (and with it the font map) to the exit; given "late-fonts",
// it ends as soon as it has laid out text in sizes not used before, while
// Pango's threads still match and sort them.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Kept to the exit ("keep-layout").
PangoLayout* gKept = nullptr;

// The file of the bold face of `family`.
__attribute__((noinline)) void MatchFace(const char* family, bool dropPattern, bool dropMatch) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        std::printf("matched %s\n", reinterpret_cast<const char*>(file));
    if (match != nullptr && !dropMatch)
        FcPatternDestroy(match);
    if (!dropPattern)
        FcPatternDestroy(pattern);
}

// Lays out and draws `text` in `font`, in the default font map's fonts.
PangoLayout* Draw(const char* text, const char* font) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text, -1);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return layout;
}

} // namespace

int main(int argc, char** argv) {
    const char* how = argc > 1 ? argv[1] : "";
    MatchFace("Sans", std::strcmp(how, "drop-pattern") == 0, std::strcmp(how, "drop-match") == 0);
    PangoLayout* layout = Draw("Leak check", "Sans Bold 12");
    if (std::strcmp(how, "keep-layout") == 0)
        gKept = layout;
    else
        g_object_unref(layout);
    if (std::strcmp(how, "late-fonts") == 0) {
        for (const char* font : {"Serif 13", "Monospace Italic 17", "Sans 23"})
            g_object_unref(Draw("Late", font));
    }
    return 0;
}
