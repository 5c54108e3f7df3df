#include "platform/backends/qt/QtResults.h"

#include "platform/display/PlotScale.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#if defined(KV_HAVE_QT_CHARTS)
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsLineItem>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#endif
#if defined(KV_HAVE_QT_SVG)
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <cmath>

namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

// A number as the readout shows it: five significant digits, in the "C" locale.
QString Number(double value) {
    return QString::number(value, 'g', 5);
}

} // namespace

std::vector<std::pair<double, double>> ThinForScreen(const std::vector<double>& x,
                                                     const std::vector<double>& y, double lo,
                                                     double hi, int nColumns) {
    std::vector<std::pair<double, double>> points;
    const size_t n = std::min(x.size(), y.size());
    if (n == 0)
        return points;
    // The rows inside, and one neighbour outside each end.
    size_t first = static_cast<size_t>(std::lower_bound(x.begin(), x.begin() + n, lo) - x.begin());
    size_t last = static_cast<size_t>(std::upper_bound(x.begin(), x.begin() + n, hi) - x.begin());
    first = first > 0 ? first - 1 : 0;
    last = std::min(last + 1, n);
    nColumns = std::max(nColumns, 1);
    if (last - first <= 4 * static_cast<size_t>(nColumns) || !(hi > lo)) {
        points.reserve(last - first);
        for (size_t i = first; i < last; ++i)
            points.emplace_back(x[i], y[i]);
        return points;
    }
    points.reserve(2 * static_cast<size_t>(nColumns) + 4);
    points.emplace_back(x[first], y[first]);
    const double scale = nColumns / (hi - lo);
    size_t i = first + 1;
    while (i + 1 < last) {
        const double column = std::floor((x[i] - lo) * scale);
        size_t lowest = i, highest = i;
        size_t j = i + 1;
        for (; j + 1 < last && std::floor((x[j] - lo) * scale) == column; ++j) {
            if (y[j] < y[lowest])
                lowest = j;
            if (y[j] > y[highest])
                highest = j;
        }
        const size_t a = std::min(lowest, highest), b = std::max(lowest, highest);
        points.emplace_back(x[a], y[a]);
        if (b != a)
            points.emplace_back(x[b], y[b]);
        i = j;
    }
    points.emplace_back(x[last - 1], y[last - 1]);
    return points;
}

QString AxisTitle(const std::string& name, const std::string& unit) {
    return unit.empty() ? Text(name) : Text(name + " (" + unit + ")");
}

#if defined(KV_HAVE_QT_CHARTS)

TResultsChart::TResultsChart(const QString& title, const std::string& xName,
                             const std::string& xUnit, QWidget* parent)
    // The view owns its chart from the start: a chart set later would leave the default one
    // to no owner.
    : QChartView(new QChart(), parent), m_pChart(chart()), m_pXAxis(new QCategoryAxis()),
      m_xName(Text(xName)) {
    m_pChart->setTitle(title);
    m_pChart->legend()->setAlignment(Qt::AlignBottom);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(560, 340);
    m_pXAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_pXAxis->setTitleText(AxisTitle(xName, xUnit));
    m_pChart->addAxis(m_pXAxis, Qt::AlignBottom);
    m_axes.push_back(TAxis{m_pXAxis, m_xName, 0.0, 1.0, true, 0.0});
    m_pCursorLine = new QGraphicsLineItem();
    m_pCursorLine->setPen(QPen(QColor(120, 120, 120), 1, Qt::DashLine));
    m_pCursorLine->setZValue(100);
    m_pCursorLine->hide();
    scene()->addItem(m_pCursorLine);
    QObject::connect(m_pChart, &QChart::plotAreaChanged, this, [this] {
        Retick();
        Thin();
    });
}

TResultsChart::~TResultsChart() = default;

int TResultsChart::AddAxis(const std::string& name, const std::string& unit, const QColor& colour,
                           Qt::Alignment side) {
    auto* axis = new QCategoryAxis();
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setTitleText(AxisTitle(name, unit));
    axis->setTitleBrush(colour);
    axis->setLabelsColor(colour);
    axis->setLinePenColor(colour);
    // One grid, that of the first quantity: the others' lines would cross it at odd places.
    axis->setGridLineVisible(m_axes.size() == 1);
    m_pChart->addAxis(axis, side);
    m_axes.push_back(TAxis{axis, Text(name), 0.0, 1.0, false, 0.0});
    QObject::connect(axis, &QValueAxis::rangeChanged, this, [this] { Retick(); });
    return static_cast<int>(m_axes.size()) - 2;
}

