/*
 * Moves whole files into and out of KCMemObj blocks. ReadTheWholeFile sizes the block from the
 * open file, rewinds and reads everything, while ReadFileToKCMemObj opens a path through
 * KCStFileRead and writes go through WriteFileAtomically. ReadCodeSegment reads a whole ELF image
 * and copies only its .text section out. Every read refuses files of 4 GiB or more and must
 * deliver the exact byte count through ReadExactly. KCStFile's base methods read from the current
 * cursor to the end and record each status in the object's error field.
 */
#include "FMInternal.h"
#include "foundation/CGeneralSysUtils.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCMemObj.h"
#include "foundation/KCStFile.h"

#include <cstring>

namespace kvFM {

namespace {

// Size limit for every read here: a file of 0x100000000 bytes or more is refused, so each count
// handed on to unsigned long stays below 2^32.
constexpr uint64_t k4GiB = 0x100000000ull;

// Reads exactly `count` bytes at the cursor; a file that ends sooner is a
// failed read, never a success with stale bytes in the block.
KTErr ReadExactly(KTOpenFileType* file, void* buffer, unsigned long count) {
    unsigned long done = 0;
    if (KTErr err = ReadFromFile(file, buffer, count, done))
        return err;
    return done == count ? eNoErr : eFMReadFailed;
}

} // namespace

KTErr ReadTheWholeFile(KTOpenFileType* ref, KCMemObj& block) {
    uint64_t size = 0;
    if (KTErr err = GetFileSizeFromOpenFileRef(ref, size))
        return err;
    if (size >= k4GiB)
        return eFMFileSizeTooBig;
    const auto count = static_cast<unsigned long>(size);
    // A zero-byte file may get a null block; only a null pointer for a nonzero count is a failure,
    // and ReadExactly then asks for zero bytes.
    if (block.NewPtr(count) == nullptr && count > 0)
        return eMemNewFailed;
    // Rewinds first, so the whole file is read however earlier calls left the cursor.
    if (KTErr err = SetFileCursor(ref, 0, eFromStart))
        return err;
    return ReadExactly(ref, block.GetPtr(), count);
}

KTErr ReadFileToKCMemObj(const KCStPath& path, KCMemObj& block) {
    KCStFileRead file(path);
    if (!file.IsValid())
        return file.GetError() != eNoErr ? file.GetError() : eFMFileNotOpened;
    return file.ReadToKCMemObj(block);
}

KTErr WriteFileFromKCMemObj(const KCStPath& path, const KCMemObj& block, KTFileResult& result) {
    // A path with no reference zeroes the result and stores eMemNullPointer both in the result and
    // as the return value.
    if (path.GetPathRef() == nullptr) {
        result = {};
        return result.status = eMemNullPointer;
    }
    return WriteFileAtomically(path.GetPathRef(), block.GetPtr(), block.GetPtrSize(), result);
}

KTErr WriteFileFromKCMemObj(const KCStPath& path, const KCMemObj& block) {
    KTFileResult result;
    // For callers that need no result details; the local result is dropped.
    return WriteFileFromKCMemObj(path, block, result);
}

KTErr ReadCodeSegment(KTOpenFileType* ref, KCMemObj& block) {
    KCMemObj whole;
    KTErr err = ReadTheWholeFile(ref, whole);
    if (err == eNoErr) {
        const Elf64_Shdr* text = KUGetSectionHeader(".text", whole.GetPtr(), whole.GetPtrSize());
        // The section must be PROGBITS and lie wholly inside the file; checking the offset first
        // and then comparing size with the remaining bytes avoids adding offset and size. Example:
        // a 1000-byte file with offset 900 and size 200 fails, since 200 > 100.
        if (text == nullptr || text->sh_type != SHT_PROGBITS ||
            text->sh_offset > whole.GetPtrSize() ||
            text->sh_size > whole.GetPtrSize() - text->sh_offset)
            err = eFMReadFailed;
        else if (block.NewPtr(static_cast<unsigned long>(text->sh_size)) == nullptr)
            err = eMemNewTPtrFailed;
        else
            std::memcpy(block.GetPtr(), static_cast<const char*>(whole.GetPtr()) + text->sh_offset,
                        text->sh_size);
    }
    // The whole image is released on every path; only the .text copy stays in block.
    whole.DisposePtr();
    return err;
}

KTErr KCStFile::base_ReadToKCMemObj(KCMemObj& block) {
    uint64_t size = 0;
    if ((error = GetFileSizeFromOpenFileRef(file, size)) != eNoErr)
        return error;
    if (size >= k4GiB)
        return error = eFMFileSizeTooBig;
    uint64_t cursor = 0;
    if ((error = GetFileCursor(file, cursor)) != eNoErr)
        return error;
    // From the cursor to the end of the file.
    const auto count = static_cast<unsigned long>(cursor < size ? size - cursor : 0);
    // A cursor at or past the end gives a zero count and an empty read. Example: size 100 and
    // cursor 30 read 70 bytes.
    if ((error = block.ResizePtr(count)) != eNoErr)
        return error;
    // The status is also stored in error, so the KCStFile keeps the outcome of its last read.
    return error = ReadExactly(file, block.GetPtr(), count);
}

KTErr KCStFile::base_WriteFromMemObj(const KCMemObj& block) {
    unsigned long done = 0;
    // The byte count written is discarded; callers see only the status.
    return base_Write(block.GetPtr(), block.GetPtrSize(), done);
}

} // namespace kvFM
