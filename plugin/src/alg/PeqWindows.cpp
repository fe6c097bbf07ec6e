// The algorithm's side of the editor's dialogs.
#include "plugin/PeqAlg.h"
#include "plugin/RegistryEx.h"

// Gathers the five POP fields into one value for the settings dialog; ShowPopSettings writes the
// same five back.
SPopSettingsValues cPEQ_ALG::PopSettings() const {
    SPopSettingsValues values;
    values.popType = PopType;
    values.popTypeEEPROMExt = PopTypeEEPROMExt;
    values.popFilename = PopFilename;
    values.popFilenameEEPROM = PopFilenameEEPROM;
    values.popRunPath = PopRunPath;
    return values;
}

std::vector<std::string> cPEQ_ALG::PopRunHistory() const {
    return LoadPopRunHistory();
}

bool cPEQ_ALG::KeepPopRunHistory(const std::vector<std::string>& paths) {
    return SavePopRunHistory(paths);
}

void cPEQ_ALG::ShowPopSettings() {
    SPopSettingsValues values = PopSettings();
    // The fields change only when services_ exists and RunPopSettings returns true; otherwise, as
    // on a cancelled dialog, all five keep their values.
    if (!services_ || !services_->RunPopSettings(*this, values))
        return;
    PopType = values.popType;
    PopTypeEEPROMExt = values.popTypeEEPROMExt;
    PopFilename = values.popFilename;
    PopFilenameEEPROM = values.popFilenameEEPROM;
    PopRunPath = values.popRunPath;
}
