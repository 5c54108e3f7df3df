// The results window as a person reads it, on Qt's offscreen platform: round ticks, an axis per
// quantity, zoom and its way back, the values under the cursor, a curve hidden from its legend,
// the pictures saved and copied, the results file handed to the user's program, a statics
// equilibrium on its spring, and a table of a million rows thinned for the screen only.
#include "platform/backends/qt/QtResults.h"
#include "tests/support/ScratchFolder.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QTest>
#include <QUrl>
#include <QValueAxis>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_qt_results";
    static char* argv[] = {name, nullptr};
    static QApplication* s_pApp = new QApplication(argc, argv);
    return *s_pApp;
}

std::string ArtifactPath(const std::string& name) {
    fs::create_directories(KV_ARTIFACTS_DIR);
    return (fs::path(KV_ARTIFACTS_DIR) / name).string();
}

// A damped swing sampled n times over [0, 5]: displacement, velocity and spring force.
TDisplayResults Swing(size_t n, const std::string& csv) {
    TDisplayResults results;
    results.title = "Results of swing.acf";
    results.summary = "Dynamics: a swing.";
    results.resultsPath = csv;
    results.xLabel = "time";
    TDisplaySeries x{"displacement", {}, {}, false, ""}, v{"velocity", {}, {}, false, ""},
        f{"spring force", {}, {}, true, ""};
    for (size_t i = 0; i < n; ++i) {
        const double t = 5.0 * static_cast<double>(i) / static_cast<double>(n - 1);
        const double d = 0.2 - 0.2 * std::exp(-0.2 * t) * std::cos(5.0 * t);
        for (auto [s, value] :
             {std::pair{&x, d}, std::pair{&v, std::exp(-0.2 * t) * std::sin(5.0 * t)},
              std::pair{&f, 50.0 * d}}) {
            s->x.push_back(t);
            s->y.push_back(value);
        }
    }
    results.series = {x, v, f};
    return results;
}

bool IsNiceStep(double step) {
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / power;
    return std::fabs(m - 1.0) < 1e-9 || std::fabs(m - 2.0) < 1e-9 || std::fabs(m - 5.0) < 1e-9;
}

class QtResults : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    // The window shown, laid out and painted once, as a person first sees it.
    std::unique_ptr<TQtResultsWindow> Show(const TDisplayResults& results) {
        auto window = std::make_unique<TQtResultsWindow>(results, nullptr);
        window->resize(900, 620);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
        return window;
    }
    TScratchFolder m_scratch{"kvresults"};
};

// --- Thinning for the screen ---

struct ThinCase {
    const char* name;
    size_t nRows;
    double lo, hi;
    int nColumns;
    bool bAll; // every row in range comes through
};
void PrintTo(const ThinCase& c, std::ostream* os) {
    *os << c.name;
}

class Thinning : public ::testing::TestWithParam<ThinCase> {};

