// The results plot of the Windows display, drawn with GDI: the curves of a run against time,
// each quantity on an axis of its own (displacement on the left, the others on the right,
// outwards), ticks on 1, 2 or 5 times a power of ten, a title on every axis and a legend above;
// a statics run's spring with its equilibrium where there are no curves of a run. The same
// drawing goes to the screen and to a picture file.
#pragma once

#include "platform/display/PlotScale.h"
#include "platform/display/TDisplay.h"

#include <string>
#include <vector>

struct TPlotAxis {
    std::string title;
    COLORREF colour;
    double lo = 0.0, hi = 1.0;
};

struct TPlotCurve {
    enum TStyle { Line, Points, Marker };
    std::string name;
    COLORREF colour;
    std::vector<double> x, y;
    int nAxis = 0; // into TPlot::axes
    TStyle style = Line;
};

struct TPlot {
    TPlotAxis xAxis;
    std::vector<TPlotAxis> axes; // the first on the left, the others on the right
    std::vector<TPlotCurve> curves;
    bool Empty() const { return curves.empty(); }
};

// The plot of a run's results (its curves, else its spring); empty when there is nothing to
// draw. The ranges are the data's: the abscissa as the rows span it, each quantity with a
// margin and ends rounded outwards to a tick.
TPlot PlotOf(const TDisplayResults& results);
// The curves of the run against time, and the spring with its equilibrium: either may be empty.
TPlot MotionPlotOf(const TDisplayResults& results);
TPlot SpringPlotOf(const TDisplayResults& results);

// Draws the plot into the rectangle of the device context: white ground, axes, curves, legend.
void DrawPlot(HDC hdc, const RECT& area, const TPlot& plot);
// Writes the plot, drawn at the size given, to a picture file: a PNG where the name ends in
// ".png", else a 24-bit BMP. False with the reason.
bool SavePlotPicture(const TPlot& plot, int cx, int cy, const std::string& path,
                     std::string& reason);

// The window class of a plot control: a child window that draws the TPlot its creation
// parameter points to (which must outlive it), double-buffered.
extern const char kPlotWindowClass[];
void RegisterPlotWindowClass();
