/*
 * Routes formatted text to the logger panes. LogQueue formats messages into at most 1023 bytes and
 * trims a UTF-8 character the cut split. Then, holding the optional logger lock, it passes text,
 * clears and colour changes to the UI queue, sending a colour only when it differs from the one
 * last sent for that pane. Also holds the colour code table and an identifier check for function
 * names.
 */
#include "busaccess/busgate/LoggerServices.h"

#include "busaccess/busgate/FilterLog.h"
#include "foundation/KUUtils.h"

namespace busgate {

namespace {

constexpr std::size_t kMessageLimit = 1024;

bool IsAsciiLetter(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Drops a UTF-8 character that the cut left unfinished at the end; text that
// is no UTF-8 (Latin-1) is kept as it is. The panes show overlong forms and
// surrogates as UTF-8, so the structure of the bytes alone decides.
void DropUnfinishedCharacter(std::string& text) {
    constexpr KUUtf8Rule kRule = KUUtf8Rule::kLenient;
    std::size_t lead = text.size();
    // Steps back over at most four trailing continuation bytes; lead then points at the byte
    // before them, which is the possible start of the cut character.
    while (lead > 0 && text.size() - lead < 4 &&
           IsContinuation(static_cast<unsigned char>(text[lead - 1])))
        --lead;
    if (lead == 0)
        return;
    --lead;
    const std::size_t length = KUUtf8LeadLength(static_cast<unsigned char>(text[lead]), kRule);
    // The text is cut only when that byte starts a multibyte character that runs past the end and
    // the text before it is valid UTF-8: text ending E2 82 loses both bytes, since E2 needs three.
    if (length > 1 && lead + length > text.size() &&
        KUIsUtf8(std::string_view(text).substr(0, lead), kRule))
        text.resize(lead);
}

} // namespace

HostWindow LoggerServices::SetUpWindows() {
    const HostWindow host = FindHostWindow();
    CreateMainDialog(host);
    CreateIoCfgDialog(host);
    CreateAeqCfgDialog(host);
    CreateTweaksDialog(host);
    CreatePwrAmpDialog(host);
    CreateScriptDialog(host);
    return host;
}

std::string FormatMessage(std::size_t limit, const char* format, va_list args) {
    std::string text = FormatC(limit, format, args);
    // Only a text of exactly limit minus one bytes can have been cut; when such a text merely
    // fits, its last character is whole and nothing is dropped.
    if (limit > 0 && text.size() == limit - 1)
        DropUnfinishedCharacter(text);
    return text;
}

class LogQueue::Hold {
public:
    // A null lock means the calls run without locking.
    explicit Hold(LoggerLock* lock) : lock_(lock) {
        if (lock_)
            lock_->Lock();
    }
    ~Hold() {
        if (lock_)
            lock_->Unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    LoggerLock* lock_;
};

void LogQueue::PrintfTo(Pane pane, const char* format, va_list args) {
    // The text is formatted before the lock is taken, so formatting never holds it.
    const std::string text = FormatMessage(kMessageLimit, format, args);
    Hold hold(lock_);
    ui_.QueueAppendText(pane, text);
}

void LogQueue::SetTrafficColor(int code) {
    Hold hold(lock_);
    // An unchanged colour sends nothing to the UI.
    if (code == trafficColour_)
        return;
    trafficColour_ = code;
    ui_.QueueSetColor(Pane::Traffic, code);
}

void LogQueue::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintfTo(Pane::Traffic, format, args);
    va_end(args);
}

void LogQueue::Append(std::string_view text) {
    Hold hold(lock_);
    ui_.QueueAppendText(Pane::Traffic, text);
}

void LogQueue::ResetFormat() {
    Hold hold(lock_);
    ui_.QueueClear(Pane::Traffic);
    ui_.QueueSetColor(Pane::Traffic, 1);
    trafficColour_ = 0;
}

void LogQueue::SetColorIfChanged(int code) {
    Hold hold(lock_);
    if (code == statusColour_)
        return;
    statusColour_ = code;
    ui_.QueueSetColor(Pane::Status, code);
}

void LogQueue::PrintfMain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintfTo(Pane::Status, format, args);
    va_end(args);
}

void LogQueue::ResetFormatMain() {
    Hold hold(lock_);
    ui_.QueueClear(Pane::Status);
    if (statusColour_ != 0) {
        statusColour_ = 0;
        ui_.QueueSetColor(Pane::Status, 1);
    }
}

void LogQueue::SetEvbColor(int code) {
    ui_.QueueSetColor(Pane::Evb, code);
}

void LogQueue::PrintfEvb(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ui_.QueueAppendText(Pane::Evb, FormatC(1024, format, args));
    va_end(args);
}

uint32_t LogColourRef(int code) {
    static const uint32_t kColours[] = {0,        0,        0x008000, 0x0000FF,
                                        0xFF0000, 0xE22B8A, 0x008CFF, 0x808000};
    // Codes outside 0 to 7 give 0.
    return code >= 0 && code < 8 ? kColours[code] : 0;
}

// ASCII identifier rule: "_a1" passes, while "1a" and the empty text fail.
bool IsValidFunctionName(std::string_view text) {
    if (text.empty())
        return false;
    const unsigned first = static_cast<unsigned char>(text.front());
    if (!(IsAsciiLetter(first) || first == '_'))
        return false;
    for (char c : text) {
        const unsigned u = static_cast<unsigned char>(c);
        if (!(IsAsciiLetter(u) || (u >= '0' && u <= '9') || u == '_'))
            return false;
    }
    return true;
}

bool IsValidFunctionName(std::wstring_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        // Checked before narrowing, since casting 0x141 to char would give 'A' and pass.
        if (c < 0 || c > 127)
            return false;
        narrow += static_cast<char>(c);
    }
    return IsValidFunctionName(std::string_view(narrow));
}

} // namespace busgate
