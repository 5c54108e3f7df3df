// The results window of a finished run: the curves against time, each quantity on an axis of
// its own with ticks on round values; a statics run's equilibrium on its spring's curve. The
// charts zoom (a rubber band, the wheel; a double click or Home goes back), read out the values
// under the cursor, hide a curve whose legend entry is clicked, and save or copy their picture.
// Large tables are thinned for the screen only: each pixel column keeps the smallest and the
// largest value it covers, so no peak is lost, and a zoom thins again from every row.
#pragma once

#include "platform/display/TDisplay.h"

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

#if defined(KV_HAVE_QT_CHARTS)
#include <QChartView>
#include <QColor>
#include <QPointer>
#include <QRubberBand>

#include <array>
#include <functional>
#include <memory>

class QCategoryAxis;
class QGraphicsLineItem;
class QValueAxis;
class QXYSeries;
#endif

class QLabel;
class QTabWidget;
class TResultsChart;

// Every row of one curve: x increasing (or the table's order), y beside it.
struct TResultsCurveData {
    std::vector<double> x, y;
};

// The points to draw of a curve over x in [lo, hi] on nColumns pixel columns: of each column
// the row of the smallest and of the largest y, in the order the rows come, and every row when
// there are few; with the neighbour outside each end, so that the line reaches the edge. x must
// be nondecreasing.
std::vector<std::pair<double, double>> ThinForScreen(const std::vector<double>& x,
                                                     const std::vector<double>& y, double lo,
                                                     double hi, int nColumns);
// An axis title: the quantity and, where there is one, its unit.
QString AxisTitle(const std::string& name, const std::string& unit);

#if defined(KV_HAVE_QT_CHARTS)
// One chart of the results window: an abscissa and an axis per quantity, and the curves on them.
class TResultsChart : public QChartView {
public:
    enum TStyle { Line, Points, Marker };
    struct TCurve {
        QString name;
        QColor colour;
        TResultsCurveData data;
        int nAxis = 0;
        TStyle style = Line;
        // Its value at the cursor's abscissa is read out (a line with x increasing).
        bool bReadout = true;
    };

    TResultsChart(const QString& title, const std::string& xName, const std::string& xUnit,
                  QWidget* parent);
    ~TResultsChart() override;

    // An axis of its own for a quantity, on the side given; its index.
    int AddAxis(const std::string& name, const std::string& unit, const QColor& colour,
                Qt::Alignment side);
    void AddCurve(TCurve curve);
    // Once every curve is in: the whole ranges (with round ends), the ticks, the legend.
    void Finish();

    // Back to the whole view.
    void ResetZoom();
    // The view scaled by the factor about the point (in the view's pixels): below 1 zooms in.
    void ZoomAt(const QPointF& at, double factor);
    // The view narrowed to the rectangle (in the view's pixels), as a rubber band gives it.
    void ZoomTo(const QRectF& rect);
    // The range shown on the abscissa, and on axis nAxis.
    std::pair<double, double> XRange() const;
    std::pair<double, double> YRange(int nAxis) const;
    QValueAxis* XAxis() const;
    QValueAxis* YAxis(int nAxis) const;
    // The step between ticks of axis nAxis (-1: the abscissa), and their labels.
    double TickStep(int nAxis) const;
    QStringList TickLabels(int nAxis) const;
    QXYSeries* Series(int nCurve) const { return m_curves[nCurve].series; }
    // Where on the view the value x of the abscissa is drawn.
    double PixelOfX(double x) const;
    // The readout for abscissa x: "time 1.25: displacement 0.193, velocity -0.0212, ...".
    QString ReadoutAt(double x) const;
    // Called with the readout when the cursor moves, and with an empty text when it leaves.
    void OnReadout(std::function<void(const QString&)> onReadout) {
        m_onReadout = std::move(onReadout);
    }
    // The chart's picture without the cursor's line.
    QPixmap Picture();
    void RenderPicture(QPainter& painter);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TAxis {
        QCategoryAxis* axis = nullptr;
        QString name;
        double homeLo = 0.0, homeHi = 1.0;
        bool bHorizontal = false;
        double step = 0.0; // between two ticks
    };
    struct TShownCurve {
        TCurve curve;
        QXYSeries* series = nullptr;
    };
    // The ranges of every axis, for a step back.
    using TView = std::vector<std::pair<double, double>>;
    TView View() const;
    void SetView(const TView& view);
    // A zoom to the view, remembered for a step back; refused when too close or too wide.
    void Zoom(const TView& view);
    void Retick();
    void Thin();
    double ValueAt(const TAxis& axis, double pixel) const;

    QChart* m_pChart;
    QCategoryAxis* m_pXAxis;
    QString m_xName;
    std::vector<TAxis> m_axes; // the abscissa first
    std::vector<TShownCurve> m_curves;
    std::vector<TView> m_history;
    QRubberBand m_band{QRubberBand::Rectangle, this};
    QPoint m_bandStart;
    bool m_bBanding = false;
    bool m_bAdjusting = false;
    QGraphicsLineItem* m_pCursorLine = nullptr;
    std::function<void(const QString&)> m_onReadout;
};
#endif

class TQtResultsWindow : public QDialog {
public:
    TQtResultsWindow(const TDisplayResults& results, QWidget* parent);
    ~TQtResultsWindow() override;

    // The chart shown (the motion, else the spring), or null where Qt Charts was not built.
    TResultsChart* CurrentChart() const;
    TResultsChart* MotionChart() const { return m_pMotion; }
    TResultsChart* SpringChart() const { return m_pSpring; }
    // The chart's picture into the file: PNG or SVG as its name ends. False with the reason.
    bool SavePicture(const QString& path, QString& reason) const;
    // The chart's picture onto the clipboard.
    void CopyPicture() const;
    // The results file in the user's own program for it.
    void OpenResultsFile() const;
    // The whole path of the results file.
    QString ResultsFile() const { return m_resultsFile; }

private:
    void AskAndSave();

    TResultsChart* m_pMotion = nullptr;
    TResultsChart* m_pSpring = nullptr;
    QTabWidget* m_pTabs = nullptr;
    QString m_resultsFile;
    QString m_pictureName;
};
