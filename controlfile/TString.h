// TString: the shell's own growable 8-bit text string.
//
// A length and an owned, zero-terminated heap block whose size follows the capacity rule
// (16 bytes, then steps of 8, plus one for the terminator). Copies never share a block.
// Class-wide state (comparison mode, number format, search memory) is shared by all strings
// and is built on first use, so strings work from any static initializer.
#pragma once

#include <iosfwd>

class TString {
public:
    static constexpr int InitialCapacity = 16;
    static constexpr int GrowthStep = 8;

    // Constructors call Init first, then the named assignment directly (not through the
    // virtual table).
    TString();
    TString(const char* text);
    TString(const char* text, int start, int count);
    TString(const TString& other);
    TString(const TString& other, int start, int count);
    TString(char ch, int count);
    TString(int v);
    TString(long v);
    TString(unsigned int v);
    TString(unsigned long v);
    TString(float v, const char* format);
    TString(double v, const char* format);
    // Not virtual: TString is never deleted through a base of its own.
    ~TString();

    // --- The 49 virtual operations, in slot order. ---
    // Slot 0: the no-buffer state, without releasing anything.
    virtual void Init();
    // Slots 1-5: assignment. A range whose start lies beyond the source leaves the string
    // unchanged; a count past the end stops at the end.
    virtual void Assign(const TString& src, int start, int count);
    virtual void Assign(const TString& src);
    virtual void Assign(const char* src, int start, int count);
    virtual void Assign(const char* src);
    virtual void Assign(char ch, int count);
    // Slots 6-8: appending.
    virtual void Append(const TString& s);
    virtual void Append(const char* s);
    virtual void Append(char ch);
    // Slot 9: the capacity rule for a text of `need` characters; stores and returns it.
    virtual int CapacityFor(int need);
    // Slots 10-12: numbers to text. The double form adopts a non-empty, different format as
    // the class-wide NumberFormat first, then formats with the current one.
    virtual void AssignNumber(long v);
    virtual void AssignNumber(unsigned long v);
    virtual void AssignNumber(double v, const char* format);
    // Slots 13-22: access. Text accessors never return null.
    virtual char First() const;
    virtual const char* CStr() const;
    virtual char Front() const;
    virtual TString Mid(int start, int count) const;
    virtual char* At(int i);
    virtual char* Text();
    virtual char* CharAt(int i);
    virtual char* Data();
    virtual int Length() const;
    virtual int Size() const;
    // Slots 23-24: case conversion in place.
    virtual TString& Upper();
    virtual TString& Lower();
    // Slots 25-30: text to numbers (atof, atol, atoi in the "C" locale); store and return.
    virtual double& Get(double& out);
    virtual float& Get(float& out);
    virtual unsigned long& Get(unsigned long& out);
    virtual long& Get(long& out);
    virtual unsigned int& Get(unsigned int& out);
    virtual int& Get(int& out);
    // Slots 31-39: assignment operators.
    virtual TString& operator=(double v);
    virtual TString& operator=(float v);
    virtual TString& operator=(unsigned long v);
    virtual TString& operator=(long v);
    virtual TString& operator=(unsigned int v);
    virtual TString& operator=(int v);
    virtual TString& operator=(const TString& s);
    virtual TString& operator=(const char* s);
    virtual TString& operator=(char ch);
    // Slots 40-48: appending operators.
    virtual TString& operator+=(double v);
    virtual TString& operator+=(float v);
    virtual TString& operator+=(unsigned long v);
    virtual TString& operator+=(long v);
    virtual TString& operator+=(unsigned int v);
    virtual TString& operator+=(int v);
    virtual TString& operator+=(const TString& s);
    virtual TString& operator+=(const char* s);
    virtual TString& operator+=(char ch);

    // --- Non-virtual members. ---
    int Capacity() const { return m_nCapacity; }
    TString& KeepLeft(int n);
    TString& KeepRight(int n);
    TString& KeepMid(int start, int count);
    // Searches compare bytes exactly and drive the class-wide search memory.
    int Find(const TString& pattern);
    int FindNext();
    int FindPrev();
    int FindLast(const TString& pattern);
    // Address of character i, or of the terminator when i lies beyond the text.
    char* PtrAt(int i);

    // Editing in place. Positions beyond the text leave the string unchanged.
    TString& Insert(int pos, const TString& s);
    // A count of 0 removes everything from pos to the end.
    TString& Remove(int pos, int count);
    TString& Replace(int pos, int count, const TString& s);
    // mode 0 leading, 1 both ends, 2 trailing; ch 0 means white space.
    TString& Strip(int mode, char ch);
    // align 0 left, 1 centre, 2 right; flags bit 1 clip, bit 2 trim.
    TString& Justify(char align, int width, char flags);
    TString& operator<<(char ch);
    TString& operator<<(const char* s);
    TString& operator<<(const TString& s);
    TString& operator*=(int n);
    // Capacity becomes exactly n + 1; refuses (returns 0) a capacity below the length.
    int Reserve(int n);
    // Shrinks the block to the text; returns the length (or capacity - 1 when already tight).
    int Compact();
    // Hands out a copy of the text in a new[] block that the caller releases with delete[].
    char* CopyOut(char** out);

    // --- Class-wide operations. ---
    // flag 0: case-insensitive CompareText; any other value: case-sensitive.
    static void SetCaseSensitive(int flag);
    // A non-empty, usable format replaces NumberFormat; others are ignored.
    static void SetNumberFormat(const char* format);
    // Position of pattern in text (strstr), -1 when absent, 0 for an empty pattern.
    static int IndexOf(const char* text, const char* pattern);
    // The class's current comparison of two texts (strcmp, or case-insensitive).
    static int CompareText(const char* a, const char* b);
    static const TString& NumberFormat();
    static const TString* LastSearched();
    static int LastPosition();
    static const TString& LastPattern();

private:
    // Writes head (headLen bytes) followed by tail (tailLen bytes) as the new text, by the
    // writing rule: in place when it fits, else into a fresh block built before the old one
    // is released.
    void WriteText(const char* head, int headLen, const char* tail, int tailLen);
    void AssignRange(const char* src, int srcLen, int start, int count);
    bool PatternAt(int i, const TString& pattern) const;

    int m_nLength;
    char* m_pBuffer;
    int m_nCapacity;
};

TString Mid(const TString& s, int start, int count);
TString Mid(const char* text, int start, int count);
TString Left(const char* text, int n);
TString Right(const char* text, int n);
TString Upper(const TString& s);
TString Lower(const TString& s);

TString operator+(const TString& a, const char* b);
TString operator+(const char* a, const TString& b);
TString operator+(const TString& a, const TString& b);
TString operator*(const TString& s, int n);
TString operator*(int n, const TString& s);
TString Justify(const char* text, char align, int width, char flags);
TString Strip(const char* text, int mode);
// Splits text at every separator into a new[] array that the caller releases with delete[];
// returns the number of pieces, or 0 (leaving *pieces alone) when the separator is absent.
int Split(const TString& text, TString** pieces, const TString& separator);
// Replaces occurrences of from by to in text, at most max times (max <= 0: no limit); the
// inserted text is never searched again. Returns the number of replacements.
int ReplaceAll(const TString& from, const TString& to, TString& text, int max);
std::ostream& operator<<(std::ostream& os, const TString& s);
// Reads one white-space-delimited word of at most 255 characters.
std::istream& operator>>(std::istream& is, TString& s);
