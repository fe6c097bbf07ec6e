/*
 * Names every status code and turns system errors into statuses and into words for messages.
 * KTErrName finds a status's name by binary search in a table sorted by code, descending, which a
 * compile-time check keeps in order. KTErrReason prefers the system's own words: it maps the
 * status back to an errno and falls back to the name only when there is none. ConvertErrorPOSIX,
 * ConvertErrorWIN and the file-system pair map errors the other way. The file-system errors pass
 * through a category first, so ConvertErrorFS and FSErrorCategory must agree on the category
 * values.
 */
#include "foundation/KTErr.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace {

// One table row: a status and its enumerator's name as text.
struct ErrName {
    KTErr code;
    const char* name;
};

// Stringizes the argument, so each row's name is spelled exactly as the enumerator it holds.
#define KV_ERR(name)                                                                               \
    { name, #name }

// Sorted by code, descending (as the families are listed).
constexpr ErrName kErrNames[] = {
    KV_ERR(eNoErr),
    KV_ERR(eGenericErr),
    KV_ERR(eUserCanceled),
    KV_ERR(eExceptionErr),
    KV_ERR(eEndianError),
    KV_ERR(eThreadSafeError),
    KV_ERR(eSomeThingNotInitailzed),
    KV_ERR(eWrongObjectState),
    KV_ERR(eUninitalized),
    KV_ERR(eDeprecated),
    KV_ERR(eCommandLineParameter),
    KV_ERR(eFMNoSuchVolume),
    KV_ERR(eFMFileNotFound),
    KV_ERR(eFMFileAllreadyExists),
    KV_ERR(eFMAllreadyOpenWithWritePerm),
    KV_ERR(eFMEndOfFile),
    KV_ERR(eFMPermissionErr),
    KV_ERR(eFMBusyErr),
    KV_ERR(eFMOpenFailed),
    KV_ERR(eFMTranslateFileNameFailed),
    KV_ERR(eFMKTPathRefCreationFailed),
    KV_ERR(eFMReadFailed),
    KV_ERR(eFMIllegalPathRef),
    KV_ERR(eFMFileNotOpened),
    KV_ERR(eFMFileSizeTooBig),
    KV_ERR(eFMNoSuchDomain),
    KV_ERR(eFMNoSuchSystemFolder),
    KV_ERR(eFMWrongParameters),
    KV_ERR(eFMIsNotAFolder),
    KV_ERR(eFMIsAFolder),
    KV_ERR(eFMIsNotAFile),
    KV_ERR(eFMIsAFile),
    KV_ERR(eFMDeleteFailed),
    KV_ERR(eFMCreateFailed),
    KV_ERR(eFMPathTooLong),
    KV_ERR(eFMIOError),
    KV_ERR(eFMIllegalOpenFileRef),
    KV_ERR(eFMDiskFull),
    KV_ERR(eFMFileNotEmpty),
    KV_ERR(eFMEndOfFolder),
    KV_ERR(eFMSamePath),
    KV_ERR(eFMPathTooShort),
    KV_ERR(eFMIncompletePath),
    KV_ERR(eFMIsNoAFileSystemLink),
    KV_ERR(eFMSymlinkBroken),
    KV_ERR(eFMMoveFailed),
    KV_ERR(eFMWriteFailed),
    KV_ERR(eFMTooManyOpenFiles),
    KV_ERR(eFMTooManySymlinks),
    KV_ERR(eGenericSystemError),
    KV_ERR(eSysNoEnvironmentVariable),
    KV_ERR(eDLLLoadingFailed),
    KV_ERR(eFuncPoinerNotFound),
    KV_ERR(eRMResNotFound),
    KV_ERR(eRMResExists),
    KV_ERR(eRMContainerNotFound),
    KV_ERR(eRMResRefNotFound),
    KV_ERR(eRMInvalidResRef),
    KV_ERR(eRMInvalidResContainer),
    KV_ERR(eRMInvalidNativeResContainer),
    KV_ERR(eRMInvalidResID),
    KV_ERR(eRMResUpdateFailed),
    KV_ERR(eGMIsNotInitailzed),
    KV_ERR(eGMInvalidImage),
    KV_ERR(eGMGenericErr),
    KV_ERR(eGMNoCurrentContext),
    KV_ERR(eMemNewFailed),
    KV_ERR(eMemNewTPtrFailed),
    KV_ERR(eMemNullPointer),
    KV_ERR(eMemObjNotInitialized),
    KV_ERR(eMemBuffTooShort),
    KV_ERR(eGMInstanciationFailed),
    KV_ERR(eMemAddressSpaceError),
    KV_ERR(eMemBadPointer),
    KV_ERR(eMemOutOfMemory),
    KV_ERR(eXMLParserFailed),
    KV_ERR(eXMLTreeNotValid),
    KV_ERR(eXMLTreeEmpty),
    KV_ERR(eXMLElementMissing),
    KV_ERR(eXMLElementUninitalized),
    KV_ERR(eXMLElementIncomplete),
    KV_ERR(eXMLAttribMissing),
    KV_ERR(ePresetFileProblem),
    KV_ERR(eInvalidFileFormatProblem),
    KV_ERR(ePresetLockedProblem),
    KV_ERR(ePresetInfoNotFound),
    KV_ERR(eDuplicatePluginSpecificTag),
    KV_ERR(ePluginSpecifcNotExisting),
    KV_ERR(eBuffSizeToSmall),
    KV_ERR(eCreatingPopupWhereAnItemExists),
    KV_ERR(eDeletePluginSpecifcFailed),
    KV_ERR(eFactoryPresetNumOutOfRange),
    KV_ERR(eNoFactoryPresets),
    KV_ERR(eLoadPresetToPlugin_vec_empty),
    KV_ERR(eFactoryPresetNotFound),
    KV_ERR(eCantCreateUserPrefFile),
    KV_ERR(eDataFormatNotSupported),
    KV_ERR(eCantLoadProcessFunction),
    KV_ERR(eIllegalChunkIndex),
    KV_ERR(eIllegalChunkID),
    KV_ERR(eNotAPluginFile),
    KV_ERR(eFaildToLoadPluginDLL),
    KV_ERR(eNoPluginManager),
    KV_ERR(eGetAvailablePluginsFailed),
    KV_ERR(eNoPluginsAvailable),
    KV_ERR(ePluginSubComponentNotFound),
    KV_ERR(ePluginOpenFailed),
    KV_ERR(eSubComponentRejected),
    KV_ERR(eIncompatibleNumOfIOs),
    KV_ERR(eStemProblem),
    KV_ERR(eComponentTypeNotSupported),
    KV_ERR(eVellixInitFailed),
    KV_ERR(eCommEndOfRecievedMessage),
    KV_ERR(eCommSocketDisconnected),
    KV_ERR(eKMEventNotHandled),
};

#undef KV_ERR

// Requires each code to be strictly below the one before it. The table therefore has no duplicate
// codes, and the binary search in KTErrName finds the single row for a code. A row added out of
// place stops the build.
constexpr bool SortedDescending() {
    for (size_t i = 1; i < std::size(kErrNames); ++i)
        if (!(kErrNames[i - 1].code > kErrNames[i].code))
            return false;
    return true;
}
static_assert(SortedDescending(), "status table must be sorted by code, descending");

} // namespace

