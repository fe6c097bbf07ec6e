/*
 * Reads an XML tree from a file's data fork into a tree builder, in fixed-size pieces and under a
 * byte limit. It also writes a builder's or an element's text either onto an already open file or
 * in place of a file's contents. Each entry point turns exceptions into statuses through Guarded,
 * and the writers that take a KTFileResult go through GuardedWrite so that the result's status
 * always equals the returned one. KCXMLFile ties one path to one root element: Read rebuilds the
 * root from the file, Write replaces the file with the root's text, and both leave their status in
 * the object's error.
 */
#include "foundation/XMLFile.h"

#include "foundation/KUException.h"
#include "foundation/kvFMFolders.h"

#include <new>

namespace kvXML {

namespace {

constexpr unsigned long kPieceSize = 4096;

KTErr WriteTextToOpenFile(const std::string& text, KTOpenFileType* file) {
    return WriteAllText(text,
                        [file](const char* data, unsigned long count, unsigned long& written) {
                            return kvFM::WriteToFile(file, data, count, written);
                        });
}

// Only an existing regular file is replaced. A null path ref gives eMemNullPointer, and any other
// path that is not a file gives eFMFileNotFound; both are also stored in result.status, so
// GuardedWrite keeps them.
KTErr ReplaceFileText(const std::string& text, const kvFM::KCStPath& path,
                      kvFM::KTFileResult& result) {
    if (!kvFM::IsFile(path.GetPathRef()))
        return result.status = path.GetPathRef() == nullptr ? eMemNullPointer : eFMFileNotFound;
    return kvFM::WriteFileAtomically(path.GetPathRef(), text.data(), text.size(), result);
}

// The text of a builder's root; the writer makes at least one tag, so an
// empty text means it could not be made.
KTErr TextOf(const CXMLTreeBuilder& builder, std::string& text) {
    try {
        builder.WriteToString(text);
    } catch (const std::bad_alloc&) {
        // A failed allocation may leave part of the text behind, so clearing it makes the empty
        // check report eMemNewFailed; other exceptions pass on to the caller's Guarded.
        text.clear();
    }
    return text.empty() ? eMemNewFailed : eNoErr;
}

// Runs a step whose failures are statuses: no exception leaves it.
template <typename Step>
KTErr Guarded(Step step) {
    try {
        return step();
    } catch (...) {
        return KUCurrentExceptionStatus();
    }
}

// As Guarded, for a step that writes: `result` is its whole outcome, its
// status the one returned (also for a failure before the writer).
template <typename Step>
KTErr GuardedWrite(kvFM::KTFileResult& result, Step step) {
    result = {};
    const KTErr status = Guarded([&] { return step(result); });
    // A step that failed before writing, for example when TextOf returned eMemNewFailed while
    // result.status was still the zero it was reset to, or one that threw midway, gets its result
    // rebuilt as {status, 0, {}, 0}.
    if (result.status != status)
        result = {status, 0, {}, 0};
    return status;
}

} // namespace

// Feeds the file to the builder piece by piece until the file ends or the builder closes the
// document element. maxBytes is checked against the file size before reading and again against the
// running total, so a file that grows while it is read is still cut off. A 9000-byte file reads as
// 4096, 4096 and 808 bytes, then 0, and Finish decides whether the document was complete.
KTErr BuildFromDataFork(CXMLTreeBuilder& builder, const kvFM::KCStPath& path, uint64_t maxBytes) {
    KTErr status = eNoErr;
    try {
        kvFM::KCStFileRead file(path);
        if (!file.IsValid())
            return file.GetError() != eNoErr ? file.GetError() : eFMFileNotOpened;
        if (file.GetFileSize() > maxBytes)
            return eFMFileSizeTooBig;
        char piece[kPieceSize];
        uint64_t total = 0;
        for (;;) {
            unsigned long got = 0;
            status = file.Read(piece, sizeof piece, got);
            if (status != eNoErr)
                return status;
            if (got == 0) // the file ended: was the document complete?
                return status = builder.Finish();
            if ((total += got) > maxBytes)
                return status = eFMFileSizeTooBig;
            bool done = false;
            status = builder.BuildFromBuffer(piece, got, done);
            // Whatever follows the end of the document element in the same
            // piece is not part of the document.
            if (builder.IsBuildingDone())
                return status = eNoErr;
            if (status != eNoErr)
                return status;
        }
    } catch (...) {
        return KUCurrentExceptionStatus();
    }
}

KTErr AppendToOpenFile(const CXMLTreeBuilder& builder, KTOpenFileType* file) {
    return Guarded([&] {
        std::string text;
        if (KTErr err = TextOf(builder, text))
            return err;
        return WriteTextToOpenFile(text, file);
    });
}

KTErr AppendToOpenFile(const CXMLElement& root, KTOpenFileType* file) {
    return Guarded([&] {
        std::string text;
        if (KTErr err = WriteElementText(root, text))
            return err;
        return WriteTextToOpenFile(text, file);
    });
}

// Replaces an existing file's contents with the builder's text. The outcome goes into *result when
// it is given, otherwise into a local that is discarded.
KTErr WriteToDataFork(const CXMLTreeBuilder& builder, const kvFM::KCStPath& path,
                      kvFM::KTFileResult* result) {
    kvFM::KTFileResult own;
    return GuardedWrite(result != nullptr ? *result : own, [&](kvFM::KTFileResult& out) {
        std::string text;
        if (KTErr err = TextOf(builder, text))
            return err;
        return ReplaceFileText(text, path, out);
    });
}

KTErr WriteToDataFork(const CXMLElement& root, const kvFM::KCStPath& path,
                      kvFM::KTFileResult* result) {
    kvFM::KTFileResult own;
    return GuardedWrite(result != nullptr ? *result : own, [&](kvFM::KTFileResult& out) {
        std::string text;
        if (KTErr err = WriteElementText(root, text))
            return err;
        return ReplaceFileText(text, path, out);
    });
}

// KCXMLFile

KCXMLFile::KCXMLFile() : KUValidatable(eNoErr) {}

KCXMLFile::KCXMLFile(const kvFM::KCStPath& path)
    : KUValidatable(eFMFileNotFound), path(path), root(path.GetBase(), "") {}

std::string KCXMLFile::BaseName() const {
    return path.GetBase();
}

// Three outcomes: an unusable path records its error, a missing file records eFMFileNotFound and
// leaves the tree untouched, and otherwise the root is cleared and rebuilt from the file.
KTErr KCXMLFile::Read() {
    KTErr result;
    if (!path.IsValid()) {
        result = path.GetError() != eNoErr ? path.GetError() : eFMIllegalPathRef;
    } else if (!kvFM::DoesFileExist(path.GetPathRef())) {
        return error = eFMFileNotFound; // the tree stays as it is
    } else {
        result = Guarded([&] {
            root.Clear();
            CXMLTreeBuilder builder(root);
            return BuildFromDataFork(builder, path);
        });
    }
    error = result;
    // After any failure except a missing file, the root's name is set back to the file's base
    // name.
    if (result != eNoErr)
        root.name = BaseName().c_str();
    return result;
}

// Unlike WriteToDataFork, the target need not already exist, because no IsFile check comes before
// the atomic write; writeResult and error end up holding the same status.
KTErr KCXMLFile::Write() {
    if (!path.IsValid()) {
        writeResult = {path.GetError() != eNoErr ? path.GetError() : eFMIllegalPathRef, 0, {}, 0};
        return error = writeResult.status;
    }
    // The old file is replaced only once the whole text is made and
    // written beside it.
    return error = GuardedWrite(writeResult, [&](kvFM::KTFileResult& out) {
               std::string text;
               if (KTErr err = WriteElementText(root, text))
                   return err;
               return kvFM::WriteFileAtomically(path.GetPathRef(), text.data(), text.size(), out);
           });
}

// KCXMLPreferencesFile

const KCFourCC KCXMLPreferencesFile::kPrefFileType = KV_FOURCC("kvPF");
const KCFourCC KCXMLPreferencesFile::kZorbShellCreator = KV_FOURCC("KSSD");
const KCFileType KCXMLPreferencesFile::kXPreferenceFileType("Preferences File", "xml",
                                                            KV_FOURCC("kvPF"), KV_FOURCC("KSSD"));

KCXMLPreferencesFile::KCXMLPreferencesFile() = default;

KCXMLPreferencesFile::KCXMLPreferencesFile(const std::string& name) {
    SetFileName(name);
}

// TakeOver gives the folder ref to the path, which then appends the name. If the user-domain
// preferences folder ref cannot be made, the path is emptied instead.
KTErr KCXMLPreferencesFile::SetFileName(const std::string& name) {
    KTPathType* folder = nullptr;
    if (kvFM::CreateSystemFolderPathRef(kvFM::eUserDomain, kvFM::eQuorlPreferencesFolder, folder) !=
        eNoErr) {
        path.Clear();
        return eNoErr;
    }
    path.TakeOver(folder);
    path.Append(name);
    return eNoErr;
}

} // namespace kvXML
