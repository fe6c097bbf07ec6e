/*
 * Helpers the exports share. A progress line goes to the traffic pane and is followed by a short
 * pumped wait, and the bridge or the host does a wait depending on the bridge's service address.
 * Message boxes and the save dialog are passed through, extensions are handled by one search that
 * only looks inside the leaf, and a whole-file write reports how it ended. The write chains each
 * step on the result before it, so the first failure decides both the return value and the
 * sentence given back.
 */
#include "ExportSupport.h"

#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"
#include "foundation/kvFMDialogs.h"

#include "busaccess/U2CFrame.h"

#include <cstdarg>

namespace busgate::exports {

namespace {

constexpr uint32_t kStepWaitMs = 100;

// Where the leaf's extension begins, or npos.
size_t ExtensionStart(const std::string& path) {
    // The extension is searched only in the leaf: for "dir.v/name" the slash is at 5, the leaf
    // starts at 6 and the dot is at 3, so there is no extension. A dot at the leaf's start also
    // counts as none, so ".profile" keeps its whole name.
    const size_t slash = path.rfind('/');
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || dot <= leaf ? std::string::npos : dot;
}

} // namespace

void Step(BusGate& bus, int colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // FormatC's limit of 1024 cuts the text to 1023 characters.
    const std::string text = FormatC(1024, format, args);
    va_end(args);
    // The colour is set before the text is appended so that the line shows in it.
    bus.Log().SetTrafficColor(colour);
    bus.Log().Append(text);
    bus.WaitWithMessagePump(kStepWaitMs);
}

void BridgeWait(BusGate& bus, uint32_t milliseconds) {
    if (bus.Bridge().ServiceAddress() == u2c::kOldServiceAddress)
        bus.Time().SleepFor(std::chrono::milliseconds(milliseconds));
    else
        bus.Bridge().Delay(milliseconds);
}

void ErrorBox(BusGate& bus, const char* text, const char* caption) {
    bus.Messages().showError(text, caption);
}

void InfoBox(BusGate& bus, const char* text, const char* caption) {
    bus.Messages().showInformation(text, caption);
}

std::optional<std::string> AskSavePath(const char* title, const char* defaultName,
                                       const char* extension, const char* filter) {
    return kvFM::AskFilePath(true, kvFM::FileDialogOptions(title, defaultName, extension, filter));
}

std::string WithExtension(const std::string& path, const char* extension) {
    return WithoutExtension(path) + extension;
}

std::string WithoutExtension(const std::string& path) {
    const size_t dot = ExtensionStart(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string FileTitle(const std::string& path) {
    const std::string base = WithoutExtension(path);
    const size_t slash = base.rfind('/');
    return slash == std::string::npos ? base : base.substr(slash + 1);
}

WriteEnd WriteWholeFileSaying(const std::string& path, const std::string& bytes,
                              std::string* said) {
    kvFM::KCFileStreamWriter out;
    kvFM::KTFileResult result = out.Open(path);
    const bool opened = result.Ok();
    // Each step runs only when the one before it succeeded, so result holds the first failure and
    // the later steps are skipped.
    if (opened)
        result = out.Write(bytes.data(), bytes.size());
    if (result.Ok())
        result = out.Commit();
    if (result.Ok())
        return WriteEnd::kWritten;
    const std::string sentence = "\"" + KUShownName(path) + "\" " + kvFM::WriteFailureText(result);
    KUTraceLine(sentence);
    if (said != nullptr)
        *said = sentence;
    // A failed write or commit counts as a short write, because the file had been opened.
    return opened ? WriteEnd::kShortWrite : WriteEnd::kNotOpened;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* said) {
    return WriteWholeFileSaying(path, bytes, said) == WriteEnd::kWritten;
}

std::string WithReason(const char* text, const std::string& said) {
    return std::string(text) + "\n" + said + ".";
}

} // namespace busgate::exports