// With the table descending, this comparator makes lower_bound stop at the first row whose code is
// not greater than `code`. The equality check then tells a match from the row of the next lower
// code. A code with no row, such as a gap in the sequence or a value outside it, gives
// "eUnknownErr".
const char* KTErrName(KTErr code) {
    auto it = std::lower_bound(std::begin(kErrNames), std::end(kErrNames), code,
                               [](const ErrName& e, KTErr c) { return e.code > c; });
    if (it != std::end(kErrNames) && it->code == code)
        return it->name;
    return "eUnknownErr";
}

// The number of named statuses, which is the row count of the table.
int KTErrCount() {
    return static_cast<int>(std::size(kErrNames));
}

// Maps only a few Windows error numbers. Every other nonzero one becomes eGenericErr, and 0 is
// success.
KTErr ConvertErrorWIN(unsigned long systemError) {
    switch (systemError) {
    case 0:
        return eNoErr;
    case 2:   // file not found
    case 3:   // path not found
    case 126: // module not found
        return eFMFileNotFound;
    case 14: // out of memory
        return eMemNewFailed;
    case 183: // already exists
        return eFMFileAllreadyExists;
    default:
        return eGenericErr;
    }
}

// Several errnos share one status: EACCES, EPERM and EROFS all become eFMPermissionErr, so the
// errno cannot be recovered from the status. Any errno not listed, EINVAL for one, becomes
// eGenericErr.
KTErr ConvertErrorPOSIX(int errnum) {
    switch (errnum) {
    case 0:
        return eNoErr;
    case ENOENT:
        return eFMFileNotFound;
    case ENOMEM:
        return eMemNewFailed;
    case EEXIST:
        return eFMFileAllreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
        return eFMPermissionErr;
    case ENAMETOOLONG:
        return eFMPathTooLong;
    case ENOTDIR:
        return eFMIsNotAFolder;
    case EISDIR:
        return eFMIsAFolder;
    case ENOSPC:
    case EDQUOT:
        return eFMDiskFull;
    case EFBIG:
        return eFMFileSizeTooBig;
    case EIO:
        return eFMIOError;
    case EBUSY:
    case ETXTBSY:
        return eFMBusyErr;
    case ENOTEMPTY:
        return eFMFileNotEmpty;
    case EMFILE:
    case ENFILE:
        return eFMTooManyOpenFiles;
    case ELOOP:
        return eFMTooManySymlinks;
    default:
        return eGenericErr;
    }
}

