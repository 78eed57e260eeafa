// One card of the simulator's inspector: a header with a disclosure chevron, a tinted
// symbol, a bold title and, when the card has an explanation, an info button whose popover
// and tooltip show it; below, the card's body, which the header shows and hides. Whether
// the card is expanded is remembered in the user defaults under "section.expanded." and
// the title, across launches; cards with the same title share the flag. The body is built
// the first time it is shown, so a collapsed card costs only its header. Generic: knows
// nothing of the simulator. Main thread only.
#pragma once

#include "core/base/UserDefaults.hpp"

#include <QColor>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace varn::ui {

class DisclosureBody;
class DisclosureHeader;

class SectionCard final : public QFrame {
    Q_OBJECT

public:
    using ContentFactory = std::function<QWidget*()>;

    SectionCard(const QString& title, const QString& systemImage, const QColor& tint,
                const std::optional<QString>& info, ContentFactory content, UserDefaults& defaults,
                QWidget* parent = nullptr);

    static std::string expandedKey(const QString& title);

    const QString& title() const { return title_; }
    bool isExpanded() const { return expanded_; }
    // Shows or hides the body and remembers the choice.
    void setExpanded(bool expanded);
    // The body, or nullptr until the card was first expanded.
    QWidget* content() const { return content_; }

    DisclosureHeader* header() const { return header_; }
    // nullptr for a card without an explanation.
    QToolButton* infoButton() const { return infoButton_; }
    DisclosureBody* body() const { return body_; }
    // The explanation's popover while it is open, else nullptr.
    QWidget* infoPopover() const { return popover_; }
    void showInfo();

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyExpanded(bool animated);

    QString title_;
    std::optional<QString> info_;
    ContentFactory factory_;
    UserDefaults& defaults_;
    bool expanded_ = true;
    DisclosureHeader* header_ = nullptr;
    QToolButton* infoButton_ = nullptr;
    DisclosureBody* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* content_ = nullptr;
    // Cleared by Qt when the popover goes, including while this card is being destroyed.
    QPointer<QWidget> popover_;
};

}  // namespace varn::ui
