#include "ui/KMEditFilter.h"

#include "foundation/KUUtils.h"

namespace {

constexpr uint32_t kBackspace = 8, kTab = 9, kReturn = 13, kCtrlV = 22, kEscape = 27;

// The length of the UTF-8 character at `at`, or 0 when the bytes there are
// not one. Only the structure of the bytes is judged.
size_t CharacterLength(const std::string& text, size_t at) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    return KUUtf8CharLength(data + at, data + text.size(), KUUtf8Rule::kLenient);
}

// The allowed characters are text like any other: a character is allowed
// when it stands among them whole.
bool IsAllowed(const KSEditLimits& limits, const std::string& character) {
    return limits.allowedCharacters.empty() ||
           limits.allowedCharacters.find(character) != std::string::npos;
}

bool IsAllowed(const KSEditLimits& limits, uint32_t c) {
    std::string character;
    return IsAllowed(limits, KUAppendUtf8(c, character));
}

bool HasRoom(const KSEditLimits& limits, size_t textLength, size_t selectionLength) {
    if (limits.maxLength == 0)
        return true;
    const size_t kept = textLength > selectionLength ? textLength - selectionLength : 0;
    return kept < limits.maxLength;
}

} // namespace

KEEditChar KMFilterEditChar(const KSEditLimits& limits, uint32_t c, size_t textLength,
                            size_t selectionLength) {
    if (c == kBackspace || c == kTab || c == kEscape)
        return KEEditChar::ePass;
    if (c == kReturn || c == '\n')
        return KEEditChar::eSwallow;
    if (c == kCtrlV) // the paste itself is filtered
        return KEEditChar::ePass;
    if (!IsAllowed(limits, c))
        return KEEditChar::eSwallow;
    if (c < 32) // other control combinations add no text
        return KEEditChar::ePass;
    return HasRoom(limits, textLength, selectionLength) ? KEEditChar::ePass : KEEditChar::eSwallow;
}

std::string KMFilterPastedText(const KSEditLimits& limits, const std::string& text,
                               size_t textLength, size_t selectionLength) {
    // Lengths count characters, as the control does, and a character is
    // taken whole or not at all.
    std::string out;
    size_t taken = textLength > selectionLength ? textLength - selectionLength : 0;
    for (size_t at = 0; at < text.size();) {
        const size_t n = CharacterLength(text, at);
        if (n == 0) { // not UTF-8: dropped
            ++at;
            continue;
        }
        const std::string character = text.substr(at, n);
        at += n;
        const auto c = static_cast<unsigned char>(character[0]);
        if (c == kReturn || c == '\n' || (c < 32 && c != kTab))
            continue;
        if (!IsAllowed(limits, character))
            continue;
        if (limits.maxLength != 0 && taken >= limits.maxLength)
            break;
        out += character;
        ++taken;
    }
    return out;
}
