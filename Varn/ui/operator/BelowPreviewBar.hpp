// The saved framings bar at the bottom of the stage: on the left the jog pad and, when a MIDI
// encoder is bound to rig jogging, what each dial does right now; then one chip per framing
// slot with Save and Recall, a context menu to rename, clear or remove the slot, and a small
// plus that adds one. With more than four slots the chips scroll sideways in at most 430 pt.
// The rename prompt is a sheet inside the window (the emergency stop stays above it). The
// slots, their persistence and what saving and recalling do belong to the model.
// Main thread only.
#pragma once

#include "Varn/ui/operator/OperatorChangeFeed.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace varn::ui {

class JogPad;
class SheetOverlay;
class SymbolLabel;

class BelowPreviewBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int chipWidth = 78;
    static constexpr int maxDirectChips = 4;
    static constexpr int scrollWidth = 430;
    static constexpr double panHoldDegPerSec = 3.0;
    static constexpr double tiltHoldDegPerSec = 2.0;

    // "Slot n" (1-based) unless the slot has a non-empty label.
    static QString displayLabel(const FramingSlots& slots, int index);

    BelowPreviewBar(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent = nullptr);

    JogPad* jogPad() const { return jogPad_; }
    QWidget* dialReadout() const { return dials_; }
    SymbolLabel* dialMode(bool tilt) const { return tilt ? tiltDial_ : panDial_; }
    int chipCount() const { return int(chips_.size()); }
    QWidget* chip(int index) const { return chips_[std::size_t(index)]; }
    QPushButton* saveButton(int index) const;
    QPushButton* recallButton(int index) const;
    QToolButton* addButton() const { return add_; }
    // Whether the chips sit in the sideways-scrolling strip.
    bool chipsScroll() const;
    QScrollArea* chipScroller() const { return scroller_; }

    // The chip's context menu as it would open now (the caller owns it).
    QMenu* contextMenu(int index);

    // The rename prompt.
    void openRename(int index);
    std::optional<int> renamingIndex() const { return renamingIndex_; }
    QLineEdit* renameField() const;
    void saveRename();
    void cancelRename();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh(const OperatorChanges& changes);
    void rebuildChips();
    void refreshDials();
    QWidget* makeChip(int index);
    void closeRename();

    OperatorModel& model_;
    JogPad* jogPad_;
    QWidget* dials_;
    SymbolLabel* panDial_;
    SymbolLabel* tiltDial_;
    QWidget* panDialRow_;
    QWidget* tiltDialRow_;
    QHBoxLayout* slotRow_;
    QWidget* chipHolder_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    std::vector<QWidget*> chips_;
    QWidget* addColumn_;
    QToolButton* add_;
    std::optional<int> renamingIndex_;
    QPointer<SheetOverlay> renameOverlay_;
};

}  // namespace varn::ui