void TResultsChart::AddCurve(TCurve curve) {
    QXYSeries* series = nullptr;
    switch (curve.style) {
    case Line: {
        auto* line = new QLineSeries();
        line->setPen(QPen(curve.colour, 2));
        series = line;
        break;
    }
    case Points:
    case Marker: {
        auto* points = new QScatterSeries();
        points->setColor(curve.colour);
        points->setBorderColor(curve.style == Marker ? QColor(Qt::black) : curve.colour);
        points->setMarkerSize(curve.style == Marker ? 14.0 : 7.0);
        if (curve.style == Marker) {
            points->setPointLabelsFormat("(@xPoint, @yPoint)");
            points->setPointLabelsVisible(true);
            points->setPointLabelsClipping(false);
        }
        series = points;
        break;
    }
    }
    series->setName(curve.name);
    if (curve.style != Line) {
        QList<QPointF> all;
        for (size_t i = 0; i < curve.data.x.size() && i < curve.data.y.size(); ++i)
            all.append(QPointF(curve.data.x[i], curve.data.y[i]));
        series->replace(all);
    }
    m_pChart->addSeries(series);
    series->attachAxis(m_pXAxis);
    series->attachAxis(m_axes[static_cast<size_t>(curve.nAxis) + 1].axis);
    m_curves.push_back(TShownCurve{std::move(curve), series});
}

void TResultsChart::Finish() {
    // The whole ranges: the abscissa as the rows span it, each quantity with a margin and
    // round ends.
    for (size_t a = 0; a < m_axes.size(); ++a) {
        std::vector<const std::vector<double>*> values;
        for (const TShownCurve& shown : m_curves)
            if (a == 0 || static_cast<size_t>(shown.curve.nAxis) + 1 == a)
                values.push_back(a == 0 ? &shown.curve.data.x : &shown.curve.data.y);
        // A time axis keeps the run's span. (Qt's applyNiceNumbers rounds to a coarser step,
        // which can halve the plot's height.)
        const bool bKeepSpan = a == 0 && !m_curves.empty() && m_curves.front().curve.style == Line;
        const auto [lo, hi] = FitPlotRange(values, bKeepSpan);
        TAxis& axis = m_axes[a];
        axis.homeLo = lo;
        axis.homeHi = hi;
        m_bAdjusting = true;
        axis.axis->setRange(lo, hi);
        m_bAdjusting = false;
    }
    QObject::connect(m_pXAxis, &QValueAxis::rangeChanged, this, [this] {
        Retick();
        Thin();
    });
    // A click on a legend entry hides its curve, or shows it again; the entry stays, paler.
    for (QLegendMarker* marker : m_pChart->legend()->markers()) {
        QObject::connect(marker, &QLegendMarker::clicked, this, [marker] {
            QAbstractSeries* series = marker->series();
            series->setVisible(!series->isVisible());
            marker->setVisible(true);
            const qreal alpha = series->isVisible() ? 1.0 : 0.4;
            QBrush label = marker->labelBrush();
            QColor colour = label.color();
            colour.setAlphaF(alpha);
            label.setColor(colour);
            marker->setLabelBrush(label);
            QBrush brush = marker->brush();
            colour = brush.color();
            colour.setAlphaF(alpha);
            brush.setColor(colour);
            marker->setBrush(brush);
        });
    }
    Retick();
    Thin();
}

TResultsChart::TView TResultsChart::View() const {
    TView view;
    for (const TAxis& axis : m_axes)
        view.emplace_back(axis.axis->min(), axis.axis->max());
    return view;
}

void TResultsChart::SetView(const TView& view) {
    // The cursor's line and readout are of the view before.
    m_pCursorLine->hide();
    if (m_onReadout)
        m_onReadout(QString());
    m_bAdjusting = true;
    for (size_t a = 0; a < m_axes.size() && a < view.size(); ++a)
        m_axes[a].axis->setRange(view[a].first, view[a].second);
    m_bAdjusting = false;
    Retick();
    Thin();
}

void TResultsChart::ResetZoom() {
    m_history.clear();
    TView home;
    for (const TAxis& axis : m_axes)
        home.emplace_back(axis.homeLo, axis.homeHi);
    SetView(home);
}

