// A selectable label for a file or folder path: the path broken across at most `maxLines`
// lines after its separators (within a name only when that name alone is wider than the
// line), and, when it is longer than those lines hold, shortened in the middle with "…" so
// that its start and its file name both stay visible. The label takes the width its layout
// gives it. Copying a selection (Ctrl+C or the context menu) gives the characters of the full
// path it covers: the hidden middle where the selection spans the "…", never the inserted line
// breaks; copying with nothing selected gives the whole path. The full path is also the
// tooltip. Main thread only.
#pragma once

#include <QLabel>

#include <vector>

class QFontMetricsF;

namespace varn::ui {

class ElidedPathLabel final : public QLabel {
    Q_OBJECT

public:
    // A run of the shown text and the run of the full text it stands for: a piece of the
    // path (same length), a line break (no full text) or the "…" (the hidden middle).
    struct Piece {
        int shownStart = 0;
        int shownLength = 0;
        int fullStart = 0;
        int fullLength = 0;
    };
    struct Layout {
        QString shown;  // the lines joined with '\n'
        int lines = 0;
        bool elided = false;
        std::vector<Piece> pieces;
    };
    // Lays `text` out in lines no wider than `width` (at least one character each).
    static Layout layOut(const QString& text, const QFontMetricsF& metrics, double width, int maxLines);
    // The full-text position of a boundary of the shown text.
    static int fullPosition(const Layout& layout, int shownPosition, int fullLength);

    explicit ElidedPathLabel(int maxLines = 2, QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return path_; }
    bool isElided() const { return layout_.elided; }
    // What a copy puts on the clipboard now.
    QString copyText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void relayout();
    void copyToClipboard() const;

    int maxLines_;
    QString path_;
    Layout layout_;
};

}  // namespace varn::ui
