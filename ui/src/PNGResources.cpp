// The resource manager's converter records of PNG resources: the decoded
// pixels (ui/src/PNGDecode.cpp) as the images the window framework draws.
#include <new>

#include "ui/KCImage.h"

namespace {

// Decodes the resource bytes with KMDecodePNG, then builds an ImageData from the decoded row
// pointers. Any decoding error is returned as it is. A failed allocation gives eMemNewFailed. In
// both cases out stays nullptr.
long DecodeToImageData(void* in, unsigned long inSize, void*& out) {
    // Cleared first so that a failing conversion never leaves a stale pointer in the caller's
    // variable.
    out = nullptr;
    KSDecodedPNG png;
    if (KTErr err = KMDecodePNG(in, inSize, png); err != eNoErr)
        return err;
    try {
        out = new ImageData(int(png.width), int(png.height), png.bitsPerPixel, png.rows.data(), -1);
    } catch (const std::bad_alloc&) {
        return eMemNewFailed;
    }
    return eNoErr;
}

// Converting back to a PNG resource writes no bytes: out is nullptr, outSize is 0 and the call
// still succeeds.
long WriteNothing(void*, unsigned long, void*& out, unsigned long& outSize, void*) {
    out = nullptr;
    outSize = 0;
    return eNoErr;
}

} // namespace

// The texture and native records share one decoder, so both produce identical ImageData. The
// output size is left untouched.
long PNGResToTextureImageDataConvert(void* in, unsigned long inSize, void*& out, unsigned long&,
                                     void*) {
    return DecodeToImageData(in, inSize, out);
}

long PNGResToNativeImageDataConvert(void* in, unsigned long inSize, void*& out, unsigned long&,
                                    void*) {
    return DecodeToImageData(in, inSize, out);
}

long ImageDataToPNGResConvert(void* in, unsigned long inSize, void*& out, unsigned long& outSize,
                              void* user) {
    return WriteNothing(in, inSize, out, outSize, user);
}

// Must delete the same type that the record's forward converter created. That is why the ImageData
// and OGLImage records each have their own release function.
long ImageDataRelease(void* data, void*) {
    delete static_cast<ImageData*>(data);
    return eNoErr;
}

long OGLImageToPNGResConvert(void* in, unsigned long inSize, void*& out, unsigned long& outSize,
                             void* user) {
    return WriteNothing(in, inSize, out, outSize, user);
}

long OGLImageRelease(void* data, void*) {
    delete static_cast<OGLImage*>(data);
    return eNoErr;
}

// Works like DecodeToImageData, but builds an OGLImage, whose constructor takes no final argument.
long PNGResToOGLImageConvertor::PNGResToOGLImageConvert(void* in, unsigned long inSize, void*& out,
                                                        unsigned long&, void*) {
    out = nullptr;
    KSDecodedPNG png;
    if (KTErr err = KMDecodePNG(in, inSize, png); err != eNoErr)
        return err;
    try {
        out = new OGLImage(int(png.width), int(png.height), png.bitsPerPixel, png.rows.data());
    } catch (const std::bad_alloc&) {
        return eMemNewFailed;
    }
    return eNoErr;
}

// Each record pairs a forward converter, a back converter and a release function for one image
// type. The last field is the record's four-character tag.
const KSResConvertFuncs kPNGOConvertFuncs = {PNGResToOGLImageConvertor::PNGResToOGLImageConvert,
                                             OGLImageToPNGResConvert, OGLImageRelease, nullptr,
                                             KCFourCC(KV_FOURCC("PNGO"))};
const KSResConvertFuncs kPNGTConvertFuncs = {PNGResToTextureImageDataConvert,
                                             ImageDataToPNGResConvert, ImageDataRelease, nullptr,
                                             KCFourCC(KV_FOURCC("PNGT"))};
const KSResConvertFuncs kPNGNConvertFuncs = {PNGResToNativeImageDataConvert,
                                             ImageDataToPNGResConvert, ImageDataRelease, nullptr,
                                             KCFourCC(KV_FOURCC("PNGN"))};

namespace {

// Every lookup asks for this one resource type. The converter record passed with it decides what
// the data becomes.
constexpr KCFourCC kPNGType{KV_FOURCC("PNG_")};

// Fetches resource number through the resource manager with the given converter record, then takes
// its converted data as a T.
template <typename T>
KTErr GetConverted(KTResContainerType* container, short number, T*& out,
                   const KSResConvertFuncs* funcs, KTResourceType*& resource) {
    out = nullptr;
    resource = nullptr;
    if (KTErr err = RMGetAResource(container, kPNGType, number, resource, funcs); err != eNoErr)
        return err;
    void* data = nullptr;
    // If the data cannot be had, the resource is released again, so the caller holds a resource
    // only on success.
    if (KTErr err = RMGetResData(resource, data); err != eNoErr || data == nullptr) {
        RMReleaseResource(resource);
        // Missing data with no error code is reported as an invalid image.
        return err != eNoErr ? err : eGMInvalidImage;
    }
    out = static_cast<T*>(data);
    return eNoErr;
}

} // namespace

KTErr KCImageDataResUtils::GetImageFromResource(KTResContainerType* container, short number,
                                                ImageData*& out, bool forTexture) {
    KTResourceType* resource = nullptr;
    const KTErr err = GetConverted(container, number, out,
                                   forTexture ? &kPNGTConvertFuncs : &kPNGNConvertFuncs, resource);
    // The image keeps its resource so that ReleaseImageFromResource can find it later. This step
    // runs only when out is valid.
    if (err == eNoErr)
        out->SetResRef(resource);
    return err;
}

// A null image gives eMemNullPointer. Otherwise the caller's pointer is cleared and only the
// resource is released; the image is not deleted here.
KTErr KCImageDataResUtils::ReleaseImageFromResource(ImageData*& image) {
    if (image == nullptr)
        return eMemNullPointer;
    KTResourceType* resource = image->GetResRef();
    image = nullptr;
    return RMReleaseResource(resource);
}

// The OpenGL counterpart of the ImageData lookup, always using the OGLImage converter record.
KTErr PNGResToOGLImageConvertor::GetImageFromResource(KTResContainerType* container, short number,
                                                      OGLImage*& out) {
    KTResourceType* resource = nullptr;
    const KTErr err = GetConverted(container, number, out, &kPNGOConvertFuncs, resource);
    if (err == eNoErr)
        out->SetResRef(resource);
    return err;
}

KTErr PNGResToOGLImageConvertor::ReleaseImageFromResource(OGLImage*& image) {
    if (image == nullptr)
        return eMemNullPointer;
    KTResourceType* resource = image->GetResRef();
    image = nullptr;
    return RMReleaseResource(resource);
}
