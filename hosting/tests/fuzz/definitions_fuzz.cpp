// libFuzzer entry of the component definitions of a plug-in: every
// component's descriptions are made, as a scan makes them, so that the cost
// of definitions of many components shows (each input runs under the fuzz
// run's time-out).
#include "ExerciseDefinitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kvXML::CXMLElement noDefaults;
    ExerciseDefinitions(data, size, noDefaults, kMaxComponentsPerPlugin);
    return 0;
}