double TResultsChart::ValueAt(const TAxis& axis, double pixel) const {
    const QRectF area = m_pChart->plotArea();
    const double lo = axis.axis->min(), hi = axis.axis->max();
    const QPointF inChart = m_pChart->mapFromScene(mapToScene(QPoint(0, 0)));
    if (axis.bHorizontal)
        return lo + (pixel + inChart.x() - area.left()) / area.width() * (hi - lo);
    return hi - (pixel + inChart.y() - area.top()) / area.height() * (hi - lo);
}

double TResultsChart::PixelOfX(double x) const {
    const QRectF area = m_pChart->plotArea();
    const double lo = m_pXAxis->min(), hi = m_pXAxis->max();
    const QPointF scenePoint =
        m_pChart->mapToScene(QPointF(area.left() + (x - lo) / (hi - lo) * area.width(), 0.0));
    // Not mapFromScene, which rounds to whole pixels.
    return scenePoint.x() - mapToScene(QPoint(0, 0)).x();
}

void TResultsChart::ZoomAt(const QPointF& at, double factor) {
    TView view;
    for (const TAxis& axis : m_axes) {
        const double centre = ValueAt(axis, axis.bHorizontal ? at.x() : at.y());
        view.emplace_back(centre - (centre - axis.axis->min()) * factor,
                          centre + (axis.axis->max() - centre) * factor);
    }
    Zoom(view);
}

void TResultsChart::Zoom(const TView& view) {
    // No closer than a millionth of the whole range, nor wider than a thousand times it: the
    // ticks and the thinning need a range of some width, and a finite one.
    for (size_t a = 0; a < m_axes.size() && a < view.size(); ++a) {
        const double whole = m_axes[a].homeHi - m_axes[a].homeLo;
        const double span = view[a].second - view[a].first;
        if (!(span >= whole * 1e-6) || !(span <= whole * 1e3))
            return;
    }
    m_history.push_back(View());
    SetView(view);
}

void TResultsChart::ZoomTo(const QRectF& rect) {
    TView view;
    for (const TAxis& axis : m_axes) {
        double a = ValueAt(axis, axis.bHorizontal ? rect.left() : rect.top());
        double b = ValueAt(axis, axis.bHorizontal ? rect.right() : rect.bottom());
        view.emplace_back(std::min(a, b), std::max(a, b));
    }
    Zoom(view);
}

std::pair<double, double> TResultsChart::XRange() const {
    return {m_pXAxis->min(), m_pXAxis->max()};
}

std::pair<double, double> TResultsChart::YRange(int nAxis) const {
    const QValueAxis* axis = m_axes[static_cast<size_t>(nAxis) + 1].axis;
    return {axis->min(), axis->max()};
}

void TResultsChart::Retick() {
    if (m_bAdjusting)
        return;
    const QRectF area = m_pChart->plotArea();
    for (TAxis& axis : m_axes) {
        // As many ticks as fit the length: a label every 90 pixels across, 45 up.
        const double length = axis.bHorizontal ? area.width() : area.height();
        const int nTicks =
            std::clamp(static_cast<int>(length / (axis.bHorizontal ? 90 : 45)), 2, 12);
        const double lo = axis.axis->min(), hi = axis.axis->max();
        // The ticks at the multiples of the step, labelled by us: Qt would add the step up
        // from the first tick and write the rounding's 0 as "-0.0".
        const TPlotTicks ticks = PlotTicks(lo, hi, nTicks);
        const double step = ticks.step;
        QStringList labels;
        for (const std::string& label : ticks.labels)
            labels << QString::fromStdString(label);
        const std::vector<double>& values = ticks.values;
        if (labels == axis.axis->categoriesLabels() && step == axis.step)
            continue;
        axis.step = step;
        for (const QString& label : axis.axis->categoriesLabels())
            axis.axis->remove(label);
        axis.axis->setStartValue(lo - step);
        for (size_t t = 0; t < values.size(); ++t)
            axis.axis->append(labels[static_cast<qsizetype>(t)], values[t]);
    }
}

QValueAxis* TResultsChart::XAxis() const {
    return m_pXAxis;
}

QValueAxis* TResultsChart::YAxis(int nAxis) const {
    return m_axes[static_cast<size_t>(nAxis) + 1].axis;
}

double TResultsChart::TickStep(int nAxis) const {
    return m_axes[static_cast<size_t>(nAxis + 1)].step;
}

QStringList TResultsChart::TickLabels(int nAxis) const {
    return m_axes[static_cast<size_t>(nAxis + 1)].axis->categoriesLabels();
}

