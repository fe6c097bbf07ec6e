/*
 * Stands in for the logger windows without showing any. Each pane write becomes one text record of
 * pane name, colour code and escaped quoted text, and it is handed to a writer under one mutex.
 * Checkbox and enable states live in maps, and the EVB dialog is kept as one object for the
 * current board type. With no writer given, records are appended to the file named by
 * QUORL_BUSGATE_LOG, or go to the trace sink when that is unset or cannot be opened.
 */
#include "busaccess/busgate/HeadlessLogger.h"

#include "busaccess/busgate/TraceSink.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace busgate {

namespace {

// Any value other than Traffic or Status, in range or not, is named "evb".
const char* PaneName(Pane pane) {
    switch (pane) {
    case Pane::Traffic:
        return "traffic";
    case Pane::Status:
        return "status";
    case Pane::Evb:
        break;
    }
    return "evb";
}

// Escaping newlines and quotes keeps each record on one line, with its text between the only
// unescaped quotes, so a reader can split records by line.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            out += c;
        }
    }
}

// The default sink: QUORL_BUSGATE_LOG when set, else the trace sink. The
// file is opened once, for appending (through the foundation's writer: never
// through another user's link, nor into another user's file), and each
// record goes in whole with one write. A file that cannot be opened is
// named once, with the reason, and the records go to the trace sink.
class DefaultWriter {
public:
    DefaultWriter() {
        const char* path = std::getenv("QUORL_BUSGATE_LOG");
        // An empty value counts as unset.
        if (path == nullptr || *path == '\0')
            return;
        const kvFM::KTFileResult opened = kvFM::OpenAppendFile(path, fd_);
        if (!opened.Ok())
            KUTraceLine("Bus log: \"" + KUShownName(path) + "\" " + kvFM::WriteFailureText(opened) +
                        "; the lines go to the trace.");
    }
    ~DefaultWriter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DefaultWriter(const DefaultWriter&) = delete;
    DefaultWriter& operator=(const DefaultWriter&) = delete;

    void operator()(std::string_view record) {
        if (fd_ < 0)
            return TraceWrite(record);
        std::size_t done = 0;
        // Loops over partial writes and retries a write interrupted by a signal; any other error,
        // or a write of nothing, drops the rest of the record.
        while (done < record.size()) {
            const ssize_t n = ::write(fd_, record.data() + done, record.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

} // namespace

// For example, Traffic, colour 2 and the text a"b followed by a newline give: traffic 2 "a\"b\n"
// and then a real newline.
std::string HeadlessRecord(Pane pane, int colour, std::string_view text) {
    std::string out = PaneName(pane);
    out += ' ';
    out += std::to_string(colour);
    out += " \"";
    AppendEscaped(out, text);
    out += "\"\n";
    return out;
}

HeadlessLogger::HeadlessLogger(Writer writer) : writer_(std::move(writer)) {
    if (!writer_) {
        // Held through a shared pointer because the std::function must be copyable; every copy of
        // the writer uses the one open file.
        auto file = std::make_shared<DefaultWriter>();
        writer_ = [file](std::string_view record) { (*file)(record); };
    }
}

HeadlessLogger::~HeadlessLogger() = default;

void HeadlessLogger::SetChecked(int id, bool checked) {
    checked_[id] = checked;
}

// An id that was never set reads as unchecked; IsEnabled treats unknown ids the same way.
bool HeadlessLogger::IsChecked(int id) const {
    auto it = checked_.find(id);
    return it != checked_.end() && it->second;
}

void HeadlessLogger::EnableControl(int id, bool enable) {
    enabled_[id] = enable;
}

bool HeadlessLogger::IsEnabled(int id) const {
    auto it = enabled_.find(id);
    return it != enabled_.end() && it->second;
}

void HeadlessLogger::CreateMainDialog(HostWindow) {
    mainExists_ = true;
}

CEvbCfg_Dialog* HeadlessLogger::CreateEvbDialog(int boardType) {
    // The dialog is reused for the same board type; another type destroys the old dialog and makes
    // a new one.
    if (!evb_ || evbType_ != boardType) {
        evb_ = std::make_unique<CEvbCfg_Dialog>();
        evbType_ = boardType;
    }
    return evb_.get();
}

void HeadlessLogger::DestroyEvbDialogs() {
    evb_.reset();
    evbType_ = 0;
}

void HeadlessLogger::QueueSetColor(Pane pane, int code) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only stored: the colour goes into the next record written for that pane.
    colour_[static_cast<int>(pane)] = code;
}

void HeadlessLogger::QueueAppendText(Pane pane, std::string_view text) {
    std::lock_guard<std::mutex> guard(mutex_);
    writer_(HeadlessRecord(pane, colour_[static_cast<int>(pane)], text));
}

void HeadlessLogger::QueueClear(Pane pane) {
    std::lock_guard<std::mutex> guard(mutex_);
    writer_(std::string(PaneName(pane)) + " clear\n");
}

} // namespace busgate
