// The tuning simulator's inspector: a fixed-width, vertically scrolling column of seven
// collapsible cards on the window's trailing edge (scorecard, subject & scenario, tracking
// feel, lead room, operator, realism, connection). Each card's body is built when the card
// is first expanded and refreshed from the model only while it is shown. Main thread only.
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

    // The card titles, top to bottom.
    static const std::vector<QString>& cardTitles();

    InspectorView(SimulatorModel& model, RigConnectionService& connection, UserDefaults& defaults,
                  QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;

    const std::vector<SectionCard*>& cards() const { return cards_; }
    SectionCard* card(const QString& title) const;

private:
    SectionCard* addCard(const QString& title, const QString& symbol, const QColor& tint, const QString& info,
                         std::function<QWidget*()> content, UserDefaults& defaults);

    SimulatorModel& model_;
    std::vector<SectionCard*> cards_;
};

}  // namespace varn::ui
