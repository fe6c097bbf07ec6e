// libFuzzer entry of the XML tree builder and writer.
#include "ExerciseXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExerciseXML(data, size);
    return 0;
}
