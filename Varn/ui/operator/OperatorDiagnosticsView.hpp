// The operator window's live diagnostics column on the right, 360 wide: a "Live diagnostics"
// header tagged "developer", then a scrolling stack of cards: "Telemetry", "Perception",
// "Benchmark clip", "Rig latency", "Feedforward tuning (PAN)" (only while the session drives
// the physical rig), "Event log" and "Diagnostics export". It shows what the tracker believes
// right now and holds the recorders and tests; every control acts through the operator model.
// The column keeps no state of its own: recordings keep running while it is hidden. Main
// thread only; the model must outlive the view.
#pragma once

#include "Varn/operator/OperatorModel.hpp"
#include "Varn/ui/operator/OperatorSubscriptions.hpp"
#include "core/base/Clock.hpp"

#include <QWidget>

class QScrollArea;

namespace varn::ui {

class BenchClipSection;
class DiagnosticsExportSection;
class EventLogView;
class FeedforwardSection;
class LatencyTestSection;
class PanelCard;
class PerceptionSection;
class TelemetrySection;

class OperatorDiagnosticsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 360;

    // `clock` gives the wall time a bench clip's elapsed time counts to.
    explicit OperatorDiagnosticsView(OperatorModel& model, QWidget* parent = nullptr,
                                     const Clock& clock = SystemClock::shared());

    QScrollArea* scrollArea() const { return scroll_; }
    TelemetrySection* telemetry() const { return telemetry_; }
    PerceptionSection* perception() const { return perception_; }
    BenchClipSection* benchClip() const { return benchClip_; }
    LatencyTestSection* latency() const { return latency_; }
    PanelCard* feedforwardCard() const { return feedforwardCard_; }
    FeedforwardSection* feedforward() const { return feedforward_; }
    EventLogView* eventLog() const { return eventLog_; }
    DiagnosticsExportSection* diagnosticsExport() const { return export_; }

private:
    OperatorModel& model_;
    OperatorSubscriptions subscriptions_;
    QScrollArea* scroll_ = nullptr;
    TelemetrySection* telemetry_ = nullptr;
    PerceptionSection* perception_ = nullptr;
    BenchClipSection* benchClip_ = nullptr;
    LatencyTestSection* latency_ = nullptr;
    PanelCard* feedforwardCard_ = nullptr;
    FeedforwardSection* feedforward_ = nullptr;
    EventLogView* eventLog_ = nullptr;
    DiagnosticsExportSection* export_ = nullptr;
};

}  // namespace varn::ui
