// libFuzzer entry of the PNG decoder of the editor's pictures.
#include "ui/KCImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KSDecodedPNG image;
    if (KMDecodePNG(data, static_cast<unsigned long>(size), image) != eNoErr)
        return 0;
    // A decoded picture holds every row it names, each as wide as it says.
    const uint64_t rowBytes = uint64_t(image.width) * uint64_t(image.bitsPerPixel / 8);
    if (image.rows.size() != image.height || image.pixels.size() != rowBytes * image.height)
        __builtin_trap();
    volatile uint8_t sink = 0;
    for (const uint8_t* row : image.rows)
        if (rowBytes > 0)
            sink = static_cast<uint8_t>(sink ^ row[0] ^ row[rowBytes - 1]);
    (void)sink;
    return 0;
}
