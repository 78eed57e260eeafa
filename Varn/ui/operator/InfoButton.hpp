// The small "i" button after a row's title in the operator window's side panels: hovering
// shows the row's help text as a tooltip; a click opens the same text in a popover below the
// button, 260 wide and as tall as the text needs; a click elsewhere or a second click on the
// button closes it. Main thread only.
#pragma once

#include "Varn/ui/common/HelpPopover.hpp"

#include <QPointer>
#include <QToolButton>

namespace varn::ui {

class InfoButton final : public QToolButton {
    Q_OBJECT

public:
    static constexpr int popoverTextWidth = 260 - 2 * 12;
    static constexpr int popoverPadding = 12;

    explicit InfoButton(const QString& helpText, QWidget* parent = nullptr);

    const QString& helpText() const { return helpText_; }
    // Whether the popover is open.
    bool isShowing() const { return !popover_.isNull(); }
    // The open popover, or nullptr.
    HelpPopover* popover() const { return popover_; }

    void setShowing(bool showing);

protected:
    // The symbol is drawn again in a changed palette's secondary colour.
    void changeEvent(QEvent* event) override;

private:
    void drawSymbol();

    QString helpText_;
    QPointer<HelpPopover> popover_;
};

}  // namespace varn::ui
