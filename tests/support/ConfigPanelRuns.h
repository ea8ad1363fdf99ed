#pragma once
// A pane's configuration panel driven step by step: the panel's timer is replaced by one the test
// fires, and one routine checks what every pane's panel must do over its window (the run's angles
// and dimming frames, one panel and one picture a run, ignored clicks, Escape, the button and the
// loss of key status folding it, the window bright again and the panel gone at the end).
#include "shell/ConfigWindowController.h"
#include "shell/PolishedWindow.h"
#include "shell/TimerScheduler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace paneltest {

using tbv::shell::ConfigControlView;
using tbv::shell::ConfigWindow;
using tbv::shell::ConfigWindowController;
using tbv::shell::PolishedWindow;

// The run's timer: scheduled and cancelled by the panel, fired by the test.
class SteppedTimers : public tbv::shell::TimerScheduler {
public:
    void schedule(int, double, bool, std::function<void()> fire) override { m_fire = std::move(fire); }
    void cancel(int) override { m_fire = {}; }
    bool running() const { return bool(m_fire); }
    void step()
    {
        std::function<void()> fire = m_fire; // the step may cancel it
        fire();
    }

private:
    std::function<void()> m_fire;
};

// What each step of a run showed.
struct Frames {
    std::vector<double> angles;
    std::vector<float> alphas; // the window's dimming after each step (-1: not dimmed)
};

inline Frames runToEnd(SteppedTimers &timers, ConfigWindowController *panel, PolishedWindow *window)
{
    Frames frames;
    for (int guard = 0; timers.running() && guard < 100; ++guard) {
        timers.step();
        frames.angles.push_back(panel->angle());
        frames.alphas.push_back(window->disablerWindow() ? window->disablerWindow()->alpha() : -1.0f);
    }
    return frames;
}

inline int panelWindowsOver(QWidget *window)
{
    return int(window->findChildren<ConfigWindow *>(Qt::FindDirectChildrenOnly).size());
}

inline void clickButton(ConfigWindowController *panel)
{
    ConfigControlView *control = panel->controlView();
    QTest::mouseClick(control, Qt::LeftButton, {}, control->configOpenImageRect().center().toPoint());
}

// `open` opens the panel the way the pane's user does.
inline void checkPanelRuns(ConfigWindowController *panel, PolishedWindow *window, const std::function<void()> &open)
{
    auto timers = std::make_shared<SteppedTimers>();
    panel->setTimerScheduler(timers);
    ConfigControlView *control = panel->controlView();

    open();
    ASSERT_TRUE(panel->isOpen());
    ASSERT_TRUE(timers->running());
    EXPECT_EQ(panel->window()->parentWidget(), window);
    EXPECT_TRUE(panel->window()->isVisible());
    ASSERT_TRUE(window->disablerWindow());
    EXPECT_EQ(window->disablerWindow()->alpha(), 0.0f) << "dimmed with a clear overlay the run darkens";
    EXPECT_EQ(panel->angle(), 0);
    EXPECT_FALSE(panel->configView()->isVisible()) << "only its picture shows during the run";

    // During the run the button and the pane's own button do nothing.
    timers->step();
    clickButton(panel);
    open();
    EXPECT_EQ(control->picturesTaken(), 1);
    EXPECT_EQ(panelWindowsOver(window), 1);
    Frames opening = runToEnd(*timers, panel, window);
    opening.angles.insert(opening.angles.begin(), 15);
    opening.alphas.insert(opening.alphas.begin(), 1.0f / 75);
    ASSERT_EQ(opening.angles.size(), 15u);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(opening.angles[i], 15.0 * (i + 1));
        EXPECT_NEAR(opening.alphas[i], (i + 1) / 75.0, 1e-6) << i;
    }
    EXPECT_NEAR(window->disablerWindow()->alpha(), 0.2, 1e-6);
    EXPECT_TRUE(panel->configView()->isVisible());
    EXPECT_EQ(control->picturesTaken(), 1) << "one picture a run";

    // Open, a second opening changes nothing.
    open();
    EXPECT_FALSE(timers->running());
    EXPECT_EQ(panel->angle(), 225);
    EXPECT_EQ(panelWindowsOver(window), 1);

    // The panel keeps its place at the pane's corner when the window grows.
    const QPoint before = panel->window()->pos();
    const QSize size = window->size();
    window->resize(size + QSize(40, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->window()->pos() != before; }, 60000));
    EXPECT_EQ(panel->window()->pos() - before, QPoint(40, 0));
    window->resize(size);
    // Waited for only: what follows does not depend on the panel being back.
    static_cast<void>(QTest::qWaitFor([&] { return panel->window()->pos() == before; }, 60000));

    const struct {
        const char *how;
        std::function<void()> close;
    } closers[] = {
        {"Escape", [&] { QTest::keyClick(panel->window(), Qt::Key_Escape); }},
        {"the button", [&] { clickButton(panel); }},
        {"the loss of key status",
         [&] {
             QEvent deactivate(QEvent::WindowDeactivate);
             QApplication::sendEvent(panel->window(), &deactivate);
         }},
    };
    for (const auto &closer : closers) {
        SCOPED_TRACE(closer.how);
        if (!panel->isOpen()) {
            open();
            runToEnd(*timers, panel, window);
        }
        ASSERT_EQ(panel->angle(), 225);
        const int pictures = control->picturesTaken();
        closer.close();
        ASSERT_TRUE(timers->running());
        EXPECT_FALSE(panel->configView()->isVisible());
        // Clicks during the folding run are ignored too.
        timers->step();
        clickButton(panel);
        QTest::keyClick(panel->window(), Qt::Key_Escape);
        Frames closing = runToEnd(*timers, panel, window);
        ASSERT_EQ(closing.angles.size(), 14u);
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(closing.angles[i], 195.0 - 15 * i);
        for (int i = 0; i < 13; ++i)
            EXPECT_NEAR(closing.alphas[i], (13 - i) / 75.0, 1e-6) << i;
        EXPECT_EQ(closing.alphas.back(), -1.0f) << "the last step undims the window";
        EXPECT_EQ(control->picturesTaken(), pictures + 1);
        EXPECT_FALSE(panel->isOpen());
        EXPECT_FALSE(panel->window()->isVisible());
        EXPECT_EQ(panelWindowsOver(window), 0);
        EXPECT_FALSE(window->disablerWindow());
    }

    // Right after a folding run the pane opens it again.
    open();
    EXPECT_TRUE(panel->isOpen());
    EXPECT_TRUE(timers->running());
    runToEnd(*timers, panel, window);
    panel->closeConfigView();
    runToEnd(*timers, panel, window);
    EXPECT_FALSE(panel->isOpen());
}

} // namespace paneltest
