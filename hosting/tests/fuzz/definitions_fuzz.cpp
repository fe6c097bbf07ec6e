// libFuzzer entry of the component definitions of a plug-in.
#include "ExerciseDefinitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kvXML::CXMLElement noDefaults;
    ExerciseDefinitions(data, size, noDefaults);
    return 0;
}
