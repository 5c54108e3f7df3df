// The Windows display's own logic, under Wine: the settings form's mnemonics, the keys of the
// accelerator table, the recent files' ini file, the plot's ticks and ranges, the picture it
// saves, and the manifest kvsolve.exe carries.
#include "platform/backends/win32/Win32Display.h"
#include "platform/backends/win32/Win32Plot.h"
#include "platform/win32/Win32.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Unmarked(const std::string& label) {
    std::string text;
    for (char c : label)
        if (c != '&')
            text += c;
    return text;
}

// The letter after the marker, in lower case; 0 without one.
char Mnemonic(const std::string& label) {
    const size_t at = label.find('&');
    return at == std::string::npos || at + 1 >= label.size()
               ? '\0'
               : static_cast<char>(std::tolower(static_cast<unsigned char>(label[at + 1])));
}

TEST(Win32DisplayMnemonics, EachLabelOfTheSettingsFormGetsALetterOfItsOwn) {
    // The engine's labels, in the form's order.
    const std::vector<std::string> labels = {"Analysis type",
                                             "END (end time)",
                                             "STEPS (output steps)",
                                             "ALIMIT",
                                             "ERROR",
                                             "TLIMIT",
                                             "HINIT",
                                             "HMIN",
                                             "HMAX",
                                             "KMAX",
                                             "MAXIT (iteration limit)",
                                             "Run the analysis after OK"};
    const std::vector<std::string> marked = Win32Display::WithMnemonics(labels);
    ASSERT_EQ(marked.size(), labels.size());
    std::set<char> letters;
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(Unmarked(marked[i]), labels[i]) << "the text itself stays";
        const char letter = Mnemonic(marked[i]);
        EXPECT_NE(letter, '\0') << marked[i];
        EXPECT_TRUE(letters.insert(letter).second) << "a letter taken twice: " << marked[i];
    }
    EXPECT_EQ(marked[1], "&END (end time)");
    EXPECT_EQ(marked[3], "A&LIMIT");
}

TEST(Win32DisplayMnemonics, AMarkerGivenIsKeptAndItsLetterIsTaken) {
    const std::vector<std::string> marked = Win32Display::WithMnemonics({"ab", "&Apply", "a"});
    EXPECT_EQ(marked[0], "a&b");
    EXPECT_EQ(marked[1], "&Apply");
    EXPECT_EQ(marked[2], "a") << "no letter is free";
}

TEST(Win32DisplayKeys, TheTablesNamesAreTheirVirtualKeys) {
    const struct {
        const char* name;
        WORD vk;
        BYTE modifiers;
    } cases[] = {{"Ctrl+O", 'O', FCONTROL},
                 {"Ctrl+Q", 'Q', FCONTROL},
                 {"F5", VK_F5, 0},
                 {"F6", VK_F6, 0},
                 {"F1", VK_F1, 0},
                 {"Shift+F12", VK_F12, FSHIFT},
                 {"Ctrl+Alt+E", 'E', FCONTROL | FALT}};
    for (const auto& c : cases) {
        Win32Display::TKey key{};
        ASSERT_TRUE(Win32Display::ParseKey(c.name, key)) << c.name;
        EXPECT_EQ(key.vk, c.vk) << c.name;
        EXPECT_EQ(key.modifiers, c.modifiers) << c.name;
    }
    for (const char* name : {"", "Ctrl+", "Hyper+O", "F0", "F25", "F99999999999", "o", "Ctrl+oo"}) {
        Win32Display::TKey key{};
        EXPECT_FALSE(Win32Display::ParseKey(name, key)) << name;
    }
}

