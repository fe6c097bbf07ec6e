/*
 * Process-wide helpers: monotonic clock readings, the process id, a traced beep, module version
 * lookup, the current date text and sleeping. Version lookup turns a path string into an absolute
 * KCStPath, resolving relative text against the current folder, opens the module as an ELF
 * resource image and reads the file-version value from its version resource.
 */
#include "FMInternal.h"
#include "foundation/CGeneralSysUtils.h"
#include "foundation/ElfRes.h"
#include "foundation/KUTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

namespace {

// CLOCK_MONOTONIC ignores wall-clock changes, so differences between readings never go negative.
int64_t MonotonicMicroseconds() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

UMicroseconds& UMicroseconds::ReadTime() {
    value = MonotonicMicroseconds();
    return *this;
}

int CGeneralSysUtils::GetCurrentProcessID() {
    return static_cast<int>(::getpid());
}

void CGeneralSysUtils::DefaultSystemBeep() {
    // Logs a trace line rather than sounding anything.
    KUTraceLine("Beep");
}

unsigned long CGeneralSysUtils::GetTickCount() {
    // Monotonic milliseconds divided by 17: 1700 ms gives 100.
    return static_cast<unsigned long>(MonotonicMicroseconds() / 1000) / 17;
}

KTErr CGeneralSysUtils::GetVersionString(const kvFM::KCStPath& module, std::string& out) {
    // A path that could not be made (an empty text, say) is
    // refused with its own status, as every file call refuses it: it names
    // no file whose version could be missing.
    if (!module.IsValid())
        return module.GetError() != eNoErr ? module.GetError() : eFMIllegalPathRef;
    // The module's own version resource, written into it at build.
    std::unique_ptr<kvElfRes::Image> image;
    if (kvElfRes::Image::OpenFile(module.GetNativePathString(), image) != eNoErr)
        return eMemNullPointer; // no version information
    const kvElfRes::ResourceView* resource =
        image->Find(kvElfRes::ResName::Number(kvElfRes::kVersionType),
                    kvElfRes::ResName::Number(kvElfRes::kVersionId));
    // An empty resource is treated as a missing one.
    if (resource == nullptr || resource->size == 0)
        return eMemNullPointer;
    const uint8_t* data = image->Data(*resource);
    // A listed resource whose bytes cannot be reached reports the status of EIO.
    if (data == nullptr)
        return ConvertErrorPOSIX(EIO);
    std::string value;
    if (!kvElfRes::FindVersionValue(std::span<const uint8_t>(data, size_t(resource->size)),
                                    kvElfRes::FileVersionQuery(), value) ||
        value.empty())
        return eGenericErr; // the value is missing
    out = value;
    return eNoErr;
}

KTErr CGeneralSysUtils::GetVersionString(const std::string& module, std::string& out) {
    return GetVersionString(kvFM::KCStPathAbsoluteOrRelative(module), out);
}

KTErr CGeneralSysUtils::GetVersionString(const char* module, std::string& out) {
    if (module == nullptr)
        return eMemNullPointer;
    return GetVersionString(std::string(module), out);
}

KTErr CGeneralSysUtils::GetCurrentDateAndTimeString(std::string& out) {
    const time_t now = ::time(nullptr);
    char buffer[64];
    // ctime_r writes text ending in a newline into the buffer; a failure leaves out empty while
    // the call still reports success.
    out = ::ctime_r(&now, buffer) ? buffer : "";
    return eNoErr;
}

KTErr CGeneralSysUtils::Sleep(unsigned int milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into ts, so after a signal only the remaining
    // time is slept; any other error ends the wait early.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return eNoErr;
}