void TResultsChart::Thin() {
    if (m_bAdjusting)
        return;
    const int nColumns = std::max(100, static_cast<int>(m_pChart->plotArea().width()));
    const double lo = m_pXAxis->min(), hi = m_pXAxis->max();
    for (TShownCurve& shown : m_curves) {
        if (shown.curve.style != Line)
            continue;
        const auto points = ThinForScreen(shown.curve.data.x, shown.curve.data.y, lo, hi, nColumns);
        QList<QPointF> list;
        list.reserve(static_cast<qsizetype>(points.size()));
        for (const auto& [x, y] : points)
            list.append(QPointF(x, y));
        shown.series->replace(list);
    }
}

QString TResultsChart::ReadoutAt(double x) const {
    QString text = m_xName + " " + Number(x) + ":";
    bool bFirst = true;
    for (const TShownCurve& shown : m_curves) {
        const std::vector<double>& xs = shown.curve.data.x;
        const std::vector<double>& ys = shown.curve.data.y;
        if (!shown.curve.bReadout || xs.empty() || ys.size() < xs.size())
            continue;
        // The row nearest to x.
        size_t i = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
        if (i == xs.size() || (i > 0 && x - xs[i - 1] < xs[i] - x))
            i = i > 0 ? i - 1 : 0;
        text += QString(bFirst ? " " : ", ") + shown.curve.name + " " + Number(ys[i]);
        bFirst = false;
    }
    return text;
}

QPixmap TResultsChart::Picture() {
    const bool bShown = m_pCursorLine->isVisible();
    m_pCursorLine->hide();
    QPixmap picture = grab();
    m_pCursorLine->setVisible(bShown);
    return picture;
}

void TResultsChart::RenderPicture(QPainter& painter) {
    const bool bShown = m_pCursorLine->isVisible();
    m_pCursorLine->hide();
    render(&painter);
    m_pCursorLine->setVisible(bShown);
}

void TResultsChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bandStart = event->pos();
        m_bBanding = true;
        m_band.setGeometry(QRect(m_bandStart, QSize()));
        m_band.show();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        // A step back to the view before the last zoom.
        if (!m_history.empty()) {
            TView previous = m_history.back();
            m_history.pop_back();
            SetView(previous);
        }
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TResultsChart::mouseMoveEvent(QMouseEvent* event) {
    if (m_bBanding)
        m_band.setGeometry(QRect(m_bandStart, event->pos()).normalized());
    const QRectF area = m_pChart->plotArea();
    const QPointF inChart = m_pChart->mapFromScene(mapToScene(event->pos()));
    if (area.contains(inChart)) {
        const double x = ValueAt(m_axes[0], event->pos().x());
        const QPointF top = m_pChart->mapToScene(QPointF(inChart.x(), area.top()));
        const QPointF bottom = m_pChart->mapToScene(QPointF(inChart.x(), area.bottom()));
        m_pCursorLine->setLine(QLineF(top, bottom));
        m_pCursorLine->show();
        if (m_onReadout)
            m_onReadout(ReadoutAt(x));
    } else {
        m_pCursorLine->hide();
        if (m_onReadout)
            m_onReadout(QString());
    }
    QChartView::mouseMoveEvent(event);
}

void TResultsChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_bBanding) {
        m_bBanding = false;
        m_band.hide();
        const QRect rect = QRect(m_bandStart, event->pos()).normalized();
        // A click is no rubber band.
        if (rect.width() >= 4 && rect.height() >= 4)
            ZoomTo(rect);
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TResultsChart::mouseDoubleClickEvent(QMouseEvent* event) {
    m_bBanding = false;
    m_band.hide();
    ResetZoom();
    event->accept();
}

void TResultsChart::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0.0)
        return;
    ZoomAt(event->position(), std::pow(0.8, notches));
    event->accept();
}

void TResultsChart::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        ResetZoom();
        event->accept();
        return;
    }
    QChartView::keyPressEvent(event);
}

void TResultsChart::leaveEvent(QEvent* event) {
    m_pCursorLine->hide();
    if (m_onReadout)
        m_onReadout(QString());
    QChartView::leaveEvent(event);
}

void TResultsChart::resizeEvent(QResizeEvent* event) {
    QChartView::resizeEvent(event);
    Retick();
    Thin();
}

#endif

