#include "platform/backends/win32/Win32Plot.h"

#include "platform/win32/Win32.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

const char kPlotWindowClass[] = "KvResultsPlot";

namespace {

// The colours of the quantities, as the desktop display has them.
constexpr COLORREF kCurveColours[] = {RGB(31, 119, 180), RGB(44, 160, 44), RGB(214, 39, 40),
                                      RGB(148, 103, 189), RGB(140, 86, 75)};
constexpr COLORREF kGrid = RGB(232, 232, 232);
constexpr COLORREF kFrame = RGB(160, 160, 160);
constexpr COLORREF kText = RGB(0, 0, 0);

// Room beside the plot: the left axis's labels and title, each right axis's, the legend above
// and the abscissa's labels and title below.
constexpr int kLeftRoom = 80;
constexpr int kRightAxisRoom = 70;
constexpr int kRightRoom = 16;
constexpr int kTopRoom = 34;
constexpr int kBottomRoom = 48;

COLORREF CurveColour(size_t i) {
    return kCurveColours[i % (sizeof kCurveColours / sizeof kCurveColours[0])];
}

std::string AxisTitle(const std::string& name, const std::string& unit) {
    return unit.empty() ? name : name + " (" + unit + ")";
}

// The range of the values given, made a range a plot can show.
void FitRange(TPlotAxis& axis, const std::vector<const std::vector<double>*>& values,
              bool bKeepSpan) {
    const TPlotRange range = FitPlotRange(values, bKeepSpan);
    axis.lo = range.lo;
    axis.hi = range.hi;
}

HFONT PlotFont(HDC hdc, int nEscapement, bool bBold = false) {
    LOGFONTA font{};
    font.lfHeight = -MulDiv(9, GetDeviceCaps(hdc, LOGPIXELSY), 72);
    font.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
    font.lfEscapement = nEscapement;
    font.lfOrientation = nEscapement;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = ANTIALIASED_QUALITY;
    lstrcpyA(font.lfFaceName, "MS Shell Dlg");
    return CreateFontIndirectA(&font);
}

int TextWidth(HDC hdc, const std::string& text) {
    SIZE size{};
    GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// A pixel coordinate a GDI call takes, however far outside the plot the value lies.
LONG Pixel(double p) {
    return static_cast<LONG>(std::lround(std::clamp(p, -30000.0, 30000.0)));
}

struct TMapping {
    RECT r;
    double xlo, xhi, ylo, yhi;
    double X(double x) const { return r.left + (x - xlo) / (xhi - xlo) * (r.right - r.left); }
    double Y(double y) const { return r.bottom - (y - ylo) / (yhi - ylo) * (r.bottom - r.top); }
};

// The polylines of a curve on the screen: of each pixel column the rows of the smallest and
// the largest value, in the order they come, so that no peak is lost however many rows there
// are. A value that is no number breaks the line.
std::vector<std::vector<POINT>> ThinnedLines(const TPlotCurve& curve, const TMapping& m) {
    std::vector<std::vector<POINT>> lines(1);
    long column = LONG_MIN;
    size_t nMin = 0, nMax = 0;
    bool bOpen = false;
    auto flush = [&] {
        if (!bOpen)
            return;
        const size_t first = std::min(nMin, nMax), second = std::max(nMin, nMax);
        lines.back().push_back({Pixel(m.X(curve.x[first])), Pixel(m.Y(curve.y[first]))});
        if (second != first)
            lines.back().push_back({Pixel(m.X(curve.x[second])), Pixel(m.Y(curve.y[second]))});
        bOpen = false;
    };
    const size_t n = std::min(curve.x.size(), curve.y.size());
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(curve.x[i]) || !std::isfinite(curve.y[i])) {
            flush();
            column = LONG_MIN;
            if (!lines.back().empty())
                lines.emplace_back();
            continue;
        }
        const long c = static_cast<long>(std::floor(std::clamp(m.X(curve.x[i]), -1e6, 1e6)));
        if (c != column || !bOpen) {
            flush();
            column = c;
            nMin = nMax = i;
            bOpen = true;
            continue;
        }
        if (curve.y[i] < curve.y[nMin])
            nMin = i;
        if (curve.y[i] > curve.y[nMax])
            nMax = i;
    }
    flush();
    return lines;
}

