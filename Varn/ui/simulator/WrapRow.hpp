// A row of controls for the narrow inspector: leading items from the left edge, a trailing
// group against the right edge, and, where the row is too narrow for all of it, the items
// that do not fit moved onto the next line instead of being squeezed or pushed past the
// edge. Items are centred vertically on their line. Main thread only.
#pragma once

#include <QLayout>

#include <vector>

namespace varn::ui {

class WrapRow final : public QLayout {
public:
    explicit WrapRow(int spacing, QWidget* parent = nullptr);
    ~WrapRow() override;

    void addLeading(QWidget* widget);
    void addTrailing(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        bool trailing;
    };
    // Lays the items out in `rect` (or only measures); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    std::vector<Entry> entries_;
    bool nextTrailing_ = false;
};

}  // namespace varn::ui
