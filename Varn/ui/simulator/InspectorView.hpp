// The tuning simulator's inspector: a fixed-width, vertically scrolling column of seven
// collapsible cards on the window's trailing edge (scorecard, subject & scenario, tracking
// feel, lead room, operator, realism, connection). Each card's body is built when the card
// is first expanded and refreshed from the model only while it is shown. The column is never
// wider than the panel, and while the pointer rests on it, a row that the model shows or
// hides above the pointer does not move what is under the pointer: the panel scrolls, or
// keeps a gap at its top until the pointer leaves. Main thread only.
#pragma once

#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QScrollArea>

#include <vector>

namespace varn {
class RigConnectionService;
class UserDefaults;
}  // namespace varn

namespace varn::ui {

class SectionCard;

class InspectorView final : public QScrollArea, public ModelView {
    Q_OBJECT

public:
    static constexpr int panelWidth = 320;
    static constexpr int columnMargin = 16;

    // The card titles, top to bottom.
    static const std::vector<QString>& cardTitles();

    InspectorView(SimulatorModel& model, RigConnectionService& connection, UserDefaults& defaults,
                  QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;

    const std::vector<SectionCard*>& cards() const { return cards_; }
    // The gap kept above the cards for the content under the pointer.
    int slack() const;
    SectionCard* card(const QString& title) const;

private:
    // The widget under the pointer in the column, or nullptr when the pointer is elsewhere.
    QWidget* widgetUnderPointer() const;
    int viewportY(const QWidget* widget) const;
    // Brings `anchor` back to `y` in the viewport after the column was laid out again.
    void holdStill(QWidget* anchor, int y);
    void setSlack(int slack);

    SectionCard* addCard(const QString& title, const QString& symbol, const QColor& tint, const QString& info,
                         std::function<QWidget*()> content, UserDefaults& defaults);

    SimulatorModel& model_;
    std::vector<SectionCard*> cards_;
};

}  // namespace varn::ui