TEST_P(Thinning, KeepsEveryPeakAndReachesBothEdges) {
    const ThinCase& c = GetParam();
    std::vector<double> x, y;
    for (size_t i = 0; i < c.nRows; ++i) {
        x.push_back(static_cast<double>(i));
        y.push_back(std::sin(static_cast<double>(i) * 0.001));
    }
    // One spike up and one down, a single row each, deep inside a column.
    const size_t up = c.nRows / 3, down = 2 * c.nRows / 3 + 7;
    y[up] = 50.0;
    y[down] = -50.0;
    const auto points = ThinForScreen(x, y, c.lo, c.hi, c.nColumns);
    ASSERT_FALSE(points.empty());
    // The line starts at or before lo and ends at or after hi (where the rows go that far).
    EXPECT_LE(points.front().first, std::max(c.lo, 0.0));
    EXPECT_GE(points.back().first, std::min(c.hi, static_cast<double>(c.nRows - 1)));
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_LT(points[i - 1].first, points[i].first) << "in the rows' order";
    bool bUp = false, bDown = false;
    for (const auto& [px, py] : points) {
        bUp = bUp || py == 50.0;
        bDown = bDown || py == -50.0;
    }
    if (up >= c.lo && up <= c.hi) {
        EXPECT_TRUE(bUp);
    }
    if (down >= c.lo && down <= c.hi) {
        EXPECT_TRUE(bDown);
    }
    if (c.bAll) {
        size_t inside = 0;
        for (double v : x)
            inside += v >= c.lo && v <= c.hi;
        EXPECT_GE(points.size(), inside);
    } else {
        EXPECT_LE(points.size(), 2 * static_cast<size_t>(c.nColumns) + 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Thinning,
    ::testing::Values(ThinCase{"FewRowsAllKept", 50, 0, 49, 800, true},
                      ThinCase{"AMillionOnAThousandColumns", 1000000, 0, 999999, 1000, false},
                      ThinCase{"ZoomedIntoAMillion", 1000000, 300000, 400000, 700, false},
                      ThinCase{"ZoomedToAFewRows", 1000000, 333330, 333340, 700, true},
                      ThinCase{"RangeBeyondTheRows", 10000, -500, 20000, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AxisTitles, NameTheQuantityAndLeaveAPlaceForItsUnit) {
    EXPECT_EQ(AxisTitle("displacement", ""), "displacement");
    EXPECT_EQ(AxisTitle("spring force", "N"), "spring force (N)");
}

// --- The window ---

TEST_F(QtResults, EachQuantityHasItsOwnTitledAxisWithRoundTicks) {
    auto window = Show(Swing(51, m_scratch.PathOf("swing.csv")));
    TResultsChart* chart = window->MotionChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->XAxis()->titleText(), "time");
    const QStringList titles = {"displacement", "velocity", "spring force"};
    std::vector<QValueAxis*> axes;
    for (int a = 0; a < 3; ++a) {
        QValueAxis* axis = chart->YAxis(a);
        axes.push_back(axis);
        EXPECT_EQ(axis->titleText(), titles[a]);
        // Each curve is drawn against its own axis, not a shared one.
        QList<QAbstractAxis*> attached = chart->Series(a)->attachedAxes();
        EXPECT_TRUE(attached.contains(axis));
        EXPECT_TRUE(attached.contains(chart->XAxis()));
    }
    EXPECT_EQ(chart->YAxis(0)->alignment(), Qt::AlignLeft);
    EXPECT_EQ(chart->YAxis(2)->alignment(), Qt::AlignRight);
    for (int a = -1; a < 3; ++a) {
        QValueAxis* axis = a < 0 ? chart->XAxis() : chart->YAxis(a);
        const double step = chart->TickStep(a);
        EXPECT_TRUE(IsNiceStep(step)) << axis->titleText().toStdString() << ": " << step;
        // Every tick on a multiple of the step, written with the digits the step needs: 0.2,
        // 0.4, never 0.213 or "-0.0".
        const QStringList labels = chart->TickLabels(a);
        EXPECT_GE(labels.size(), 2) << axis->titleText().toStdString();
        EXPECT_LE(labels.size(), 13) << axis->titleText().toStdString();
        for (const QString& label : labels) {
            const double value = label.toDouble();
            EXPECT_NEAR(value / step, std::round(value / step), 1e-6) << label.toStdString();
            EXPECT_GE(value, axis->min() - 1e-9);
            EXPECT_LE(value, axis->max() + 1e-9);
            EXPECT_FALSE(label.startsWith("-0") && value == 0.0) << label.toStdString();
        }
    }
    // The whole run in time; the quantities with round ends around all their values.
    EXPECT_DOUBLE_EQ(chart->XRange().first, 0.0);
    EXPECT_DOUBLE_EQ(chart->XRange().second, 5.0);
    EXPECT_LE(chart->YRange(0).first, 0.0);
    EXPECT_GE(chart->YRange(0).second, 0.38);
    window->grab().save(QString::fromStdString(ArtifactPath("results-window-large.png")));
}

TEST_F(QtResults, ZoomsByRubberBandAndWheelAndGoesBackByDoubleClickOrHome) {
    auto window = Show(Swing(501, m_scratch.PathOf("swing.csv")));
    TResultsChart* chart = window->MotionChart();
    ASSERT_NE(chart, nullptr);
    const auto homeX = chart->XRange();
    const auto homeY = chart->YRange(1);
    // A rubber band from time 1 to 2 over the middle of the plot.
    const int left = static_cast<int>(chart->PixelOfX(1.0));
    const int right = static_cast<int>(chart->PixelOfX(2.0));
    const int mid = chart->height() / 2;
    QTest::mousePress(chart->viewport(), Qt::LeftButton, {}, QPoint(left, mid - 40));
    QTest::mouseMove(chart->viewport(), QPoint(right, mid + 40));
    QTest::mouseRelease(chart->viewport(), Qt::LeftButton, {}, QPoint(right, mid + 40));
    EXPECT_NEAR(chart->XRange().first, 1.0, 0.02);
    EXPECT_NEAR(chart->XRange().second, 2.0, 0.02);
    EXPECT_LT(chart->YRange(1).second - chart->YRange(1).first, homeY.second - homeY.first);
    // The ticks follow the zoom, still round.
    EXPECT_TRUE(IsNiceStep(chart->TickStep(-1)));
    EXPECT_LE(chart->TickStep(-1), 0.2);
    EXPECT_TRUE(chart->TickLabels(-1).contains("1.5"))
        << chart->TickLabels(-1).join(' ').toStdString();
    QApplication::processEvents(); // the chart lays its axes out anew
    window->grab().save(QString::fromStdString(ArtifactPath("results-window-zoomed.png")));

    // A double click shows all again.
    QTest::mouseDClick(chart->viewport(), Qt::LeftButton, {}, QPoint(left, mid));
    EXPECT_EQ(chart->XRange(), homeX);
    EXPECT_EQ(chart->YRange(1), homeY);

    // The wheel zooms in about the cursor: the time under it stays where it was.
    const QPointF at(chart->PixelOfX(3.0), mid);
    QWheelEvent wheel(at, chart->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart->viewport(), &wheel);
    const auto zoomed = chart->XRange();
    EXPECT_LT(zoomed.second - zoomed.first, 0.7 * (homeX.second - homeX.first));
    EXPECT_GT(zoomed.first, homeX.first);
    EXPECT_LT(zoomed.first, 3.0);
    EXPECT_GT(zoomed.second, 3.0);
    EXPECT_NEAR(chart->PixelOfX(3.0), at.x(), 1.5);
    // Home shows all again.
    chart->setFocus();
    QTest::keyClick(chart, Qt::Key_Home);
    EXPECT_EQ(chart->XRange(), homeX);
    // The wheel zooms in no closer than a millionth of the run, and out no wider than a
    // thousand times it; the ticks stay round all the way.
    for (int turn = 0; turn < 2; ++turn)
        for (int i = 0; i < 120; ++i) {
            QWheelEvent notch(at, chart->viewport()->mapToGlobal(at), QPoint(),
                              QPoint(0, turn == 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(chart->viewport(), &notch);
            const auto range = chart->XRange();
            EXPECT_GE(range.second - range.first, 5e-6 * 0.999);
            EXPECT_LE(range.second - range.first, 5e3 * 1.001);
            EXPECT_GE(chart->TickLabels(-1).size(), 2);
        }
    QTest::keyClick(chart, Qt::Key_Home);
    EXPECT_EQ(chart->XRange(), homeX);
    // A plain click zooms nothing.
    QTest::mouseClick(chart->viewport(), Qt::LeftButton, {}, QPoint(left, mid));
    EXPECT_EQ(chart->XRange(), homeX);
}

TEST_F(QtResults, ShowsTheValuesOfTheRowUnderTheCursor) {
    const TDisplayResults results = Swing(51, m_scratch.PathOf("swing.csv"));
    auto window = Show(results);
    TResultsChart* chart = window->MotionChart();
    ASSERT_NE(chart, nullptr);
    auto* readout = window->findChild<QLabel*>("ResultsReadout");
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->text().contains("zoom")) << "says how to zoom while nothing is pointed at";
    // Row 20 is at time 2.
    QTest::mouseMove(chart->viewport(), QPoint(static_cast<int>(chart->PixelOfX(2.0)), 150));
    // The cursor's time, then the nearest row's values.
    const QString expected = QString(": displacement %1, velocity %2, spring force %3")
                                 .arg(QString::number(results.series[0].y[20], 'g', 5),
                                      QString::number(results.series[1].y[20], 'g', 5),
                                      QString::number(results.series[2].y[20], 'g', 5));
    const QString text = readout->text();
    EXPECT_TRUE(text.startsWith("time 1.9") || text.startsWith("time 2")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(expected)) << text.toStdString();
    // Out of the plot, the hint again.
    QTest::mouseMove(chart->viewport(), QPoint(2, 2));
    EXPECT_TRUE(readout->text().contains("zoom"));
}

TEST_F(QtResults, AClickOnALegendEntryHidesItsCurveAndASecondShowsIt) {
    auto window = Show(Swing(51, m_scratch.PathOf("swing.csv")));
    TResultsChart* chart = window->MotionChart();
    ASSERT_NE(chart, nullptr);
    QList<QLegendMarker*> markers = chart->chart()->legend()->markers(chart->Series(1));
    ASSERT_EQ(markers.size(), 1);
    emit markers[0]->clicked();
    EXPECT_FALSE(chart->Series(1)->isVisible());
    EXPECT_TRUE(markers[0]->isVisible()) << "the entry stays, to bring the curve back";
    EXPECT_TRUE(chart->Series(0)->isVisible());
    emit markers[0]->clicked();
    EXPECT_TRUE(chart->Series(1)->isVisible());
}

TEST_F(QtResults, SavesThePictureAsPngAndSvgAndCopiesIt) {
    auto window = Show(Swing(51, m_scratch.PathOf("swing.csv")));
    QString reason;
    const QString png = QString::fromStdString(m_scratch.PathOf("chart.png"));
    ASSERT_TRUE(window->SavePicture(png, reason)) << reason.toStdString();
    QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), window->MotionChart()->size());
    // The picture is of the plot: the three curves' colours are in it.
    int blue = 0, green = 0, red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            blue += c == QColor(31, 119, 180);
            green += c == QColor(44, 160, 44);
            red += c == QColor(214, 39, 40);
        }
    EXPECT_GT(blue, 200);
    EXPECT_GT(green, 200);
    EXPECT_GT(red, 200);

    const QString svg = QString::fromStdString(m_scratch.PathOf("chart.svg"));
#if defined(KV_HAVE_QT_SVG)
    ASSERT_TRUE(window->SavePicture(svg, reason)) << reason.toStdString();
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("displacement"));
    EXPECT_TRUE(text.contains("<title>Results of swing.acf</title>"));
#endif
    // A folder that is not there is said, not passed over.
    EXPECT_FALSE(
        window->SavePicture(QString::fromStdString(m_scratch.PathOf("no/such.png")), reason));
    EXPECT_FALSE(reason.isEmpty());

    QApplication::clipboard()->clear();
    window->CopyPicture();
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_FALSE(copied.isNull());
    EXPECT_EQ(copied.size(), image.size());
}

