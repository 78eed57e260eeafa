// The body of a collapsible group (an inspector card or its "Advanced" group). It enters
// with a fade and a move from its top edge and leaves the same way, in 0.18 s with an
// ease in and out: its height grows from nothing while the content slides down into it, so
// the rows below follow smoothly instead of jumping. The caller fills `contentLayout`.
// Main thread only.
#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QVBoxLayout;

namespace varn::ui {

class DisclosureBody final : public QWidget {
    Q_OBJECT

public:
    static constexpr int durationMs = 180;

    explicit DisclosureBody(QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return layout_; }
    QWidget* content() const { return inner_; }

    // Shows or hides the body; `animated` fades and moves it (only while on screen).
    void setShown(bool shown, bool animated);
    bool isShown() const { return shown_; }
    // 0 collapsed ... 1 fully shown.
    double progress() const { return progress_; }
    bool isAnimating() const;
    QVariantAnimation* animation() const { return animation_; }
    // The content's opacity now (1 when not animating).
    double opacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int fullHeight(int width) const;
    void setProgress(double progress);
    void place();

    QWidget* inner_;
    QVBoxLayout* layout_;
    QVariantAnimation* animation_;
    QGraphicsOpacityEffect* fade_ = nullptr;
    double progress_ = 1;
    bool shown_ = true;
};

}  // namespace varn::ui
