// The plug-in's editor object over the framework's editor base: it reads
// the editor's layout from the plug-in's resources and sets up the host's
// frame window on activation.
//
// Beyond the library's control classes, the layout may hold "Section"
// controls (a titled frame around a group of controls: Title), "Caption"
// controls (a free text such as a graph's scale mark: Text), both drawn
// beneath the controls that follow them; a "Text" control's Units (shown
// after the value) and Form (how the value is shown: "whole", "ratio" or
// "balance"); a "Caption"'s Color ("r,g,b"). Faders sit at their values on
// the parameter list's scales.
#pragma once

#include "guilib/StandardGUI.h"

#include <memory>
#include <optional>
#include <string>

struct KTResContainerType;
class cPEQ_ALG;

class CMyGUI : public CStandardGUI_X {
public:
    // The layout resource of the editor.
    static constexpr short kLayoutId = 1000;
    // The height of a section's title bar.
    static constexpr short kSectionTitleHeight = 20;

    // The editor of `alg`, tied to it through InitDefaultGUI.
    CMyGUI(KTResContainerType* container, cPEQ_ALG* alg);
    ~CMyGUI() override;

    void InitDefaultGUI(cALGORITHM* alg) override;
    void ActivateWindow(KCWindow* w) override;
    void SetWindow(KCWindow* w) override;
    // A value text with a form of its own: the text it shows.
    long TranslateController(unsigned long controller, double value, std::string& text) override;
    // Each control takes its parameter's disabled mode, then what changed is
    // drawn.
    void DoIdle() override;
    // The part of the editor its window shows (editor coordinates, empty
    // when none), as the idle finds it: a region is made and handed on only
    // when it changed.
    void SetVisibleRect(const KURect<short>& visible);
    cControl_X* CreateSpecificControls(std::string& className) override;

private:
    // Each fader's scale from the parameter list.
    void SetFaderScales();

    class CServices;
    std::shared_ptr<CServices> services_;
    cPEQ_ALG* peq_;
    std::optional<KURect<short>> visibleRect_;
};
