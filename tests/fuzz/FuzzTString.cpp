// TString against std::string: any sequence of edits leaves the same text, a terminated buffer
// and a capacity above the length.
#include "controlfile/TString.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The model of a range assignment: negative starts and counts clamped to 0, a start beyond the
// text leaves it.
void AssignRange(std::string& model, const std::string& source, int start, int count) {
    start = std::max(start, 0);
    count = std::max(count, 0);
    if (start > static_cast<int>(source.size()))
        return;
    model = source.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

bool Stripped(unsigned char c, char ch) {
    return ch == '\0' ? std::isspace(c) != 0 : c == static_cast<unsigned char>(ch);
}

void Check(const TString& s, const std::string& model) {
    const char* text = s.CStr();
    if (s.Length() != static_cast<int>(model.size()) ||
        std::memcmp(text, model.data(), model.size()) != 0 || text[model.size()] != '\0' ||
        (s.Capacity() != 0 && s.Capacity() <= s.Length()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fuzz(data, size);
    TString s;
    std::string model;
    while (fuzz.remaining_bytes() > 0) {
        const int op = fuzz.ConsumeIntegralInRange(0, 11);
        const int a = fuzz.ConsumeIntegralInRange(-3, 40);
        const int b = fuzz.ConsumeIntegralInRange(-3, 40);
        std::string text = fuzz.ConsumeRandomLengthString(48);
        text = text.substr(0, text.find('\0')); // a C string ends at its first zero
        switch (op) {
        case 0:
            s.Assign(text.c_str());
            model = text;
            break;
        case 1:
            s.Assign(text.c_str(), a, b);
            AssignRange(model, text, a, b);
            break;
        case 2:
            s.Append(text.c_str());
            model += text;
            break;
        case 3:
            s.KeepLeft(a);
            AssignRange(model, model, 0, a);
            break;
        case 4:
            s.KeepRight(a);
            AssignRange(model, model, static_cast<int>(model.size()) - a, a);
            break;
        case 5:
            s.KeepMid(a, b);
            AssignRange(model, model, a, b);
            break;
        case 6:
            s.Insert(a, TString(text.c_str()));
            if (a >= 0 && a <= static_cast<int>(model.size()))
                model.insert(static_cast<size_t>(a), text);
            break;
        case 7:
            s.Remove(a, b);
            if (a >= 0 && a < static_cast<int>(model.size()))
                model.erase(static_cast<size_t>(a),
                            b <= 0 ? std::string::npos : static_cast<size_t>(b));
            break;
        case 8: {
            const char ch = text.empty() ? '\0' : text[0];
            s.Strip(a & 3, ch);
            size_t first = 0;
            size_t last = model.size();
            if ((a & 3) == 0 || (a & 3) == 1)
                while (first < last && Stripped(static_cast<unsigned char>(model[first]), ch))
                    ++first;
            if ((a & 3) == 2 || (a & 3) == 1)
                while (last > first && Stripped(static_cast<unsigned char>(model[last - 1]), ch))
                    --last;
            model = model.substr(first, last - first);
            break;
        }
        case 9: {
            const int found = s.Find(TString(text.c_str()));
            const size_t expected = model.find(text);
            if (found != (expected == std::string::npos ? -1 : static_cast<int>(expected)))
                std::abort();
            break;
        }
        case 10: {
            TString copy(s);
            s.Insert(std::min(a, s.Length()) < 0 ? 0 : std::min(a, s.Length()), copy);
            const size_t at =
                static_cast<size_t>(std::max(0, std::min(a, static_cast<int>(model.size()))));
            model.insert(at, std::string(model));
            break;
        }
        default:
            s.Upper();
            for (char& c : model)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        }
        Check(s, model);
        if (model.size() > 4096) {
            s.Assign("");
            model.clear();
        }
    }
    return 0;
}
