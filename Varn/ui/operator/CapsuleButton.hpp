// A pill-shaped button whose capsule is its whole body: a symbol and a text on a capsule of
// a solid colour, padded by fixed amounts, without any bezel of the desktop style. A press
// darkens it slightly; a press held toward a goal can fill it from the leading edge. Used by
// the tracking start bar and the emergency-stop control.
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <optional>

namespace varn::ui {

class CapsuleButton final : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QString symbol;
        QString text;
        QColor foreground;  // text and symbol
        QColor fill;        // the capsule
        bool operator==(const Look&) const = default;
    };

    // `padding` is horizontal, then vertical; `spacing` lies between symbol and text.
    CapsuleButton(const QFont& font, QSize padding, int spacing, QWidget* parent = nullptr);

    void setLook(const Look& look);
    const Look& look() const { return look_; }
    // How far a held press has come, 0...1, shown as a darker band from the leading edge;
    // none: no band.
    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return progress_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The size a look takes in this button's font and padding.
    QSize sizeFor(const Look& look) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    std::optional<double> progress_;
    QSize padding_;
    int spacing_;
};

}  // namespace varn::ui
