// The titled card that frames each section of the operator window's side panels: a header of
// a symbol and a title (subheadline, semibold, secondary colour) above the section's content,
// on a rounded surface in the control background colour with a faint outline. The card spans
// the full width its panel offers, whatever its content's width. Main thread only.
#pragma once

#include <QFrame>

class QVBoxLayout;

namespace varn::ui {

class SymbolLabel;

class PanelCard final : public QFrame {
    Q_OBJECT

public:
    static constexpr int padding = 12;
    static constexpr int headerSpacing = 10;
    static constexpr double cornerRadius = 10;

    // `contentSpacing` is the spacing of the content column the panel fills (body()).
    PanelCard(const QString& title, const QString& systemImage, int contentSpacing, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    SymbolLabel* header() const { return header_; }
    // The section's content column, leading-aligned; the caller adds its rows here.
    QVBoxLayout* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    SymbolLabel* header_;
    QVBoxLayout* body_;
};

}  // namespace varn::ui