namespace {

constexpr char kReadoutHint[] = "Drag a rectangle or turn the wheel to zoom; a double click or "
                                "Home shows all. A click on a legend entry hides its curve.";

#if defined(KV_HAVE_QT_CHARTS)
// The colours of the quantities, told apart on their axes too.
QColor CurveColour(size_t i) {
    static const QColor colours[] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(214, 39, 40),
                                     QColor(148, 103, 189), QColor(140, 86, 75)};
    return colours[i % (sizeof colours / sizeof colours[0])];
}
#endif

} // namespace

TQtResultsWindow::TQtResultsWindow(const TDisplayResults& results, QWidget* parent)
    : QDialog(parent) {
    setObjectName("ResultsWindow");
    setWindowTitle(Text(results.title));
    m_resultsFile = QFileInfo(Text(results.resultsPath)).absoluteFilePath();
    m_pictureName = QFileInfo(m_resultsFile).completeBaseName();
    auto* layout = new QVBoxLayout(this);
    auto* readout = new QLabel(kReadoutHint, this);
    readout->setObjectName("ResultsReadout");
    readout->setTextFormat(Qt::PlainText);
#if defined(KV_HAVE_QT_CHARTS)
    if (!results.series.empty()) {
        m_pMotion = new TResultsChart(Text(results.title), results.xLabel, results.xUnit, this);
        m_pMotion->setObjectName("ResultsChart");
        for (size_t i = 0; i < results.series.size(); ++i) {
            const TDisplaySeries& s = results.series[i];
            // Displacement on the left; each further quantity on the right, outwards.
            const int nAxis = m_pMotion->AddAxis(s.name, s.unit, CurveColour(i),
                                                 i == 0 ? Qt::AlignLeft : Qt::AlignRight);
            TResultsChart::TCurve curve;
            curve.name = Text(s.name);
            curve.colour = CurveColour(i);
            curve.data.x = s.x;
            curve.data.y = s.y;
            curve.nAxis = nAxis;
            m_pMotion->AddCurve(std::move(curve));
        }
        m_pMotion->Finish();
    }
    const TDisplaySpring& spring = results.spring;
    if (!spring.equilibriumX.empty()) {
        m_pSpring =
            new TResultsChart("The spring and its equilibrium", "displacement", spring.xUnit, this);
        m_pSpring->setObjectName("SpringChart");
        const int nAxis =
            m_pSpring->AddAxis("spring force", spring.yUnit, CurveColour(2), Qt::AlignLeft);
        auto add = [&](const char* name, const QColor& colour, const std::vector<double>& x,
                       const std::vector<double>& y, TResultsChart::TStyle style) {
            TResultsChart::TCurve curve;
            curve.name = name;
            curve.colour = colour;
            curve.data.x = x;
            curve.data.y = y;
            curve.nAxis = nAxis;
            curve.style = style;
            curve.bReadout = style == TResultsChart::Line;
            m_pSpring->AddCurve(std::move(curve));
        };
        add("spring fit", CurveColour(2), spring.curveX, spring.curveY, TResultsChart::Line);
        add("spring table", QColor(90, 90, 90), spring.tableX, spring.tableY,
            TResultsChart::Points);
        add("equilibrium", QColor(255, 190, 0), spring.equilibriumX, spring.equilibriumY,
            TResultsChart::Marker);
        m_pSpring->Finish();
    }
    if (m_pMotion != nullptr && m_pSpring != nullptr) {
        m_pTabs = new QTabWidget(this);
        m_pTabs->setObjectName("ResultsTabs");
        m_pTabs->addTab(m_pMotion, "&Motion");
        m_pTabs->addTab(m_pSpring, "S&pring");
        layout->addWidget(m_pTabs, 1);
    } else if (TResultsChart* chart = CurrentChart()) {
        layout->addWidget(chart, 1);
    }
    for (TResultsChart* chart : {m_pMotion, m_pSpring})
        if (chart != nullptr)
            chart->OnReadout([readout](const QString& text) {
                readout->setText(text.isEmpty() ? QString(kReadoutHint) : text);
            });
    if (CurrentChart() != nullptr)
        layout->addWidget(readout);
    else
        delete readout;
#else
    delete readout;
#endif
    auto* summary = new QLabel(Text(results.summary), this);
    summary->setObjectName("ResultsSummary");
    summary->setWordWrap(true);
    layout->addWidget(summary);
    auto* path = new QLabel(Text("Results: " + results.resultsPath), this);
    path->setObjectName("ResultsPath");
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setToolTip(m_resultsFile);
    layout->addWidget(path);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    if (CurrentChart() != nullptr) {
        QPushButton* save = buttons->addButton("&Save Picture...", QDialogButtonBox::ActionRole);
        save->setObjectName("SavePicture");
        save->setShortcut(QKeySequence::Save);
        save->setToolTip("Save the chart as a PNG or SVG picture (" +
                         QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText) + ")");
        QObject::connect(save, &QPushButton::clicked, this, [this] { AskAndSave(); });
        QPushButton* copy = buttons->addButton("&Copy Picture", QDialogButtonBox::ActionRole);
        copy->setObjectName("CopyPicture");
        copy->setShortcut(QKeySequence::Copy);
        QObject::connect(copy, &QPushButton::clicked, this, [this] { CopyPicture(); });
    }
    QPushButton* open = buttons->addButton("&Open Results File", QDialogButtonBox::ActionRole);
    open->setObjectName("OpenResults");
    open->setToolTip("Open " + m_resultsFile + " in your program for CSV files");
    open->setEnabled(!results.resultsPath.empty());
    QObject::connect(open, &QPushButton::clicked, this, [this] { OpenResultsFile(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    if (TResultsChart* chart = CurrentChart()) {
        chart->setFocus();
        // Room for the three axes and a readable plot between them.
        resize(880, 640);
    }
}

TQtResultsWindow::~TQtResultsWindow() = default;

TResultsChart* TQtResultsWindow::CurrentChart() const {
#if defined(KV_HAVE_QT_CHARTS)
    if (m_pTabs != nullptr)
        return static_cast<TResultsChart*>(m_pTabs->currentWidget());
    return m_pMotion != nullptr ? m_pMotion : m_pSpring;
#else
    return nullptr;
#endif
}

bool TQtResultsWindow::SavePicture(const QString& path, QString& reason) const {
#if defined(KV_HAVE_QT_CHARTS)
    TResultsChart* chart = CurrentChart();
    if (chart == nullptr) {
        reason = "there is no chart";
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "svg") {
#if defined(KV_HAVE_QT_SVG)
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(chart->size());
        svg.setViewBox(QRect(QPoint(0, 0), chart->size()));
        svg.setTitle(windowTitle());
        svg.setDescription(chart->chart()->title());
        {
            QPainter painter;
            if (!painter.begin(&svg)) {
                reason = "the file cannot be written";
                return false;
            }
            chart->RenderPicture(painter);
        }
        if (!QFileInfo::exists(path)) {
            reason = "the file cannot be written";
            return false;
        }
        return true;
#else
        reason = "this build has no SVG support";
        return false;
#endif
    }
    if (!chart->Picture().save(path, "PNG")) {
        reason = "the file cannot be written";
        return false;
    }
    return true;
#else
    (void)path;
    reason = "this build has no charts";
    return false;
#endif
}

void TQtResultsWindow::CopyPicture() const {
#if defined(KV_HAVE_QT_CHARTS)
    if (TResultsChart* chart = CurrentChart())
        QApplication::clipboard()->setPixmap(chart->Picture());
#endif
}

void TQtResultsWindow::OpenResultsFile() const {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(m_resultsFile))) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        "No program could be started for " + m_resultsFile + ".", QMessageBox::Ok,
                        const_cast<TQtResultsWindow*>(this));
        box.exec();
    }
}

void TQtResultsWindow::AskAndSave() {
    QPointer<QFileDialog> dialog = new QFileDialog(this, "Save Picture");
    dialog->setObjectName("SavePictureDialog");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    QStringList filters = {"PNG picture (*.png)"};
#if defined(KV_HAVE_QT_SVG)
    filters << "SVG drawing (*.svg)";
#endif
    dialog->setNameFilters(filters);
    dialog->setDefaultSuffix("png");
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& f) {
        dialog->setDefaultSuffix(f.contains("*.svg") ? "svg" : "png");
    });
    dialog->setDirectory(QFileInfo(m_resultsFile).absolutePath());
    dialog->selectFile(m_pictureName + ".png");
    const bool bAccepted = dialog->exec() == QDialog::Accepted;
    if (dialog.isNull())
        return;
    const QStringList chosen = dialog->selectedFiles();
    delete dialog.data();
    if (!bAccepted || chosen.isEmpty())
        return;
    QString reason;
    if (!SavePicture(chosen.first(), reason)) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        "The picture could not be saved to " + chosen.first() + ": " + reason + ".",
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    m_pictureName = QFileInfo(chosen.first()).completeBaseName();
}
