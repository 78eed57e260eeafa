// A panicked run of clicks on the emergency stop, judged at the wire: the control over a whole
// operator session whose rig is the firmware at the far end of a pseudo-terminal, the clicks
// landing where the E-STOP pill was (the button changes role under the pointer). Whatever the
// pace, nothing after the first E re-arms the rig; the deliberate clear and hold to resume
// still do.
#include "tests/operator/PtySession.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include "Varn/ui/operator/EStopControl.hpp"

#include <QCoreApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace varn::testing {
namespace {

using ui::EStopControl;
using ui::EStopPressTiming;

// The session and the control, stepped together: after each tick of both ends the window
// takes its events, so the control changes role as the readouts come in.
class ClickedSession {
public:
    PtySession h;
    OperatorModel* model = nullptr;
    std::unique_ptr<ui::OperatorChangeFeed> feed;
    std::unique_ptr<QWidget> window;
    EStopControl* control = nullptr;
    QPoint eStopSpot;  // in the window

    bool open()
    {
        test::widgetsApp();
        if (!h.rig.pty.ok()) return false;
        model = &h.sessionOnTheRig();
        feed = std::make_unique<ui::OperatorChangeFeed>(*model);
        window = std::make_unique<QWidget>();
        control = new EStopControl(*model, *feed, h.clock, window.get());
        control->setGeometry(QRect(QPoint(20, 20), control->sizeHint()));
        window->resize(control->width() + 40, control->height() + 40);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return false;
        eStopSpot = control->button()->geometry().center() + control->pos();
        return true;
    }

    void run(double seconds)
    {
        const double until = h.elapsed() + seconds;
        while (h.elapsed() < until - 1e-9) {
            h.stepBoth();
            QCoreApplication::processEvents();
        }
    }

    // A press on the E-STOP's spot held for `holdSec`, then released.
    void click(double holdSec = 0.08)
    {
        QWindow* w = window->windowHandle();
        QTest::mousePress(w, Qt::LeftButton, {}, eStopSpot);
        run(holdSec);
        QTest::mouseRelease(w, Qt::LeftButton, {}, eStopSpot);
        QCoreApplication::processEvents();
    }

    // A press on the control's pill wherever it is now.
    QPoint pillSpot() const { return control->button()->geometry().center() + control->pos(); }
};

// The lines the far end received from `from` on that would re-arm or move the rig.
std::vector<std::string> rearmingLines(const PtyRig& rig, size_t from)
{
    std::vector<std::string> lines;
    for (size_t i = from; i < rig.fed.size(); ++i) {
        bool nonZero = false;
        if (rig.fed[i] == "EN 1" || (velocitySeq(rig.fed[i], &nonZero) && nonZero)) lines.push_back(rig.fed[i]);
    }
    return lines;
}

size_t firstLine(const PtyRig& rig, const std::string& line, size_t from = 0)
{
    const auto it = std::find(rig.fed.begin() + std::ptrdiff_t(from), rig.fed.end(), line);
    return size_t(it - rig.fed.begin());
}

TEST(EStopControlWireTest, APanickedRunOfClicksLeavesTheRigStopped)
{
    struct Case {
        const char* name;
        int clicks;
        double apartSec;
    };
    const Case cases[] = {
        {"three clicks 0.4 s apart", 3, 0.4},
        {"five clicks 0.25 s apart", 5, 0.25},
        {"six clicks 0.7 s apart", 6, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickedSession s;
        if (!s.h.rig.pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
        ASSERT_TRUE(s.open());
        // The rig is moving when the stop comes.
        s.model->setManualPanJogVelocity(5);
        s.run(1);
        ASSERT_FALSE(rearmingLines(s.h.rig, 0).empty()) << "the rig never moved";

        for (int i = 0; i < c.clicks; ++i) {
            s.click();
            s.run(c.apartSec - 0.08);
        }
        s.run(3);
        const size_t e = firstLine(s.h.rig, "E");
        ASSERT_LT(e, s.h.rig.fed.size()) << s.h.dump();
        EXPECT_EQ(rearmingLines(s.h.rig, e), std::vector<std::string>{}) << s.h.dump();
        EXPECT_FALSE(s.model->trackingEnabled());
        EXPECT_NE(s.h.rig.firmware->state(), RigState::enabled);

        // The deliberate way out still works: Clear once it takes clicks, then Resume held
        // until the pill has filled.
        if (s.control->state() == EStopControl::State::latched) {
            s.click();
            s.run(EStopPressTiming::settleSec + 0.2);
        }
        ASSERT_EQ(s.control->state(), EStopControl::State::cleared) << s.h.dump();
        EXPECT_EQ(rearmingLines(s.h.rig, e), std::vector<std::string>{}) << s.h.dump();
        const size_t beforeResume = s.h.rig.fed.size();
        QTest::mousePress(s.window->windowHandle(), Qt::LeftButton, {}, s.pillSpot());
        s.run(EStopPressTiming::holdSec + 0.1);
        QTest::mouseRelease(s.window->windowHandle(), Qt::LeftButton, {}, s.pillSpot());
        s.run(0.5);
        EXPECT_LT(firstLine(s.h.rig, "EN 1", beforeResume), s.h.rig.fed.size()) << s.h.dump();
        EXPECT_TRUE(s.model->trackingEnabled());
    }
}

}  // namespace
}  // namespace varn::testing