void Line(HDC hdc, int x0, int y0, int x1, int y1) {
    MoveToEx(hdc, x0, y0, nullptr);
    LineTo(hdc, x1, y1);
}

void Text(HDC hdc, const std::string& text, RECT r, UINT uFormat) {
    DrawTextA(hdc, text.c_str(), static_cast<int>(text.size()), &r,
              uFormat | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

// A title that reads upwards, centred on the height given, its top at x.
void UpwardTitle(HDC hdc, HFONT hUpward, const std::string& title, int x, int yCentre) {
    const int w = TextWidth(hdc, title);
    HGDIOBJ old = SelectObject(hdc, hUpward);
    TextOutA(hdc, x, yCentre + w / 2, title.c_str(), static_cast<int>(title.size()));
    SelectObject(hdc, old);
}

void DrawCurve(HDC hdc, const TPlotCurve& curve, const TMapping& m) {
    if (curve.style == TPlotCurve::Line) {
        // Two pixels thick: the line drawn again one pixel down and one to the right, so that
        // steep parts are as thick as flat ones. (A pen of width 2 takes a hundred times as long
        // under Wine, which draws each wide segment as a polygon.)
        HPEN pen = CreatePen(PS_SOLID, 1, curve.colour);
        HGDIOBJ old = SelectObject(hdc, pen);
        for (std::vector<POINT>& line : ThinnedLines(curve, m))
            for (const POINT shift : {POINT{0, 0}, POINT{0, 1}, POINT{1, -1}}) {
                for (POINT& p : line) {
                    p.x += shift.x;
                    p.y += shift.y;
                }
                if (line.size() >= 2)
                    Polyline(hdc, line.data(), static_cast<int>(line.size()));
                else if (line.size() == 1)
                    SetPixel(hdc, line[0].x, line[0].y, curve.colour);
            }
        SelectObject(hdc, old);
        DeleteObject(pen);
        return;
    }
    const bool bMarker = curve.style == TPlotCurve::Marker;
    const int radius = bMarker ? 7 : 3;
    HPEN pen = CreatePen(PS_SOLID, 1, bMarker ? RGB(0, 0, 0) : curve.colour);
    HBRUSH brush = CreateSolidBrush(curve.colour);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    HGDIOBJ oldBrush = SelectObject(hdc, brush);
    const size_t n = std::min(curve.x.size(), curve.y.size());
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(curve.x[i]) || !std::isfinite(curve.y[i]))
            continue;
        const int x = Pixel(m.X(curve.x[i])), y = Pixel(m.Y(curve.y[i]));
        Ellipse(hdc, x - radius, y - radius, x + radius + 1, y + radius + 1);
        if (bMarker) {
            char label[96];
            std::snprintf(label, sizeof label, "(%.4g, %.4g)", curve.x[i], curve.y[i]);
            SetTextColor(hdc, kText);
            Text(hdc, label, RECT{x + radius + 4, y - 20, x + radius + 200, y - 4}, DT_LEFT);
        }
    }
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

LRESULT CALLBACK PlotProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrA(
            hWnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        InvalidateRect(hWnd, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hWnd, &ps);
        RECT client{};
        GetClientRect(hWnd, &client);
        // Drawn off the screen first, so that a repaint never flickers.
        HDC memory = CreateCompatibleDC(hdc);
        HBITMAP bitmap = CreateCompatibleBitmap(hdc, client.right, client.bottom);
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (const auto* plot =
                reinterpret_cast<const TPlot*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA)))
            DrawPlot(memory, client, *plot);
        BitBlt(hdc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        EndPaint(hWnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}

} // namespace

