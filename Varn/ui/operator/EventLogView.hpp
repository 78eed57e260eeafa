// The "Event log" card's content in the diagnostics column: "No events yet." while the
// operator model's log is empty, else a 200-high scrolling list of its entries, oldest at the
// top, each with its time, its kind's symbol in the kind's colour and the message. When a new
// entry arrives the list glides to the newest row, also once the log is full and a new entry
// pushes the oldest out (the number of entries no longer changes then). Rows are added and
// dropped as the log changes, never rebuilt wholesale. Main thread only; the model must
// outlive the view.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorSubscriptions.hpp"

#include <QWidget>

#include <deque>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace varn::ui {

class EventLogView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int listHeight = 200;
    static constexpr int scrollMs = 150;

    explicit EventLogView(OperatorModel& model, QWidget* parent = nullptr);

    QLabel* emptyText() const { return empty_; }
    QScrollArea* scrollArea() const { return scroll_; }
    int rowCount() const { return int(rows_.size()); }
    QWidget* row(int index) const { return rows_[std::size_t(index)].widget; }
    // The glide to the newest row (running, finished or not yet started).
    QPropertyAnimation* scrollAnimation() const { return animation_; }

protected:
    // Symbols drawn in the palette's secondary colour are drawn again in a changed palette's.
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        Uuid id;
        QWidget* widget = nullptr;
    };

    void sync();
    QWidget* makeRow(const OperatorLogEntry& entry);
    void drawSymbol(QLabel* symbol) const;
    void scrollToNewest();

    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    QLabel* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QPropertyAnimation* animation_ = nullptr;
    std::deque<Row> rows_;
    bool ready_ = false;
};

}  // namespace varn::ui