// Receives the file the window hands to the user's program.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.append(url); }
};

TEST_F(QtResults, OpensTheResultsFileInTheUsersProgram) {
    const std::string csv = m_scratch.Put("swing.csv", "analysis,time\n");
    auto window = Show(Swing(51, csv));
    TUrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    window->OpenResultsFile();
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(csv)));
}

TEST_F(QtResults, AStaticsRunShowsItsEquilibriumOnTheSpringsCurve) {
    TDisplayResults results;
    results.title = "Results of statics.acf";
    results.summary = "Statics: equilibrium at displacement 0.2, spring force 10.";
    results.resultsPath = m_scratch.PathOf("statics.csv");
    results.spring.tableX = {-1.0, -0.5, 0.0, 0.5, 1.0};
    results.spring.tableY = {-50.0, -25.0, 0.0, 25.0, 50.0};
    for (int i = 0; i <= 40; ++i) {
        results.spring.curveX.push_back(-1.0 + i * 0.05);
        results.spring.curveY.push_back(50.0 * (-1.0 + i * 0.05));
    }
    results.spring.equilibriumX = {0.2};
    results.spring.equilibriumY = {10.0};
    auto window = Show(results);
    EXPECT_EQ(window->MotionChart(), nullptr);
    TResultsChart* spring = window->SpringChart();
    ASSERT_NE(spring, nullptr);
    EXPECT_EQ(window->CurrentChart(), spring);
    EXPECT_EQ(spring->XAxis()->titleText(), "displacement");
    EXPECT_EQ(spring->YAxis(0)->titleText(), "spring force");
    // The fit as a line, the table as points, the equilibrium as a point of its own on both.
    EXPECT_EQ(spring->Series(0)->name(), "spring fit");
    EXPECT_EQ(spring->Series(1)->name(), "spring table");
    EXPECT_EQ(spring->Series(1)->count(), 5);
    EXPECT_EQ(spring->Series(2)->name(), "equilibrium");
    ASSERT_EQ(spring->Series(2)->count(), 1);
    EXPECT_EQ(spring->Series(2)->at(0), QPointF(0.2, 10.0));
    EXPECT_EQ(spring->ReadoutAt(0.2), "displacement 0.2: spring fit 10");
    EXPECT_TRUE(spring->TickLabels(-1).contains("0.0")) << "0 is written as 0";
    EXPECT_TRUE(spring->TickLabels(-1).contains("1.0")) << "the last tick is at the end";
    window->grab().save(QString::fromStdString(ArtifactPath("results-statics.png")));
}

