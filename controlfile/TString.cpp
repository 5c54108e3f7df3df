#include "TString.h"

#include "platform/numbers/CLocale.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <istream>
#include <ostream>

namespace {

// What a string without a block reads as. Never written with anything but its zero.
char s_szEmpty[1] = {'\0'};

int CompareCaseInsensitive(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

int CompareCaseSensitive(const char* a, const char* b) {
    return std::strcmp(a, b);
}

// The class-wide state shared by all strings. Built on first use, so that a string made in
// any static initializer finds it ready; the pattern is built before the format and so
// destroyed after it.
struct TStringClassState {
    int (*m_pfnCompare)(const char*, const char*) = CompareCaseSensitive;
    const TString* m_pLastSearched = nullptr;
    int m_nLastPosition = 0;
    TString m_LastPattern{""};
    TString m_NumberFormat{"%0.4f"};
};

TStringClassState& ClassState() {
    static TStringClassState s_state;
    return s_state;
}

void ForgetSearch() {
    TStringClassState& state = ClassState();
    state.m_pLastSearched = nullptr;
    state.m_LastPattern = "";
}

int TextLength(const char* text) {
    if (text == nullptr)
        return 0;
    std::size_t n = std::strlen(text);
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Decimal text of v; 24 bytes hold any 64-bit value with its sign.
struct TDecimal {
    char m_sz[24];
    explicit TDecimal(long v) { std::snprintf(m_sz, sizeof m_sz, "%ld", v); }
    explicit TDecimal(unsigned long v) { std::snprintf(m_sz, sizeof m_sz, "%lu", v); }
};

bool IsStripped(char c, char ch) {
    if (ch == '\0')
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    return c == ch;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TString::TString() {
    Init();
}
TString::TString(const char* text) {
    TString::Init();
    TString::Assign(text);
}
TString::TString(const char* text, int start, int count) {
    TString::Init();
    TString::Assign(text, start, count);
}
TString::TString(const TString& other) {
    TString::Init();
    TString::Assign(other);
}
TString::TString(const TString& other, int start, int count) {
    TString::Init();
    TString::Assign(other, start, count);
}
TString::TString(char ch, int count) {
    TString::Init();
    TString::Assign(ch, count);
}
TString::TString(int v) {
    TString::Init();
    TString::AssignNumber(static_cast<long>(v));
}
TString::TString(long v) {
    TString::Init();
    TString::AssignNumber(v);
}
TString::TString(unsigned int v) {
    TString::Init();
    TString::AssignNumber(static_cast<unsigned long>(v));
}
TString::TString(unsigned long v) {
    TString::Init();
    TString::AssignNumber(v);
}
TString::TString(float v, const char* format) {
    TString::Init();
    TString::AssignNumber(static_cast<double>(v), format);
}
TString::TString(double v, const char* format) {
    TString::Init();
    TString::AssignNumber(v, format);
}

TString::~TString() {
    delete[] m_pBuffer;
}

void TString::Init() {
    m_nLength = 0;
    m_pBuffer = nullptr;
    m_nCapacity = 0;
}

// ---------------------------------------------------------------------------------------------
// The capacity and writing rules

int TString::CapacityFor(int need) {
    long long capacity = InitialCapacity;
    if (need > capacity) {
        long long steps = (static_cast<long long>(need) - capacity + GrowthStep - 1) / GrowthStep;
        capacity += steps * GrowthStep;
    }
    capacity += 1;
    m_nCapacity = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    return m_nCapacity;
}

void TString::WriteText(const char* head, int headLen, const char* tail, int tailLen) {
    int newLength = headLen + tailLen;
    if (newLength < m_nCapacity && m_pBuffer != nullptr) {
        // memmove: the source may lie in this very block.
        if (headLen > 0 && head != m_pBuffer)
            std::memmove(m_pBuffer, head, static_cast<std::size_t>(headLen));
        if (tailLen > 0)
            std::memmove(m_pBuffer + headLen, tail, static_cast<std::size_t>(tailLen));
    } else {
        int capacity = CapacityFor(newLength);
        char* block = new char[static_cast<std::size_t>(capacity)];
        if (headLen > 0)
            std::memcpy(block, head, static_cast<std::size_t>(headLen));
        if (tailLen > 0)
            std::memcpy(block + headLen, tail, static_cast<std::size_t>(tailLen));
        delete[] m_pBuffer;
        m_pBuffer = block;
        m_nCapacity = capacity;
    }
    m_nLength = newLength;
    m_pBuffer[newLength] = '\0';
}

void TString::AssignRange(const char* src, int srcLen, int start, int count) {
    // Negative starts and counts lie outside the callers' contract; they are clamped so
    // that nothing is read outside the source.
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    if (start > srcLen)
        return;
    int length = srcLen - start < count ? srcLen - start : count;
    WriteText(src + start, length, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// Assignment and appending

void TString::Assign(const TString& src, int start, int count) {
    AssignRange(src.m_pBuffer != nullptr ? src.m_pBuffer : s_szEmpty, src.m_nLength, start, count);
}

void TString::Assign(const TString& src) {
    WriteText(src.m_pBuffer != nullptr ? src.m_pBuffer : s_szEmpty, src.m_nLength, nullptr, 0);
}

void TString::Assign(const char* src, int start, int count) {
    AssignRange(src != nullptr ? src : s_szEmpty, TextLength(src), start, count);
}

void TString::Assign(const char* src) {
    WriteText(src != nullptr ? src : s_szEmpty, TextLength(src), nullptr, 0);
}

void TString::Assign(char ch, int count) {
    if (count < 0)
        count = 0;
    if (count >= m_nCapacity) {
        // Nothing is copied, so the old block can go first.
        delete[] m_pBuffer;
        m_pBuffer = nullptr;
        int capacity = CapacityFor(count);
        m_pBuffer = new char[static_cast<std::size_t>(capacity)];
        m_nCapacity = capacity;
    }
    std::memset(m_pBuffer, ch, static_cast<std::size_t>(count));
    m_nLength = count;
    m_pBuffer[count] = '\0';
}

void TString::Append(const TString& s) {
    WriteText(CStr(), m_nLength, s.CStr(), s.m_nLength);
}

void TString::Append(const char* s) {
    WriteText(CStr(), m_nLength, s != nullptr ? s : s_szEmpty, TextLength(s));
}

void TString::Append(char ch) {
    WriteText(CStr(), m_nLength, &ch, 1);
}

// ---------------------------------------------------------------------------------------------
// Numbers to text

void TString::AssignNumber(long v) {
    TDecimal text(v);
    WriteText(text.m_sz, TextLength(text.m_sz), nullptr, 0);
}

void TString::AssignNumber(unsigned long v) {
    TDecimal text(v);
    WriteText(text.m_sz, TextLength(text.m_sz), nullptr, 0);
}

void TString::AssignNumber(double v, const char* format) {
    TStringClassState& state = ClassState();
    if (format != nullptr && *format != '\0' && IsDoubleFormat(format) &&
        CompareText(state.m_NumberFormat.CStr(), format) != 0)
        state.m_NumberFormat = format;

    // Formatted to its exact length: no value and no format can outgrow a scratch buffer.
    const char* fmt = state.m_NumberFormat.CStr();
    char small[64];
    int needed = CLocaleFormatDouble(small, sizeof small, fmt, v);
    if (needed < 0)
        needed = 0;
    if (static_cast<std::size_t>(needed) < sizeof small) {
        WriteText(small, needed, nullptr, 0);
        return;
    }
    char* large = new char[static_cast<std::size_t>(needed) + 1];
    CLocaleFormatDouble(large, static_cast<std::size_t>(needed) + 1, fmt, v);
    WriteText(large, needed, nullptr, 0);
    delete[] large;
}

// ---------------------------------------------------------------------------------------------
// Access

char TString::First() const {
    return m_nLength > 0 ? m_pBuffer[0] : '\0';
}
const char* TString::CStr() const {
    return m_pBuffer != nullptr ? m_pBuffer : s_szEmpty;
}
char TString::Front() const {
    return First();
}
TString TString::Mid(int start, int count) const {
    return TString(*this, start, count);
}
char* TString::At(int i) {
    return Text() + i;
}
char* TString::Text() {
    return m_pBuffer != nullptr ? m_pBuffer : s_szEmpty;
}
char* TString::CharAt(int i) {
    return At(i);
}
char* TString::Data() {
    return Text();
}
int TString::Length() const {
    return m_nLength;
}
int TString::Size() const {
    return Length();
}

TString& TString::Upper() {
    for (char* p = Text(); *p != '\0'; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return *this;
}

TString& TString::Lower() {
    for (char* p = Text(); *p != '\0'; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Text to numbers

double& TString::Get(double& out) {
    out = CLocaleAtof(CStr());
    return out;
}
float& TString::Get(float& out) {
    out = static_cast<float>(CLocaleAtof(CStr()));
    return out;
}
unsigned long& TString::Get(unsigned long& out) {
    out = static_cast<unsigned long>(CLocaleAtol(CStr()));
    return out;
}
long& TString::Get(long& out) {
    out = CLocaleAtol(CStr());
    return out;
}
unsigned int& TString::Get(unsigned int& out) {
    out = static_cast<unsigned int>(CLocaleAtoi(CStr()));
    return out;
}
int& TString::Get(int& out) {
    out = CLocaleAtoi(CStr());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Operators: each forwards through the virtual table.

TString& TString::operator=(double v) {
    AssignNumber(v, "");
    return *this;
}
TString& TString::operator=(float v) {
    return operator=(static_cast<double>(v));
}
TString& TString::operator=(unsigned long v) {
    AssignNumber(v);
    return *this;
}
TString& TString::operator=(long v) {
    AssignNumber(v);
    return *this;
}
TString& TString::operator=(unsigned int v) {
    return operator=(static_cast<unsigned long>(v));
}
TString& TString::operator=(int v) {
    return operator=(static_cast<long>(v));
}
TString& TString::operator=(const TString& s) {
    Assign(s);
    return *this;
}
TString& TString::operator=(const char* s) {
    Assign(s);
    return *this;
}
TString& TString::operator=(char ch) {
    Assign(ch, 1);
    return *this;
}

TString& TString::operator+=(double v) {
    TString text(v, "");
    Append(text);
    return *this;
}
TString& TString::operator+=(float v) {
    return operator+=(static_cast<double>(v));
}
TString& TString::operator+=(unsigned long v) {
    TDecimal text(v);
    Append(text.m_sz);
    return *this;
}
TString& TString::operator+=(long v) {
    TDecimal text(v);
    Append(text.m_sz);
    return *this;
}
TString& TString::operator+=(unsigned int v) {
    return operator+=(static_cast<unsigned long>(v));
}
TString& TString::operator+=(int v) {
    return operator+=(static_cast<long>(v));
}
TString& TString::operator+=(const TString& s) {
    Append(s);
    return *this;
}
TString& TString::operator+=(const char* s) {
    Append(s);
    return *this;
}
TString& TString::operator+=(char ch) {
    Append(ch);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Cutting

TString& TString::KeepLeft(int n) {
    Assign(CStr(), 0, n);
    return *this;
}

TString& TString::KeepRight(int n) {
    Assign(CStr(), m_nLength - n, n);
    return *this;
}

TString& TString::KeepMid(int start, int count) {
    Assign(CStr(), start, count);
    return *this;
}

char* TString::PtrAt(int i) {
    if (i > m_nLength)
        i = m_nLength;
    if (i < 0)
        i = 0;
    return Text() + i;
}

// ---------------------------------------------------------------------------------------------
// Searching

bool TString::PatternAt(int i, const TString& pattern) const {
    return std::memcmp(CStr() + i, pattern.CStr(), static_cast<std::size_t>(pattern.m_nLength)) ==
           0;
}

int TString::Find(const TString& pattern) {
    TStringClassState& state = ClassState();
    int position = IndexOf(CStr(), pattern.CStr());
    state.m_nLastPosition = position;
    if (position >= 0) {
        state.m_pLastSearched = this;
        state.m_LastPattern = pattern;
    } else {
        ForgetSearch();
    }
    return position;
}

int TString::FindNext() {
    TStringClassState& state = ClassState();
    if (state.m_pLastSearched != this)
        return -1;
    if (state.m_nLastPosition >= m_nLength)
        state.m_nLastPosition = -1;
    if (state.m_nLastPosition == -1) {
        ForgetSearch();
        return -1;
    }
    int found = IndexOf(CStr() + state.m_nLastPosition + 1, state.m_LastPattern.CStr());
    if (found == -1) {
        ForgetSearch();
        state.m_nLastPosition = -1;
        return -1;
    }
    state.m_nLastPosition += found + 1;
    return state.m_nLastPosition;
}

int TString::FindPrev() {
    TStringClassState& state = ClassState();
    if (state.m_pLastSearched != this)
        return -1;
    if (state.m_nLastPosition < 0)
        state.m_nLastPosition = -1;
    if (state.m_nLastPosition == -1) {
        ForgetSearch();
        return -1;
    }
    // A string shortened since its last search must not be read past its end.
    int start = state.m_nLastPosition;
    if (start > m_nLength)
        start = m_nLength;
    for (int i = start - state.m_LastPattern.m_nLength; i >= 0; --i) {
        if (PatternAt(i, state.m_LastPattern)) {
            state.m_nLastPosition = i;
            return i;
        }
    }
    ForgetSearch();
    state.m_nLastPosition = -1;
    return -1;
}

int TString::FindLast(const TString& pattern) {
    TStringClassState& state = ClassState();
    // Position 0 is never examined: the loop stops at 1.
    for (int i = m_nLength - pattern.m_nLength; i >= 1; --i) {
        if (PatternAt(i, pattern)) {
            state.m_pLastSearched = this;
            state.m_LastPattern = pattern;
            state.m_nLastPosition = i;
            return i;
        }
    }
    ForgetSearch();
    state.m_nLastPosition = -1;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Class-wide operations

void TString::SetCaseSensitive(int flag) {
    ClassState().m_pfnCompare = flag == 0 ? CompareCaseInsensitive : CompareCaseSensitive;
}

void TString::SetNumberFormat(const char* format) {
    if (format != nullptr && *format != '\0' && IsDoubleFormat(format))
        ClassState().m_NumberFormat = format;
}

int TString::IndexOf(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr)
        return pattern == nullptr || *pattern == '\0' ? 0 : -1;
    const char* found = std::strstr(text, pattern);
    return found == nullptr ? -1 : static_cast<int>(found - text);
}

int TString::CompareText(const char* a, const char* b) {
    return ClassState().m_pfnCompare(a != nullptr ? a : s_szEmpty, b != nullptr ? b : s_szEmpty);
}

const TString& TString::NumberFormat() {
    return ClassState().m_NumberFormat;
}
const TString* TString::LastSearched() {
    return ClassState().m_pLastSearched;
}
int TString::LastPosition() {
    return ClassState().m_nLastPosition;
}
const TString& TString::LastPattern() {
    return ClassState().m_LastPattern;
}

// ---------------------------------------------------------------------------------------------
// Editing

TString& TString::Insert(int pos, const TString& s) {
    if (pos < 0 || pos > m_nLength)
        return *this;
    if (&s == this) {
        // The inserted text must survive the move of the tail.
        TString copy(s);
        return Insert(pos, copy);
    }
    int add = s.m_nLength;
    int newLength = m_nLength + add;
    if (newLength < m_nCapacity) {
        std::memmove(m_pBuffer + pos + add, m_pBuffer + pos,
                     static_cast<std::size_t>(m_nLength - pos));
        std::memcpy(m_pBuffer + pos, s.CStr(), static_cast<std::size_t>(add));
    } else {
        int capacity = CapacityFor(newLength);
        char* block = new char[static_cast<std::size_t>(capacity)];
        std::memcpy(block, CStr(), static_cast<std::size_t>(pos));
        std::memcpy(block + pos, s.CStr(), static_cast<std::size_t>(add));
        std::memcpy(block + pos + add, CStr() + pos, static_cast<std::size_t>(m_nLength - pos));
        delete[] m_pBuffer;
        m_pBuffer = block;
        m_nCapacity = capacity;
    }
    m_nLength = newLength;
    m_pBuffer[newLength] = '\0';
    return *this;
}

TString& TString::Remove(int pos, int count) {
    if (pos < 0 || pos >= m_nLength)
        return *this;
    if (count <= 0 || count > m_nLength - pos)
        count = m_nLength - pos;
    std::memmove(m_pBuffer + pos, m_pBuffer + pos + count,
                 static_cast<std::size_t>(m_nLength - pos - count));
    m_nLength -= count;
    m_pBuffer[m_nLength] = '\0';
    return *this;
}

TString& TString::Replace(int pos, int count, const TString& s) {
    if (&s == this) {
        TString copy(s);
        return Replace(pos, count, copy);
    }
    Remove(pos, count);
    return Insert(pos, s);
}

TString& TString::Strip(int mode, char ch) {
    // Another mode strips nothing, but the text is assigned again all the same, so that it
    // follows the capacity rule as after any strip.
    const char* text = CStr();
    int first = 0;
    int last = m_nLength - 1;
    if (mode == 0 || mode == 1)
        while (first <= last && IsStripped(text[first], ch))
            ++first;
    if (mode == 2 || mode == 1)
        while (last >= first && IsStripped(text[last], ch))
            --last;
    Assign(text, first, last - first + 1);
    return *this;
}

TString& TString::Justify(char align, int width, char flags) {
    const bool clip = (flags & 1) != 0;
    const bool trim = (flags & 2) != 0;
    if (trim)
        Strip(1, '\0');
    if (m_nLength >= width && !clip)
        return *this;
    if (m_nLength > width) {
        if (align == 0)
            KeepLeft(width);
        else if (align == 1)
            KeepMid((m_nLength - width) / 2, width);
        else if (align == 2)
            KeepRight(width);
        return *this;
    }
    int surplus = width - m_nLength;
    if (align == 0) {
        Append(TString(' ', surplus));
    } else if (align == 1) {
        TString right(' ', width - (m_nLength + width) / 2);
        Insert(0, TString(' ', surplus / 2));
        Append(right);
    } else if (align == 2) {
        Insert(0, TString(' ', surplus));
    }
    m_nLength = TextLength(CStr());
    return *this;
}

TString& TString::operator<<(char ch) {
    Append(ch);
    return *this;
}
TString& TString::operator<<(const char* s) {
    Append(s);
    return *this;
}
TString& TString::operator<<(const TString& s) {
    Append(s);
    return *this;
}

TString& TString::operator*=(int n) {
    if (n < 0)
        n = 0;
    long long total = static_cast<long long>(m_nLength) * n;
    if (total > INT_MAX - GrowthStep - InitialCapacity)
        return *this;
    int length = m_nLength;
    if (total < m_nCapacity) {
        for (int i = 1; i < n; ++i)
            std::memcpy(m_pBuffer + static_cast<long long>(length) * i, m_pBuffer,
                        static_cast<std::size_t>(length));
        m_nLength = static_cast<int>(total);
        m_pBuffer[m_nLength] = '\0';
        return *this;
    }
    char* scratch = new char[static_cast<std::size_t>(total) + 1];
    for (int i = 0; i < n; ++i)
        std::memcpy(scratch + static_cast<long long>(length) * i, CStr(),
                    static_cast<std::size_t>(length));
    scratch[total] = '\0';
    WriteText(scratch, static_cast<int>(total), nullptr, 0);
    delete[] scratch;
    return *this;
}

int TString::Reserve(int n) {
    if (n < m_nLength || n < 0 || n == INT_MAX)
        return 0;
    char* block = new char[static_cast<std::size_t>(n) + 1];
    std::memcpy(block, CStr(), static_cast<std::size_t>(m_nLength) + 1);
    delete[] m_pBuffer;
    m_pBuffer = block;
    m_nCapacity = n + 1;
    return n;
}

int TString::Compact() {
    if (m_nLength < m_nCapacity - 1) {
        Reserve(m_nLength);
        return m_nLength;
    }
    return m_nCapacity - 1;
}

char* TString::CopyOut(char** out) {
    char* block = new char[static_cast<std::size_t>(m_nLength) + 1];
    std::memcpy(block, CStr(), static_cast<std::size_t>(m_nLength) + 1);
    if (out != nullptr)
        *out = block;
    return block;
}

// ---------------------------------------------------------------------------------------------
// Free functions

TString Mid(const TString& s, int start, int count) {
    return TString(s, start, count);
}
TString Mid(const char* text, int start, int count) {
    return TString(text, start, count);
}
TString Left(const char* text, int n) {
    return TString(text, 0, n);
}
TString Right(const char* text, int n) {
    return TString(text, TextLength(text) - n, n);
}

TString Upper(const TString& s) {
    TString copy(s);
    copy.Upper();
    return copy;
}

TString Lower(const TString& s) {
    TString copy(s);
    copy.Lower();
    return copy;
}

TString operator+(const TString& a, const char* b) {
    TString result(a);
    result.Append(b);
    return result;
}

TString operator+(const char* a, const TString& b) {
    TString result(a);
    result.Append(b);
    return result;
}

TString operator+(const TString& a, const TString& b) {
    TString result(a);
    result.Append(b);
    return result;
}

TString operator*(const TString& s, int n) {
    TString result(s);
    for (int i = 1; i < n; ++i)
        result.Append(s);
    return result;
}

TString operator*(int n, const TString& s) {
    return s * n;
}

TString Justify(const char* text, char align, int width, char flags) {
    TString result(text);
    result.Justify(align, width, flags);
    return result;
}

TString Strip(const char* text, int mode) {
    TString result(text);
    result.Strip(mode, '\0');
    return result;
}

int Split(const TString& text, TString** pieces, const TString& separator) {
    const int length = text.Length();
    const int sepLength = separator.Length();
    const char* chars = text.CStr();
    const char* sep = separator.CStr();
    if (sepLength == 0)
        return 0;
    auto standsAt = [&](int i) {
        return i + sepLength <= length &&
               std::memcmp(chars + i, sep, static_cast<std::size_t>(sepLength)) == 0;
    };
    int count = 0;
    for (int i = 0; i < length; ++i)
        if (standsAt(i))
            ++count;
    if (count == 0)
        return 0;
    TString* array = new TString[static_cast<std::size_t>(count) + 1];
    int i = 0;
    int k = 0;
    int start = 0;
    while (i < length) {
        if (standsAt(i)) {
            array[k] = Mid(text, start, i - start);
            ++k;
            i += sepLength;
            start = i;
        } else {
            ++i;
        }
    }
    array[k] = Mid(text, start, i - start);
    ++k;
    *pieces = array;
    return k;
}

int ReplaceAll(const TString& from, const TString& to, TString& text, int max) {
    const int fromLength = from.Length();
    if (fromLength == 0)
        return 0;
    // Work on copies: from or to may be the very string being edited.
    const TString pattern(from);
    const TString replacement(to);
    int i = 0;
    int n = 0;
    while (i <= text.Length() - fromLength) {
        if (std::memcmp(text.CStr() + i, pattern.CStr(), static_cast<std::size_t>(fromLength)) ==
            0) {
            text = Left(text.CStr(), i) + replacement +
                   Right(text.CStr(), text.Length() - i - fromLength);
            i += replacement.Length();
            ++n;
            if (n == max)
                break;
        } else {
            ++i;
        }
    }
    return n;
}

std::ostream& operator<<(std::ostream& os, const TString& s) {
    return os << s.CStr();
}

std::istream& operator>>(std::istream& is, TString& s) {
    char word[256];
    word[0] = '\0';
    is >> std::setw(static_cast<int>(sizeof word)) >> word;
    s.Assign(word);
    return is;
}
