// libFuzzer entry of the batch file's reading into lines and options.
#include "ExerciseBatch.h"

#include <iostream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::streambuf* const quiet = std::cout.rdbuf(nullptr); // parse errors go nowhere
    (void)quiet;
    ExerciseBatchText(data, size);
    return 0;
}
