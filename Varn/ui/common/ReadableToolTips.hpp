// Tooltips at a readable width on any screen. The toolkit shows a plain-text tooltip on one
// line unless that line is wider than the whole screen, so the panels' longer help texts ran
// to 1900 px or off the screen's edge. Installed once on the application, this filter shows
// every widget's tooltip broken into lines of at most `maxTextWidth` pixels in the tooltip
// font; short tooltips, and tooltips in rich text, are left to the toolkit. The widgets keep
// their tooltip texts as they are. Main thread only.
#pragma once

#include <QObject>
#include <QString>

class QFont;

namespace varn::ui {

class ReadableToolTips final : public QObject {
    Q_OBJECT

public:
    // The text's width; the tooltip's frame adds a few pixels around it.
    static constexpr int maxTextWidth = 464;

    // Installs the filter on the running application; once, however often it is called.
    static void install();

    // `text` broken at spaces (its own line breaks kept) into lines no wider than `width`
    // pixels in `font`; a single word wider than that keeps a line of its own.
    static QString wrapped(const QString& text, const QFont& font, int width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace varn::ui
