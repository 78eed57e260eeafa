// The tuning simulator's help and legend sheet: what each mark of the tracking view means
// (each with a small swatch drawn like the mark), what the main controls do, and how to
// read the scorecard. A fixed 540 by 620 modal sheet that the root view's developer
// header presents; "Done" or Return closes it. Reads no model. Main thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QWidget>

class QPushButton;

namespace varn::ui {

// A 34 by 34 swatch repeating one mark of the tracking view.
class LegendSwatch final : public QWidget {
    Q_OBJECT

public:
    enum class Kind { person, lines, marker, deadband, lookingRoom, crosshair, hud };

    explicit LegendSwatch(Kind kind, const QColor& personColour = {}, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QColor personColour_;
};

class HelpView final : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 540;
    static constexpr int sheetHeight = 620;

    explicit HelpView(QWidget* parent = nullptr);

    QPushButton* doneButton() const { return done_; }

private:
    QPushButton* done_;
};

}  // namespace varn::ui
