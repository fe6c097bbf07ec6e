#include "AudioFileIO.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// How much a replacement grows before its writeback is started: large
// enough for few calls, small enough that the final sync stays short.
constexpr uint64_t kWritebackStep = 4u << 20;

// Checks a path before it is opened: a folder, a named pipe or a device is
// no sound file (and opening a pipe would wait for a writer).
KTErr CheckFilePath(const kvFM::KCStPath& path) {
    KTErr status = eNoErr;
    if (!path.IsValid(status))
        return status;
    if (path.IsFolder())
        return eFMIsAFolder;
    struct stat st {};
    if (::stat(path.GetNativePathString().c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return eFMIsNotAFile;
    return eNoErr;
}

} // namespace

KCAudioFileIO::~KCAudioFileIO() {
    Close();
}

KTErr KCAudioFileIO::OpenForReading(const kvFM::KCStPath& path) {
    Close();
    if (KTErr status = CheckFilePath(path); status != eNoErr)
        return status;
    return kvFM::OpenFile(path.GetPathRef(), kvFM::eReadPermission, file);
}

KTErr KCAudioFileIO::CreateReplacing(const kvFM::KCStPath& path) {
    Close();
    KTErr status = eNoErr;
    if (!path.IsValid(status))
        return status != eNoErr ? status : eFMIllegalPathRef;
    // The writer walks the path itself: a link of the user's own is written
    // through (the link stays), anything of another user's is refused.
    cursor = writtenBack = 0;
    return Note(writer.Open(path.GetPathString()));
}

KTErr KCAudioFileIO::Note(const kvFM::KTFileResult& result) {
    if (!result.Ok())
        writeResult = result;
    return result.status;
}

KTErr KCAudioFileIO::Read(void* buffer, size_t count, size_t& done) {
    unsigned long got = 0;
    const KTErr status = kvFM::ReadFromFile(file, buffer, count, got);
    done = got;
    return status;
}

KTErr KCAudioFileIO::Write(const void* buffer, size_t count) {
    if (writer.IsOpen()) {
        const KTErr status = Note(writer.Write(buffer, count));
        if (status == eNoErr) {
            cursor += count;
            if (cursor >= writtenBack + kWritebackStep)
                StartWriteback();
        }
        return status;
    }
    unsigned long written = 0;
    return kvFM::WriteToFile(file, buffer, count, written);
}

void KCAudioFileIO::StartWriteback() {
    // Only a hint to the system: a file system that cannot take it loses
    // nothing, the sync at the commit still writes everything.
    ::sync_file_range(writer.Descriptor(), static_cast<off_t>(writtenBack),
                      static_cast<off_t>(cursor - writtenBack), SYNC_FILE_RANGE_WRITE);
    writtenBack = cursor;
}

KTErr KCAudioFileIO::Seek(uint64_t position) {
    if (writer.IsOpen()) {
        const KTErr status = Note(writer.Seek(position));
        if (status == eNoErr) {
            cursor = position;
            writtenBack = std::min(writtenBack, position);
        }
        return status;
    }
    return kvFM::SetFileCursor(file, position, kvFM::eFromStart);
}

KTErr KCAudioFileIO::GetSize(uint64_t& size) const {
    if (writer.IsOpen())
        return writer.Size(size).status;
    return kvFM::GetFileSizeFromOpenFileRef(file, size);
}

KTErr KCAudioFileIO::Commit() {
    if (!writer.IsOpen())
        return eFMIllegalOpenFileRef;
    return Note(writer.Commit());
}

void KCAudioFileIO::Close() {
    if (kvFM::IsValidOpenFileRef(file))
        kvFM::CloseFile(file);
    writer.Abandon();
}
