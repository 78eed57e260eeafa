// A sheet drawn inside the operator window: a card (drawn on the sheet's rounded surface) at
// the top centre of the window's content over a dimmed, click-blocking scrim, with Escape and Return bound to the card's
// two answers and the keyboard focus kept inside the card. The desktop offers no sheets of
// its own, and a separate modal window would lock the whole window, the emergency stop
// included: here every widget marked with keepAboveSheets (the emergency-stop control) is
// cut out of the scrim in its capsule shape, so it stays visible, undimmed and clickable
// while a sheet is open.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace varn::ui {

class SheetOverlay final : public QWidget {
    Q_OBJECT

public:
    // Covers `host` until destroyed (or until the host goes).
    // (Its event filters go with it: the widgets it watches hold them weakly.)
    explicit SheetOverlay(QWidget* host);

    // Shows `card` (the overlay takes it) at the top centre. Escape runs `onEscape`, Return
    // and Enter run `onReturn`; either may be empty.
    void present(QWidget* card, std::function<void()> onEscape, std::function<void()> onReturn);
    QWidget* card() const { return card_; }

    // Marks a widget that no sheet may cover (a pill-shaped control: the hole is a capsule).
    static void keepAboveSheets(QWidget* widget);
    // Marks the widget sheets cover (the operator window's content).
    static void markSheetHost(QWidget* host);
    // The marked host around `widget`, else its window.
    static QWidget* hostFor(QWidget* widget);

    static constexpr int cardTopMargin = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void cover();
    void scheduleCover();
    void placeCard();

    QPointer<QWidget> host_;
    QWidget* card_ = nullptr;
    std::function<void()> onEscape_;
    std::function<void()> onReturn_;
    bool coverScheduled_ = false;
};

}  // namespace varn::ui
