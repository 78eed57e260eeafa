// One QApplication for the widget tests of a test executable, created on first use.
// The tests run on the offscreen platform with one 1920x1080 screen, so layouts that
// depend on the screen size are repeatable. A run that sets QT_QPA_PLATFORM=xcb (screenshots
// under a virtual X server) keeps that display. The application's focus rule is installed as
// the application installs it.
#pragma once

#include "Varn/ui/common/DeliberateFocus.hpp"

#include <QApplication>

#include <cstdlib>
#include <string>

namespace varn::test {

inline QApplication& widgetsApp()
{
    // Kept for the life of the process; still reachable, so leak checkers stay quiet.
    static QApplication* app = [] {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (!platform || std::string(platform) != "xcb")
            setenv("QT_QPA_PLATFORM", "offscreen:configfile=" VARN_TEST_SUPPORT_DIR "/offscreen-1920x1080.json", 1);
        static int argc = 1;
        static char name[] = "varn-tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        varn::ui::DeliberateFocus::install();
        return created;
    }();
    return *app;
}

}  // namespace varn::test