TEST(Win32DisplayRecentFiles, TheyLiveInTheIniFileOfTheApplicationDataFolder) {
    // The test's own application data folder, as TestHome gives it.
    char szAppData[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA("APPDATA", szAppData, sizeof szAppData), 0u);
    EXPECT_EQ(Win32Display::SettingsFile(), std::string(szAppData) + "\\Kinovo\\kvsolve.ini");

    std::vector<std::string> files;
    for (char c = '0'; c <= '9'; ++c)
        files.push_back(std::string("C:\\analyses\\v") + c + " & more.acf");
    Win32Display::SetRecentFiles(files);
    files.resize(Win32Display::kRecentFiles);
    EXPECT_EQ(Win32Display::RecentFiles(), files) << "the first eight, in order";
    const std::string ini = TScratchFolder::Bytes(Win32Display::SettingsFile());
    EXPECT_NE(ini.find("[Recent File List]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("File1=C:\\analyses\\v0 & more.acf"), std::string::npos) << ini;

    Win32Display::SetRecentFiles({});
    EXPECT_TRUE(Win32Display::RecentFiles().empty());
}

// A dynamics run's results as the engine gives them: three quantities against time.
TDisplayResults DynamicsResults(size_t nRows) {
    TDisplayResults results;
    results.title = "Results of motion.acf";
    results.xLabel = "time";
    TDisplaySeries x{"displacement", {}, {}, false, ""}, v{"velocity", {}, {}, false, ""},
        f{"spring force", {}, {}, true, ""};
    for (size_t i = 0; i < nRows; ++i) {
        const double t = 5.0 * static_cast<double>(i) / static_cast<double>(nRows - 1);
        for (auto [s, y] :
             {std::pair{&x, 0.2 + 0.15 * std::sin(3 * t)}, std::pair{&v, 0.45 * std::cos(3 * t)},
              std::pair{&f, 10 + 7.5 * std::sin(3 * t)}}) {
            s->x.push_back(t);
            s->y.push_back(y);
        }
    }
    results.series = {x, v, f};
    return results;
}

TEST(Win32Plot, TimeKeepsTheRunsSpanAndEachQuantityHasARoundedAxisOfItsOwn) {
    const TPlot plot = PlotOf(DynamicsResults(51));
    EXPECT_EQ(plot.xAxis.title, "time");
    EXPECT_DOUBLE_EQ(plot.xAxis.lo, 0.0);
    EXPECT_DOUBLE_EQ(plot.xAxis.hi, 5.0);
    ASSERT_EQ(plot.axes.size(), 3u);
    const double lows[] = {0.05, -0.45, 2.5}, highs[] = {0.35, 0.45, 17.5};
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_EQ(plot.curves[a].nAxis, static_cast<int>(a));
        EXPECT_LT(plot.axes[a].lo, lows[a]) << plot.axes[a].title;
        EXPECT_GT(plot.axes[a].hi, highs[a]) << plot.axes[a].title;
        // The ends are ticks.
        const double step = PlotTickStep(plot.axes[a].hi - plot.axes[a].lo, 8);
        EXPECT_NEAR(std::remainder(plot.axes[a].lo, step), 0.0, 1e-9) << plot.axes[a].title;
        EXPECT_NEAR(std::remainder(plot.axes[a].hi, step), 0.0, 1e-9) << plot.axes[a].title;
    }
    EXPECT_EQ(plot.axes[2].title, "spring force");
}

TEST(Win32Plot, AStaticsRunShowsItsSpringAndNothingElseHasNoPlot) {
    TDisplayResults statics;
    statics.spring.tableX = {-1, 0, 0.5, 1};
    statics.spring.tableY = {-50, 0, 25, 50};
    statics.spring.curveX = {-1, 0, 1};
    statics.spring.curveY = {-50, 0, 50};
    statics.spring.equilibriumX = {0.2};
    statics.spring.equilibriumY = {10};
    const TPlot plot = PlotOf(statics);
    ASSERT_EQ(plot.curves.size(), 3u);
    EXPECT_EQ(plot.curves[2].name, "equilibrium");
    EXPECT_EQ(plot.curves[2].style, TPlotCurve::Marker);
    EXPECT_EQ(plot.xAxis.title, "displacement");
    EXPECT_TRUE(PlotOf(TDisplayResults{}).Empty());

    // A run of both: its motion first, its spring beside it.
    TDisplayResults both = DynamicsResults(11);
    both.spring = statics.spring;
    EXPECT_EQ(PlotOf(both).xAxis.title, "time");
    EXPECT_EQ(MotionPlotOf(both).curves.size(), 3u);
    EXPECT_EQ(SpringPlotOf(both).curves.size(), 3u);
    EXPECT_EQ(SpringPlotOf(both).xAxis.title, "displacement");
    EXPECT_TRUE(MotionPlotOf(statics).Empty());
}

struct TBitmap {
    int cx = 0, cy = 0;
    std::string bytes;
    size_t offset = 0;
    // The pixel's colour as RGB() gives it; rows bottom-up, as the file keeps them.
    COLORREF At(int x, int y) const {
        const size_t stride = (static_cast<size_t>(cx) * 3 + 3) & ~size_t{3};
        const size_t at = offset + static_cast<size_t>(cy - 1 - y) * stride + 3 * x;
        const auto b = static_cast<BYTE>(bytes[at]), g = static_cast<BYTE>(bytes[at + 1]),
                   r = static_cast<BYTE>(bytes[at + 2]);
        return RGB(r, g, b);
    }
};

TBitmap ReadBitmap(const std::string& path) {
    TBitmap bitmap;
    bitmap.bytes = TScratchFolder::Bytes(path);
    if (bitmap.bytes.size() < 54 || bitmap.bytes.compare(0, 2, "BM") != 0)
        return bitmap;
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    std::memcpy(&file, bitmap.bytes.data(), sizeof file);
    std::memcpy(&info, bitmap.bytes.data() + sizeof file, sizeof info);
    if (info.biBitCount != 24 || info.biHeight <= 0 || file.bfSize != bitmap.bytes.size())
        return bitmap;
    bitmap.cx = info.biWidth;
    bitmap.cy = info.biHeight;
    bitmap.offset = file.bfOffBits;
    return bitmap;
}

TEST(Win32Plot, ThePictureSavedIsTheDrawingOfEveryCurveOnWhite) {
    TScratchFolder scratch("kvplot");
    const std::string path = scratch.PathOf("motion.bmp");
    std::string reason;
    // Many rows, thinned for the pixels: every curve must still show.
    ASSERT_TRUE(SavePlotPicture(PlotOf(DynamicsResults(100000)), 640, 400, path, reason)) << reason;
    const TBitmap bitmap = ReadBitmap(path);
    ASSERT_EQ(bitmap.cx, 640) << "no 24-bit BMP of the size asked for";
    ASSERT_EQ(bitmap.cy, 400);
    size_t nWhite = 0;
    size_t nCurve[3] = {};
    const COLORREF colours[] = {RGB(31, 119, 180), RGB(44, 160, 44), RGB(214, 39, 40)};
    for (int y = 0; y < bitmap.cy; ++y)
        for (int x = 0; x < bitmap.cx; ++x) {
            const COLORREF c = bitmap.At(x, y);
            nWhite += c == RGB(255, 255, 255);
            for (int k = 0; k < 3; ++k)
                nCurve[k] += c == colours[k];
        }
    EXPECT_GT(nWhite, static_cast<size_t>(640 * 400 / 2)) << "a white ground";
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(nCurve[k], 500u) << "curve " << k << " is not drawn";

    EXPECT_FALSE(SavePlotPicture(PlotOf(DynamicsResults(10)), 64, 64,
                                 scratch.PathOf("no-such-folder\\motion.bmp"), reason));
    EXPECT_FALSE(reason.empty());
}

uint32_t BigEndianAt(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The CRC of PNG chunks, bit by bit.
uint32_t SlowCrc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char b : bytes) {
        crc ^= static_cast<unsigned char>(b);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(Win32Plot, ANameEndingInPngGivesAPngEveryReaderTakes) {
    TScratchFolder scratch("kvplot");
    const std::string path = scratch.PathOf("motion.PNG");
    std::string reason;
    ASSERT_TRUE(SavePlotPicture(PlotOf(DynamicsResults(2000)), 480, 300, path, reason)) << reason;
    const std::string png = TScratchFolder::Bytes(path);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "no PNG signature";
    // The chunks, each with a length and a CRC that hold; the image data in one stream.
    std::string header, data;
    bool bEnd = false;
    for (size_t at = 8; at + 12 <= png.size() && !bEnd;) {
        const uint32_t n = BigEndianAt(png, at);
        ASSERT_LE(at + 12 + n, png.size());
        const std::string typed = png.substr(at + 4, 4 + n);
        EXPECT_EQ(BigEndianAt(png, at + 8 + n), SlowCrc(typed)) << typed.substr(0, 4);
        if (typed.compare(0, 4, "IHDR") == 0)
            header = typed.substr(4);
        else if (typed.compare(0, 4, "IDAT") == 0)
            data += typed.substr(4);
        bEnd = typed.compare(0, 4, "IEND") == 0;
        at += 12 + n;
    }
    EXPECT_TRUE(bEnd);
    ASSERT_EQ(header.size(), 13u);
    EXPECT_EQ(BigEndianAt(header, 0), 480u);
    EXPECT_EQ(BigEndianAt(header, 4), 300u);
    EXPECT_EQ(header.substr(8), std::string("\x08\x02\x00\x00\x00", 5)) << "8-bit RGB";
    // A zlib stream of stored blocks, its checksum that of the rows.
    ASSERT_GE(data.size(), 6u);
    EXPECT_EQ(
        (static_cast<unsigned char>(data[0]) * 256 + static_cast<unsigned char>(data[1])) % 31, 0);
    std::string raw;
    size_t at = 2;
    for (bool bFinal = false; !bFinal;) {
        ASSERT_LE(at + 5, data.size());
        bFinal = data[at] & 1;
        ASSERT_EQ(data[at] & 6, 0) << "not a stored block";
        const size_t n = static_cast<unsigned char>(data[at + 1]) +
                         256 * static_cast<unsigned char>(data[at + 2]);
        const size_t nNot = static_cast<unsigned char>(data[at + 3]) +
                            256 * static_cast<unsigned char>(data[at + 4]);
        ASSERT_EQ(n ^ nNot, 0xFFFFu);
        ASSERT_LE(at + 5 + n, data.size());
        raw += data.substr(at + 5, n);
        at += 5 + n;
    }
    uint32_t a = 1, b = 0;
    for (char c : raw) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    ASSERT_EQ(at + 4, data.size());
    EXPECT_EQ(BigEndianAt(data, at), (b << 16) | a);
    // Each row a filter byte of none and its pixels: white mostly, and every curve's colour.
    ASSERT_EQ(raw.size(), 300u * (1 + 480 * 3));
    size_t nWhite = 0, nCurve[3] = {};
    const unsigned char colours[3][3] = {{31, 119, 180}, {44, 160, 44}, {214, 39, 40}};
    for (size_t row = 0; row < 300; ++row) {
        ASSERT_EQ(raw[row * 1441], '\0');
        for (size_t x = 0; x < 480; ++x) {
            const auto* p =
                reinterpret_cast<const unsigned char*>(raw.data() + row * 1441 + 1 + 3 * x);
            nWhite += p[0] == 255 && p[1] == 255 && p[2] == 255;
            for (int k = 0; k < 3; ++k)
                nCurve[k] += std::memcmp(p, colours[k], 3) == 0;
        }
    }
    EXPECT_GT(nWhite, 480u * 300 / 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(nCurve[k], 100u) << "curve " << k;
}

TEST(Win32Manifest, KvsolveAsksForTheVersion6CommonControls) {
    char szProgram[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szProgram, MAX_PATH);
    const fs::path kvsolve = fs::path(szProgram).parent_path() / "kvsolve.exe";
    HMODULE module = LoadLibraryExA(kvsolve.string().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << kvsolve;
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(resource, nullptr) << "no manifest of the program";
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    const std::string manifest(data, SizeofResource(module, resource));
    FreeLibrary(module);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

} // namespace
