// The scorecard panel and the A/B compare panel of the simulator's inspector. The
// scorecard shows the current card's grade and overall score, one row per rated metric,
// the batch step test with its averaged result and the buttons that capture snapshots A
// and B; the compare panel shows the two snapshots side by side, metric by metric. Both
// read the simulator model and change it only through its operations. Main thread only.
#pragma once

#include "Varn/ui/simulator/ModelChangeFeed.hpp"

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;

namespace varn::ui {

class LiveText;

// The value texts of a metric in a scorecard row and in a compare cell ("n/a" when the
// metric does not apply).
QString scorecardRowValue(const MetricScore& score);
QString compareCellValue(const MetricScore& score);

// A snapshot's one-line tuning summary as rich text for its compare column: the items
// (separated by " · ") that the other snapshot's summary lacks in `emphasis`, the rest in
// `plain`; each item unbroken (its spaces non-breaking), so that a narrow column wraps only
// between items. Without the other summary nothing is emphasised.
QString summaryMarkup(const std::string& summary, const std::optional<std::string>& other, const QColor& plain,
                      const QColor& emphasis);

// The grade letter and the overall score on a capsule tinted with the grade colour.
class GradeBadge final : public QWidget {
    Q_OBJECT

public:
    explicit GradeBadge(QWidget* parent = nullptr);
    void setCard(const TuningScorecard& card);

    const QString& grade() const { return grade_; }
    const QString& scoreText() const { return score_; }
    const QColor& gradeColour() const { return colour_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString grade_;
    QString score_;
    QColor colour_;
};

// One metric of the scorecard: a dot in the rating colour, the title and the value.
class ScorecardRow final : public QWidget {
    Q_OBJECT

public:
    explicit ScorecardRow(QWidget* parent = nullptr);
    void setScore(const MetricScore& score);

    const MetricScore& score() const { return score_; }
    QColor dotColour() const;
    QColor valueColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MetricScore score_;
};

class ScorecardView final : public QWidget, public ModelView {
    Q_OBJECT

public:
    explicit ScorecardView(SimulatorModel& model, QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;

    int batchCount() const;
    GradeBadge* badge() const { return badge_; }
    const std::vector<ScorecardRow*>& rows() const { return rows_; }
    QPushButton* batchButton() const { return batchButton_; }
    QSpinBox* batchStepper() const { return batchStepper_; }
    LiveText* averageSettle() const { return avgSettle_; }
    LiveText* averageOvershoot() const { return avgOvershoot_; }
    // Which scenario the shown averages were measured in.
    QLabel* batchScenario() const { return batchScenario_; }
    QPushButton* snapshotAButton() const { return snapshotA_; }
    QPushButton* snapshotBButton() const { return snapshotB_; }
    QPushButton* clearButton() const { return clear_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showCard();
    void showBatch();

    SimulatorModel& model_;
    GradeBadge* badge_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    std::vector<ScorecardRow*> rows_;
    QPushButton* batchButton_ = nullptr;
    QSpinBox* batchStepper_ = nullptr;
    LiveText* avgSettle_ = nullptr;
    LiveText* avgOvershoot_ = nullptr;
    QLabel* batchScenario_ = nullptr;
    QPushButton* snapshotA_ = nullptr;
    QPushButton* snapshotB_ = nullptr;
    QPushButton* clear_ = nullptr;
    std::optional<bool> shownRunning_;
};

// One cell of the compare table: a dot and the value, or a faint dash without a score.
class CompareCell final : public QWidget {
    Q_OBJECT

public:
    explicit CompareCell(QWidget* parent = nullptr);
    void setScore(const std::optional<MetricScore>& score);

    QString text() const;
    QColor textColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<MetricScore> score_;
};

class ABCompareView final : public QWidget, public ModelView {
    Q_OBJECT

public:
    explicit ABCompareView(SimulatorModel& model, QWidget* parent = nullptr);

    void refresh(const FieldSet& changed) override;

    QPushButton* clearButton() const { return clear_; }
    QLabel* hint() const { return hint_; }
    QWidget* table() const { return table_; }
    // Per column (0 = A, 1 = B): the title, "not captured" or the scenario name, the summary.
    QLabel* columnTitle(int column) const { return columns_[column].slot; }
    QLabel* columnGrade(int column) const { return columns_[column].grade; }
    LiveText* columnStatus(int column) const { return columns_[column].status; }
    QLabel* columnSummary(int column) const { return columns_[column].summary; }
    CompareCell* cell(TuningMetric metric, int column) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Column {
        QLabel* slot = nullptr;
        QLabel* grade = nullptr;
        QLabel* score = nullptr;
        LiveText* status = nullptr;
        QLabel* summary = nullptr;
    };
    void showColumn(int column, const std::optional<SimulatorModel::TuningSnapshot>& snapshot,
                    const std::optional<SimulatorModel::TuningSnapshot>& other);

    SimulatorModel& model_;
    QPushButton* clear_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* table_ = nullptr;
    Column columns_[2];
    std::vector<std::pair<CompareCell*, CompareCell*>> cells_;  // in TuningMetric order
};

// Clears both snapshots (the "Clear" buttons of both panels).
void clearSnapshots(SimulatorModel& model);

}  // namespace varn::ui
