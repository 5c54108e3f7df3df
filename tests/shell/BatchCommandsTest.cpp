// The Batch menu and Help > About.
#include "tests/shell/ShellTestSupport.h"

namespace {

TEST_F(ShellTest, AboutShowsTheEnginesBox) {
    ASSERT_TRUE(Start());
    Pick(ID_HELP_ABOUT);
    EXPECT_EQ(m_fake->calls, (std::vector<std::string>{"SOLDISPLAYABOUTBOX"}));
    EXPECT_EQ(m_fake->windows.back(), Frame()->m_hWnd);
}

// The batch processor as a case finds it: absent, idle or busy.
enum class Batch { Absent, Idle, Busy };

struct BatchCase {
    const char* name;
    Batch batch;
    UINT command;
    std::vector<int> answers;       // to the boxes, in order
    std::vector<std::string> boxes; // "caption: text"
    UINT style;
    std::vector<UINT> messages; // what the processor's window received
    int batchStarts;
};
void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchCommand : public ShellTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchCommand, ShowsItsBoxAndSendsItsMessages) {
    const BatchCase& c = GetParam();
    ASSERT_TRUE(Start());
    if (c.batch != Batch::Absent) {
        Pick(ID_BATCH_START);
        ASSERT_NE(m_fake->hBatch, nullptr);
        m_display.boxes.clear();
        m_fake->calls.clear();
        m_fake->nBatchBusy = c.batch == Batch::Busy ? 1 : 0;
    }
    for (int answer : c.answers)
        m_display.boxAnswers.push_back(answer);
    Pick(c.command);
    EXPECT_EQ(m_display.BoxTexts(), c.boxes);
    for (const auto& box : m_display.boxes) {
        EXPECT_EQ(box.style, c.style);
        EXPECT_EQ(box.owner, Frame()->m_hWnd);
    }
    EXPECT_EQ(m_fake->batchMessages, c.messages);
    EXPECT_EQ(m_fake->Count("BATCHSTART"), c.batchStarts);
}

const UINT kInfo = MB_ICONINFORMATION | MB_OK;
const UINT kAsk = MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2;

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchCommand,
    ::testing::Values(
        BatchCase{
            "StatusAbsent", Batch::Absent, ID_BATCH_STATUS, {}, {"<27392>: <27393>"}, kInfo, {}, 0},
        BatchCase{
            "StatusIdle", Batch::Idle, ID_BATCH_STATUS, {}, {"<27392>: <27394>"}, kInfo, {1125}, 0},
        BatchCase{
            "StatusBusy", Batch::Busy, ID_BATCH_STATUS, {}, {"<27392>: <27395>"}, kInfo, {1125}, 0},
        BatchCase{
            "StartAbsent", Batch::Absent, ID_BATCH_START, {}, {"<27398>: <27397>"}, kInfo, {}, 1},
        BatchCase{
            "StartRunning", Batch::Idle, ID_BATCH_START, {}, {"<27398>: <27396>"}, kInfo, {}, 0},
        BatchCase{
            "StopAbsent", Batch::Absent, ID_BATCH_STOP, {}, {"<27399>: <27393>"}, kInfo, {}, 0},
        BatchCase{"StopIdle",
                  Batch::Idle,
                  ID_BATCH_STOP,
                  {},
                  {"<27399>: <27401>"},
                  kInfo,
                  {1125, 1126},
                  0},
        BatchCase{"StopBusy",
                  Batch::Busy,
                  ID_BATCH_STOP,
                  {},
                  {"<27399>: <27400>"},
                  kInfo,
                  {1125, 1126},
                  0},
        BatchCase{"AbortAbsent", Batch::Absent, ID_BATCH_ABORT, {}, {}, kAsk, {}, 0},
        BatchCase{"AbortIdle", Batch::Idle, ID_BATCH_ABORT, {}, {}, kAsk, {1125}, 0},
        BatchCase{"AbortBusyNo",
                  Batch::Busy,
                  ID_BATCH_ABORT,
                  {IDNO},
                  {"<27402>: <28025>"},
                  kAsk,
                  {1125},
                  0},
        BatchCase{"AbortBusyYes",
                  Batch::Busy,
                  ID_BATCH_ABORT,
                  {IDYES},
                  {"<27402>: <28025>"},
                  kAsk,
                  {1125, 1128},
                  0}));

TEST_F(ShellTest, AbortIsPostedNotSent) {
    ASSERT_TRUE(Start());
    Pick(ID_BATCH_START);
    m_fake->nBatchBusy = 1;
    m_display.boxAnswers.push_back(IDYES);
    ASSERT_NE(Frame(), nullptr);
    Frame()->OnBatchAbort();
    EXPECT_EQ(m_fake->batchMessages, (std::vector<UINT>{1125}));
    Pump();
    EXPECT_EQ(m_fake->batchMessages, (std::vector<UINT>{1125, 1128}));
}

TEST_F(ShellTest, AStartTheEngineRefusesShowsNothing) {
    ASSERT_TRUE(Start());
    m_fake->nBatchStart = 0;
    Pick(ID_BATCH_START);
    EXPECT_EQ(m_fake->Count("BATCHSTART"), 1);
    EXPECT_TRUE(m_display.boxes.empty());
}

// Every command of menu 20800 reaches its own handler through the message map.
struct RouteCase {
    const char* name;
    UINT command;
    std::string firstCall; // the first engine call, or a display event
};
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuRoute : public ShellTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(MenuRoute, ReachesTheHandler) {
    ASSERT_TRUE(Start({Put("a.acf", "T\r\n")}));
    m_fake->calls.clear();
    m_display.log.clear();
    Pick(GetParam().command);
    const std::string& want = GetParam().firstCall;
    if (want == "open") {
        EXPECT_EQ(m_display.fileRequests.size(), 1u);
    } else if (want == "closed") {
        EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    } else {
        ASSERT_FALSE(m_fake->calls.empty());
        EXPECT_EQ(m_fake->calls.front(), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuRoute,
                         ::testing::Values(RouteCase{"Open", 20805, "open"},
                                           RouteCase{"Exit", 57665, "closed"},
                                           RouteCase{"Execute", 20801, "CANSOLVERRUN"},
                                           RouteCase{"Parameters", 20806, "KVSPECIFYSIM"},
                                           RouteCase{"Status", 20803, "BATCHSTATUS"},
                                           RouteCase{"Start", 20802, "BATCHSTATUS"},
                                           RouteCase{"Stop", 20807, "BATCHSTATUS"},
                                           RouteCase{"Abort", 20808, "BATCHSTATUS"},
                                           RouteCase{"About", 24346, "SOLDISPLAYABOUTBOX"}));

// Status and Stop fetch their caption first, before they ask for the processor.
struct CaptionCase {
    const char* name;
    UINT command;
    int32_t caption;
};
void PrintTo(const CaptionCase& c, std::ostream* os) {
    *os << c.name;
}
class CaptionFirst : public ShellTest, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(CaptionFirst, BeforeBatchStatus) {
    ASSERT_TRUE(Start());
    m_fake->textsFetched.clear();
    Pick(GetParam().command);
    EXPECT_EQ(m_fake->textsBeforeBatchStatus, (std::vector<int32_t>{GetParam().caption}));
}

INSTANTIATE_TEST_SUITE_P(Commands, CaptionFirst,
                         ::testing::Values(CaptionCase{"Status", ID_BATCH_STATUS, 27392},
                                           CaptionCase{"Stop", ID_BATCH_STOP, 27399}),
                         [](const ::testing::TestParamInfo<CaptionCase>& info) {
                             return info.param.name;
                         });

} // namespace
