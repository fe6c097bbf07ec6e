// File access of the WAV reader and writer: one open file with 64-bit
// positions. A file opened for replacing is the foundation's stream writer:
// it is written under a temporary name in the target's folder and renamed
// into place only by Commit, so a failed write never destroys the file the
// user had, and a signal that ends the process meanwhile removes the
// temporary file. Another user's link or file at the target is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KCStPath.h"
#include "foundation/KTErr.h"

class KCAudioFileIO {
public:
    KCAudioFileIO() = default;
    ~KCAudioFileIO(); // closes; an uncommitted replacement is discarded
    KCAudioFileIO(const KCAudioFileIO&) = delete;
    KCAudioFileIO& operator=(const KCAudioFileIO&) = delete;

    KTErr OpenForReading(const kvFM::KCStPath& path);
    KTErr CreateReplacing(const kvFM::KCStPath& path);

    // Reads up to count bytes at the cursor; done < count only at the end of
    // the file.
    KTErr Read(void* buffer, size_t count, size_t& done);
    // Writes all count bytes at the cursor or fails.
    KTErr Write(const void* buffer, size_t count);
    KTErr Seek(uint64_t position);
    KTErr GetSize(uint64_t& size) const;

    // Closes a replacement and renames it into place.
    KTErr Commit();
    // Closes the file; a replacement that was not committed is removed.
    void Close();

    bool IsOpen() const { return kvFM::IsValidOpenFileRef(file) || writer.IsOpen(); }
    // The outcome of the last call of a replacement that failed, with the
    // system's reason (see kvFM::WriteFailureText).
    const kvFM::KTFileResult& GetWriteResult() const { return writeResult; }

private:
    KTErr Note(const kvFM::KTFileResult& result);
    // Starts the system writing out what the replacement holds up to the
    // cursor, without waiting for it: the sync before the rename then finds
    // little left to write.
    void StartWriteback();

    KTOpenFileType* file = kvFM::GetInvalidOpenFileRef(); // a file read
    kvFM::KCFileStreamWriter writer;                      // a file written
    kvFM::KTFileResult writeResult;
    uint64_t cursor = 0;      // of the replacement
    uint64_t writtenBack = 0; // the replacement's bytes given to writeback
};