TEST_F(QtResults, AMillionRowsAreThinnedOnScreenAndReadOutWhole) {
    const TDisplayResults results = Swing(1000001, m_scratch.PathOf("swing.csv"));
    auto window = Show(results);
    TResultsChart* chart = window->MotionChart();
    ASSERT_NE(chart, nullptr);
    for (int s = 0; s < 3; ++s)
        EXPECT_LE(chart->Series(s)->count(), 2 * chart->width() + 8);
    // The readout takes the row itself, not a thinned point: row 123457 at time 0.617285.
    const double t = results.series[0].x[123457];
    EXPECT_TRUE(chart->ReadoutAt(t).contains("displacement " +
                                             QString::number(results.series[0].y[123457], 'g', 5)));
    // A zoom into a few rows draws every one of them.
    chart->ZoomTo(
        QRectF(chart->PixelOfX(1.0), 40, chart->PixelOfX(1.00002) - chart->PixelOfX(1.0), 200));
    const auto shown = chart->XRange();
    EXPECT_NEAR(shown.first, 1.0, 1e-9);
    EXPECT_NEAR(shown.second, 1.00002, 1e-9);
    const long rows = std::lround((shown.second - shown.first) / 5e-6);
    EXPECT_EQ(rows, 4);
    EXPECT_GE(chart->Series(0)->count(), rows);
}

} // namespace

#include "QtResultsTest.moc"
