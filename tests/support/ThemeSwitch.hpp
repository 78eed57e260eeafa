// A live theme switch for tests of windows: the application's palette goes from light to dark
// and back while a window is open, as when the desktop switches, and every caption (a text in
// the secondary or tertiary colour of the palette it is shown on) must follow.
#pragma once

#include "tests/support/DesktopPalettes.hpp"

#include "Varn/ui/common/Theme.hpp"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace varn::test {

// Sets the application's palette for the scope, and puts back what it was.
class ApplicationPalette {
public:
    explicit ApplicationPalette(const QPalette& palette) : before_(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~ApplicationPalette() { QApplication::setPalette(before_); }
    ApplicationPalette(const ApplicationPalette&) = delete;
    ApplicationPalette& operator=(const ApplicationPalette&) = delete;

private:
    QPalette before_;
};

// With the light palette in place and `root` built under it: finds the captions, switches to
// the dark palette and back, and expects each caption in the tone of the palette in force (its
// colour, at the tone's opacity). Returns how many captions were followed.
inline int expectCaptionsFollowThemeSwitch(QWidget& root, const std::function<void()>& settle)
{
    struct Caption {
        QPointer<QLabel> label;
        ui::TextTone tone;
    };
    const auto toneOf = [](const QPalette& p, ui::TextTone tone) { return ui::toneOf(p, tone); };
    const QPalette light = QApplication::palette();
    std::vector<Caption> captions;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        const QColor c = label->palette().color(QPalette::WindowText);
        for (ui::TextTone tone : {ui::TextTone::secondary, ui::TextTone::tertiary}) {
            if (c == toneOf(light, tone)) captions.push_back({label, tone});
        }
    }
    for (const QPalette& palette : {darkPalette(), light}) {
        QApplication::setPalette(palette);
        settle();
        const QPalette shown = QApplication::palette();
        for (const Caption& caption : captions) {
            if (!caption.label) continue;
            EXPECT_EQ(caption.label->palette().color(QPalette::WindowText), toneOf(shown, caption.tone))
                << caption.label->text().toStdString() << " (" << caption.label->objectName().toStdString() << ")";
        }
    }
    return int(captions.size());
}

}  // namespace varn::test
