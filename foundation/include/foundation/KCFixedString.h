// Strings of fixed capacity held inline; text that does not fit is cut (never
// inside a UTF-8 character).
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

template <unsigned N>
class KCFixedString {
public:
    KCFixedString() { clear(); }
    KCFixedString(const char* s) {
        clear();
        Append(s);
    }
    // Copies only the bytes in use: a copy costs the text's length.
    KCFixedString(const KCFixedString& other) : length(other.length) {
        std::memcpy(buffer, other.buffer, static_cast<size_t>(length) + 1);
    }
    KCFixedString& operator=(const char* s) {
        if (s == buffer)
            return *this;
        clear();
        Append(s);
        return *this;
    }
    KCFixedString& operator=(const KCFixedString& other) {
        if (&other == this)
            return *this;
        length = other.length;
        std::memcpy(buffer, other.buffer, static_cast<size_t>(length) + 1);
        return *this;
    }
    KCFixedString& operator<<(const char* s) {
        Append(s);
        return *this;
    }

    void clear() {
        length = 0;
        buffer[0] = '\0';
    }
    const char* c_str() const { return buffer; }
    unsigned size() const { return length; }
    bool empty() const { return length == 0; }

    char operator[](unsigned index) const {
        static_assert(N == 63, "indexing is offered for names only");
        return index < 63 ? buffer[index] : buffer[63];
    }

    // Length first (shorter sorts first), then bytes as unsigned values.
    int compare(const char* other) const {
        const char* o = other ? other : "";
        return CompareWith(o, std::strlen(o));
    }
    int compare(const KCFixedString& other) const {
        return CompareWith(other.buffer, other.size());
    }
    bool operator<(const KCFixedString& other) const { return compare(other) < 0; }
    bool operator==(const KCFixedString& other) const { return compare(other) == 0; }
    bool operator==(const char* other) const { return compare(other) == 0; }

private:
    // The length as the smallest type that holds N: the text is kept with
    // its length and terminator only, no pointers into itself.
    using Length = std::conditional_t<(N < 256), unsigned char, unsigned>;

    // Appends, starting the copy from `s` (which may lie in this buffer, at
    // or after the end of the text).
    void Append(const char* s) {
        if (s == nullptr)
            return;
        size_t at = length;
        while (*s != '\0' && at < N)
            buffer[at++] = *s++;
        length = static_cast<Length>(at);
        if (IsContinuation(*s))
            DropCutCharacter();
        buffer[length] = '\0';
    }
    static bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    // The cut fell inside a UTF-8 character: its first bytes go too, so that
    // the text stays valid UTF-8 (a document holding half a character cannot
    // be read back).
    void DropCutCharacter() {
        size_t lead = length;
        while (lead > 0 && length - lead < 3 && IsContinuation(buffer[lead - 1]))
            --lead;
        if (lead == 0)
            return;
        --lead;
        const auto first = static_cast<unsigned char>(buffer[lead]);
        const size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
        if (length - lead < expected)
            length = static_cast<Length>(lead);
    }
    int CompareWith(const char* o, size_t olen) const {
        const size_t len = size();
        if (len != olen)
            return static_cast<int>(len) - static_cast<int>(olen);
        for (size_t i = 0; i < len; ++i) {
            const auto a = static_cast<unsigned char>(buffer[i]);
            const auto b = static_cast<unsigned char>(o[i]);
            if (a != b)
                return a < b ? -1 : 1;
        }
        return 0;
    }

    char buffer[N + 1];
    Length length;
};

template <unsigned N, unsigned M>
struct KCFixedStringPair {
    KCFixedStringPair() = default;
    KCFixedStringPair(const char* n, const char* v) : name(n), value(v) {}

    KCFixedString<N> name;
    KCFixedString<M> value;
};

using KTXMLName = KCFixedString<63>;
using KTXMLValue = KCFixedString<127>;
using KTXMLAttribute = KCFixedStringPair<63, 127>;