TPlot PlotOf(const TDisplayResults& results) {
    TPlot motion = MotionPlotOf(results);
    return motion.Empty() ? SpringPlotOf(results) : motion;
}

TPlot MotionPlotOf(const TDisplayResults& results) {
    TPlot plot;
    if (!results.series.empty()) {
        plot.xAxis.title = AxisTitle(results.xLabel, results.xUnit);
        plot.xAxis.colour = kText;
        std::vector<const std::vector<double>*> xs;
        for (size_t i = 0; i < results.series.size(); ++i) {
            const TDisplaySeries& s = results.series[i];
            TPlotAxis axis{AxisTitle(s.name, s.unit), CurveColour(i)};
            FitRange(axis, {&s.y}, false);
            plot.axes.push_back(axis);
            plot.curves.push_back(TPlotCurve{s.name, CurveColour(i), s.x, s.y, static_cast<int>(i),
                                             TPlotCurve::Line});
            xs.push_back(&s.x);
        }
        // Time keeps the run's span.
        FitRange(plot.xAxis, xs, true);
    }
    return plot;
}

TPlot SpringPlotOf(const TDisplayResults& results) {
    TPlot plot;
    const TDisplaySpring& spring = results.spring;
    if (spring.equilibriumX.empty() && spring.curveX.empty())
        return plot;
    plot.xAxis = TPlotAxis{AxisTitle("displacement", spring.xUnit), kText};
    FitRange(plot.xAxis, {&spring.curveX, &spring.tableX, &spring.equilibriumX}, false);
    TPlotAxis force{AxisTitle("spring force", spring.yUnit), CurveColour(2)};
    FitRange(force, {&spring.curveY, &spring.tableY, &spring.equilibriumY}, false);
    plot.axes.push_back(force);
    plot.curves.push_back(TPlotCurve{"spring fit", CurveColour(2), spring.curveX, spring.curveY, 0,
                                     TPlotCurve::Line});
    plot.curves.push_back(TPlotCurve{"spring table", RGB(90, 90, 90), spring.tableX, spring.tableY,
                                     0, TPlotCurve::Points});
    plot.curves.push_back(TPlotCurve{"equilibrium", RGB(255, 190, 0), spring.equilibriumX,
                                     spring.equilibriumY, 0, TPlotCurve::Marker});
    return plot;
}

