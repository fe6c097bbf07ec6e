/*
 * Turns a file-system status into a short reason for refusing a file, and decides which statuses
 * count as refusals. A size refusal names its limit through SizeText.
 */
#include "hosting/FileRefusal.h"

namespace {

// A size in whole megabytes when it is one, else in bytes.
std::string SizeText(uint64_t bytes) {
    constexpr uint64_t kMB = uint64_t(1) << 20;
    // Only exact multiples of a megabyte are shown in megabytes: 3145728 gives "3 MB", while
    // 1572864 and 0 stay in bytes.
    if (bytes >= kMB && bytes % kMB == 0)
        return std::to_string(bytes / kMB) + " MB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

std::string FileRefusalReason(KTErr status, uint64_t maxBytes, const std::string& kind) {
    switch (status) {
    case eFMFileSizeTooBig:
        return "larger than " + SizeText(maxBytes) + ", the most " + kind + " may be";
    case eFMIsAFolder:
    case eFSIsAFolder:
        return "a folder";
    case eFMIsNotAFile:
        return "not a regular file";
    case eFMFileNotFound:
        return "no such file";
    default:
        return "cannot be read (" + std::string(KTErrReason(status)) + ")";
    }
}

// eFMFileNotFound has a reason text but is not a refusal, so a missing file is not reported as
// refused.
bool IsFileRefusal(KTErr status) {
    return status == eFMFileSizeTooBig || status == eFMIsAFolder || status == eFSIsAFolder ||
           status == eFMIsNotAFile;
}
