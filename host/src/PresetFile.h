// Which plug-in a presets file is for: the name its presets carry beside
// the name the plug-in's own factory presets carry.
#pragma once

#include "foundation/RM.h"

#include <string>

// The plug-in name of the container's factory presets ('XPST' 1000): that of
// the first preset that names one. Empty for a plug-in without factory
// presets, or whose presets name no plug-in.
std::string OwnPresetsName(KTResContainerType* container);

// The first plug-in name, other than `own`, that a preset of the presets
// text ("PresetXMLTree") names. Empty when every preset names `own` or no
// plug-in (as sessions write them), when `own` is empty, and for a text that
// is no presets tree (which the plug-in refuses itself).
std::string OtherPluginOfPresets(const std::string& text, const std::string& own);