void DrawPlot(HDC hdc, const RECT& area, const TPlot& plot) {
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(hdc, &area, white);
    DeleteObject(white);
    if (plot.Empty())
        return;
    const int nRight = std::max(0, static_cast<int>(plot.axes.size()) - 1);
    RECT r{area.left + kLeftRoom, area.top + kTopRoom,
           area.right - kRightRoom - kRightAxisRoom * nRight, area.bottom - kBottomRoom};
    if (r.right - r.left < 40 || r.bottom - r.top < 40)
        return;

    const int nSaved = SaveDC(hdc);
    HFONT font = PlotFont(hdc, 0);
    HFONT upward = PlotFont(hdc, 900);
    SelectObject(hdc, font);
    SetBkMode(hdc, TRANSPARENT);
    HPEN grid = CreatePen(PS_SOLID, 1, kGrid);
    HPEN frame = CreatePen(PS_SOLID, 1, kFrame);
    const int w = r.right - r.left, h = r.bottom - r.top;

    // The abscissa: a label every 90 pixels or so, the grid up from each tick.
    const TPlotTicks xTicks = PlotTicks(plot.xAxis.lo, plot.xAxis.hi, std::clamp(w / 90, 2, 12));
    TMapping m{r, plot.xAxis.lo, plot.xAxis.hi, 0.0, 1.0};
    SetTextColor(hdc, kText);
    for (size_t t = 0; t < xTicks.values.size(); ++t) {
        const int x = Pixel(m.X(xTicks.values[t]));
        SelectObject(hdc, grid);
        Line(hdc, x, r.top, x, r.bottom);
        SelectObject(hdc, frame);
        Line(hdc, x, r.bottom, x, r.bottom + 5);
        Text(hdc, xTicks.labels[t], RECT{x - 50, r.bottom + 7, x + 50, r.bottom + 23}, DT_CENTER);
    }
    Text(hdc, plot.xAxis.title, RECT{r.left, r.bottom + 26, r.right, r.bottom + 42}, DT_CENTER);

    // Each quantity's axis, in its curve's colour: a label every 45 pixels or so.
    for (size_t a = 0; a < plot.axes.size(); ++a) {
        const TPlotAxis& axis = plot.axes[a];
        const bool bLeft = a == 0;
        const int x = bLeft ? r.left : r.right + kRightAxisRoom * static_cast<int>(a - 1);
        const TPlotTicks ticks = PlotTicks(axis.lo, axis.hi, std::clamp(h / 45, 2, 12));
        TMapping ym{r, 0.0, 1.0, axis.lo, axis.hi};
        HPEN pen = CreatePen(PS_SOLID, 1, axis.colour);
        SetTextColor(hdc, axis.colour);
        for (size_t t = 0; t < ticks.values.size(); ++t) {
            const int y = Pixel(ym.Y(ticks.values[t]));
            if (bLeft) {
                SelectObject(hdc, grid);
                Line(hdc, r.left, y, r.right, y);
            }
            SelectObject(hdc, pen);
            Line(hdc, bLeft ? x - 5 : x, y, bLeft ? x : x + 5, y);
            Text(hdc, ticks.labels[t],
                 bLeft ? RECT{x - 70, y - 8, x - 7, y + 8} : RECT{x + 7, y - 8, x + 70, y + 8},
                 bLeft ? DT_RIGHT : DT_LEFT);
        }
        SelectObject(hdc, pen);
        Line(hdc, x, r.top, x, r.bottom + 1);
        UpwardTitle(hdc, upward, axis.title, bLeft ? area.left + 4 : x + kRightAxisRoom - 20,
                    (r.top + r.bottom) / 2);
        SelectObject(hdc, frame);
        DeleteObject(pen);
    }
    SelectObject(hdc, frame);
    Line(hdc, r.left, r.bottom, r.right, r.bottom);
    Line(hdc, r.left, r.top, r.right, r.top);
    if (nRight == 0)
        Line(hdc, r.right, r.top, r.right, r.bottom);

    // The curves, inside the plot only.
    const int nInner = SaveDC(hdc);
    IntersectClipRect(hdc, r.left, r.top, r.right + 1, r.bottom + 1);
    for (const TPlotCurve& curve : plot.curves) {
        const TPlotAxis& axis = plot.axes[static_cast<size_t>(curve.nAxis)];
        DrawCurve(hdc, curve, TMapping{r, plot.xAxis.lo, plot.xAxis.hi, axis.lo, axis.hi});
    }
    RestoreDC(hdc, nInner);

    // The legend above the plot: a stroke or a dot of each curve's colour and its name.
    SetTextColor(hdc, kText);
    int x = r.left;
    const int y = area.top + kTopRoom / 2;
    for (const TPlotCurve& curve : plot.curves) {
        HPEN pen = CreatePen(PS_SOLID, curve.style == TPlotCurve::Line ? 3 : 1, curve.colour);
        HBRUSH brush = CreateSolidBrush(curve.colour);
        SelectObject(hdc, pen);
        HGDIOBJ oldBrush = SelectObject(hdc, brush);
        if (curve.style == TPlotCurve::Line)
            Line(hdc, x, y, x + 22, y);
        else
            Ellipse(hdc, x + 7, y - 4, x + 16, y + 5);
        SelectObject(hdc, oldBrush);
        SelectObject(hdc, frame);
        DeleteObject(pen);
        DeleteObject(brush);
        Text(hdc, curve.name, RECT{x + 28, y - 8, x + 28 + TextWidth(hdc, curve.name), y + 8},
             DT_LEFT);
        x += 28 + TextWidth(hdc, curve.name) + 20;
    }

    RestoreDC(hdc, nSaved);
    DeleteObject(font);
    DeleteObject(upward);
    DeleteObject(grid);
    DeleteObject(frame);
}

