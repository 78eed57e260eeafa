// The clickable header row of a collapsible group: a chevron that points right while
// closed and turns down while open (turning in 0.18 s), a symbol, a title and empty space,
// all of it one hit area. Used by the inspector's cards and advanced groups. Main thread
// only.
#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace varn::ui {

class DisclosureHeader final : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QFont chevronFont;
        QFont symbolFont;
        QFont titleFont;
        QColor symbolColour;  // invalid: the title's colour
        QColor titleColour;   // invalid: the palette's text colour
        int spacing = 8;
    };

    DisclosureHeader(const QString& symbol, const QString& title, Look look, QWidget* parent = nullptr);

    // Shows the open state; the chevron turns toward it.
    void setOpen(bool open, bool animated);
    bool isOpen() const { return open_; }
    double chevronDegrees() const { return chevronDegrees_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    Look look_;
    bool open_ = false;
    double chevronDegrees_ = 0;
    QVariantAnimation* animation_;
};

}  // namespace varn::ui