namespace {

struct ErrnoWords {
    int errnum;
    const char* words;
};

// Every errno the file, folder and descriptor calls of the programs can
// give, in the words of the system's own messages (a folder is a folder
// here, not a directory).
constexpr ErrnoWords kErrnoWords[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {ENXIO, "no such device or address"},
    {E2BIG, "argument list too long"},
    {EBADF, "bad file descriptor"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "out of memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {EBUSY, "busy"},
    {EEXIST, "file exists"},
    {EXDEV, "invalid cross-device link"},
    {ENODEV, "no such device"},
    {ENOTDIR, "not a folder"},
    {EISDIR, "is a folder"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in the system"},
    {EMFILE, "too many open files"},
    {ENOTTY, "inappropriate ioctl for device"},
    {ETXTBSY, "text file busy"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on the device"},
    {ESPIPE, "illegal seek"},
    {EROFS, "read-only file system"},
    {EMLINK, "too many links"},
    {EPIPE, "broken pipe"},
    {EDEADLK, "resource deadlock avoided"},
    {ENAMETOOLONG, "name too long"},
    {ENOLCK, "no locks available"},
    {ENOSYS, "function not implemented"},
    {ENOTEMPTY, "folder not empty"},
    {ELOOP, "too many levels of links"},
    {EOVERFLOW, "value too large for defined data type"},
    {EOPNOTSUPP, "operation not supported"},
    {ESTALE, "stale file handle"},
    {EDQUOT, "disk quota exceeded"},
    {ECANCELED, "operation canceled"},
};

// The errno a status stands for, 0 for one that stands for none.
int ErrnoOfStatus(KTErr code) {
    // The reverse of ConvertErrorPOSIX, choosing one errno for a status that several share: the
    // permission status gives EACCES and the too-many-open-files status gives EMFILE.
    // eMemOutOfMemory also gives ENOMEM, though ConvertErrorPOSIX never produces it.
    switch (code) {
    case eFMPermissionErr:
        return EACCES;
    case eFMPathTooLong:
        return ENAMETOOLONG;
    case eFMFileNotFound:
        return ENOENT;
    case eFMIsNotAFolder:
        return ENOTDIR;
    case eFMIsAFolder:
        return EISDIR;
    case eFMDiskFull:
        return ENOSPC;
    case eFMFileSizeTooBig:
        return EFBIG;
    case eFMIOError:
        return EIO;
    case eFMBusyErr:
        return EBUSY;
    case eFMFileNotEmpty:
        return ENOTEMPTY;
    case eFMTooManyOpenFiles:
        return EMFILE;
    case eFMTooManySymlinks:
        return ELOOP;
    case eFMFileAllreadyExists:
        return EEXIST;
    case eMemNewFailed:
    case eMemOutOfMemory:
        return ENOMEM;
    default:
        return 0;
    }
}

} // namespace

// A linear search of kErrnoWords. An errno not in the table gives "unknown system error".
const char* ErrnoReason(int errnum) {
    for (const ErrnoWords& entry : kErrnoWords)
        if (entry.errnum == errnum)
            return entry.words;
    return "unknown system error";
}

// eFMIsNotAFile has no errno of its own, so it gets its words ahead of the lookup. For
// eFMDiskFull, ErrnoOfStatus gives ENOSPC and the text is "no space left on the device". For
// eFMOpenFailed it gives 0, and the text is the name "eFMOpenFailed".
const char* KTErrReason(KTErr code) {
    if (code == eFMIsNotAFile)
        return "not a regular file";
    const int errnum = ErrnoOfStatus(code);
    return errnum != 0 ? ErrnoReason(errnum) : KTErrName(code);
}

// Maps a category made by FSErrorCategory to a status. Several categories merge: eFSBadPath and
// eFSNotFound both read as a missing file, and eFSOutOfResources reads as out of memory. An int
// outside the categories becomes eGenericErr.
KTErr ConvertErrorFS(int category) {
    switch (category) {
    case eFSNone:
        return eNoErr;
    case eFSSystem:
    case eFSOther:
        return eGenericErr;
    case eFSSecurity:
    case eFSReadOnly:
        return eFMPermissionErr;
    case eFSIO:
        return eFMIOError;
    case eFSBadPath:
    case eFSNotFound:
        return eFMFileNotFound;
    case eFSNotAFolder:
        return eFMIsNotAFolder;
    case eFSBusy:
        return eFMBusyErr;
    case eFSAlreadyExists:
        return eFMFileAllreadyExists;
    case eFSFolderNotEmpty:
        return eFMFileNotEmpty;
    case eFSIsAFolder:
        return eFMIsAFolder;
    case eFSOutOfSpace:
        return eFMDiskFull;
    case eFSOutOfMemory:
    case eFSOutOfResources:
        return eMemOutOfMemory;
    default:
        return eGenericErr;
    }
}

// Only the generic and system categories carry errno values, so an error of any other category
// becomes eFSOther without its value being looked at. A name too long or too many links becomes
// eFSBadPath here, unlike ConvertErrorPOSIX, which keeps them as eFMPathTooLong and
// eFMTooManySymlinks. EAGAIN counts as running out of resources.
int FSErrorCategory(const std::error_code& ec) {
    if (!ec)
        return eFSNone;
    if (ec.category() != std::generic_category() && ec.category() != std::system_category())
        return eFSOther;
    switch (ec.value()) {
    case EACCES:
    case EPERM:
        return eFSSecurity;
    case EROFS:
        return eFSReadOnly;
    case EIO:
        return eFSIO;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
        return eFSBadPath;
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return eFSNotFound;
    case ENOTDIR:
        return eFSNotAFolder;
    case EBUSY:
    case ETXTBSY:
        return eFSBusy;
    case EEXIST:
        return eFSAlreadyExists;
    case ENOTEMPTY:
        return eFSFolderNotEmpty;
    case EISDIR:
        return eFSIsAFolder;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return eFSOutOfSpace;
    case ENOMEM:
        return eFSOutOfMemory;
    case EMFILE:
    case ENFILE:
    case EAGAIN:
        return eFSOutOfResources;
    default:
        return eFSSystem;
    }
}

// For EDQUOT, FSErrorCategory gives eFSOutOfSpace and ConvertErrorFS then gives eFMDiskFull. For
// ENOENT the steps are eFSNotFound and then eFMFileNotFound.
KTErr StatusOfFSError(const std::error_code& ec) {
    // Every error of the file-system library goes through its category, as
    // the file manager's folder calls have it: a file too large is a full
    // disk (the file-system library's "out of space"), a name too long a bad
    // path. A message takes the errno's own words (ErrnoReason), not these.
    const KTErr err = ConvertErrorFS(FSErrorCategory(ec));
    // An empty error_code maps to eNoErr. It is turned into eGenericErr, so a status from here
    // always reads as a failure.
    return err == eNoErr ? eGenericErr : err;
}