namespace {

// The plot drawn at the size given, as a BMP file keeps its pixels: rows bottom-up, each
// blue, green, red and padded to 4 bytes.
bool RenderPlot(const TPlot& plot, int cx, int cy, std::string& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = cx;
    info.bmiHeader.biHeight = cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (bitmap == nullptr || pBits == nullptr) {
        DeleteDC(memory);
        return false;
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    DrawPlot(memory, RECT{0, 0, cx, cy}, plot);
    GdiFlush();
    const size_t stride = (static_cast<size_t>(cx) * 3 + 3) & ~size_t{3};
    pixels.assign(static_cast<const char*>(pBits), stride * static_cast<size_t>(cy));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return true;
}

std::string BitmapFile(const std::string& pixels, int cx, int cy) {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = cx;
    info.biHeight = cy; // bottom-up
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(pixels.size());
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + info.biSizeImage;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    return bytes + pixels;
}

void BigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

uint32_t Crc32(const std::string& bytes) {
    static uint32_t s_table[256];
    static bool s_bTable = false;
    if (!s_bTable) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            s_table[n] = c;
        }
        s_bTable = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (char b : bytes)
        crc = s_table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PngChunk(std::string& out, const char* type, const std::string& data) {
    BigEndian(out, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    BigEndian(out, Crc32(typed));
}

// A PNG of the pixels (as RenderPlot gives them): 8-bit RGB, its image data a zlib stream of
// stored blocks, which every reader takes and which needs no compressor.
std::string PngFile(const std::string& pixels, int cx, int cy) {
    const size_t stride = (static_cast<size_t>(cx) * 3 + 3) & ~size_t{3};
    std::string raw;
    raw.reserve((static_cast<size_t>(cx) * 3 + 1) * static_cast<size_t>(cy));
    for (int y = 0; y < cy; ++y) {
        raw += '\0'; // no filter
        const char* row = pixels.data() + stride * static_cast<size_t>(cy - 1 - y);
        for (int x = 0; x < cx; ++x) {
            raw += row[3 * x + 2];
            raw += row[3 * x + 1];
            raw += row[3 * x];
        }
    }
    std::string zlib = "\x78\x01";
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        zlib += static_cast<char>(at + n >= raw.size() ? 1 : 0);
        for (uint32_t v : {static_cast<uint32_t>(n), static_cast<uint32_t>(~n & 0xFFFF)}) {
            zlib += static_cast<char>(v & 0xFF);
            zlib += static_cast<char>((v >> 8) & 0xFF);
        }
        zlib.append(raw, at, n);
    }
    uint32_t a = 1, b = 0;
    for (char c : raw) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    BigEndian(zlib, (b << 16) | a);

    std::string header;
    BigEndian(header, static_cast<uint32_t>(cx));
    BigEndian(header, static_cast<uint32_t>(cy));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, filters, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", zlib);
    PngChunk(png, "IEND", std::string());
    return png;
}

} // namespace

bool SavePlotPicture(const TPlot& plot, int cx, int cy, const std::string& path,
                     std::string& reason) {
    std::string pixels;
    if (cx <= 0 || cy <= 0 || !RenderPlot(plot, cx, cy, pixels)) {
        reason = "no picture of that size could be made";
        return false;
    }
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string bytes =
        extension == ".png" ? PngFile(pixels, cx, cy) : BitmapFile(pixels, cx, cy);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        reason = "the file could not be written";
        return false;
    }
    return true;
}

void RegisterPlotWindowClass() {
    WNDCLASSA wc{};
    if (GetClassInfoA(GetModuleHandleA(nullptr), kPlotWindowClass, &wc))
        return;
    wc.lpfnWndProc = PlotProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kPlotWindowClass;
    RegisterClassA(&wc);
}
