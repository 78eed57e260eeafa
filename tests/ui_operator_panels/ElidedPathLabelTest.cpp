// The two-line path label: a path that fits is broken across the lines after its separators,
// a longer one keeps its start and its end around "…", and a copy gives the characters of the
// full path the selection covers.
#include "Varn/ui/common/ElidedPathLabel.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "tests/support/QtWidgetsApp.hpp"
#include "tests/ui_settings/QStringPrinter.hpp"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace varn::ui {
namespace {

class ElidedPathLabelTest : public ::testing::Test {
protected:
    ElidedPathLabelTest() : metrics(font()) { test::widgetsApp(); }

    static QFont font()
    {
        test::widgetsApp();
        return monospacedFont(TextStyle::caption2);
    }
    // The width of n characters of the monospaced font, with a little room.
    double columns(int n) const { return metrics.horizontalAdvance(QString(n, 'x')) + 0.5; }

    QFontMetricsF metrics;
};

TEST_F(ElidedPathLabelTest, LinesBreakAfterSeparatorsAndLongPathsLoseTheirMiddle)
{
    const QString path = "/home/ada/.local/share/Kelvo/operator-trace-20260101-120000.csv";  // 62 characters

    auto one = ElidedPathLabel::layOut(path, metrics, columns(80), 2);
    EXPECT_EQ(one.shown, path);
    EXPECT_EQ(one.lines, 1);
    EXPECT_FALSE(one.elided);

    // Forty columns would cut "operator-trace" after "operator-tr": the line ends at the
    // separator before the name instead.
    auto two = ElidedPathLabel::layOut(path, metrics, columns(40), 2);
    EXPECT_EQ(two.shown, "/home/ada/.local/share/Kelvo/\noperator-trace-20260101-120000.csv");
    EXPECT_EQ(two.lines, 2);
    EXPECT_FALSE(two.elided);

    auto shortened = ElidedPathLabel::layOut(path, metrics, columns(20), 2);
    EXPECT_TRUE(shortened.elided);
    EXPECT_EQ(shortened.lines, 2);
    QStringList lines = shortened.shown.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "/home/ada/.local/") << "the start, up to a separator";
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("\u2026")));
    EXPECT_TRUE(path.endsWith(lines[1].mid(1))) << "a file name wider than the line keeps its end";
    EXPECT_GE(lines[1].size(), 16);

    // Where a separator fits beside the "…", the end starts there.
    const QString clip = "/home/ada/.local/share/Kelvo/BenchClips/S3-crossing/clip-0001.mov";
    auto tail = ElidedPathLabel::layOut(clip, metrics, columns(30), 2);
    EXPECT_TRUE(tail.elided);
    EXPECT_EQ(tail.shown, "/home/ada/.local/share/Kelvo/\n" + QString::fromUtf8("\u2026") + "/S3-crossing/clip-0001.mov");

    // A name wider than the line is still cut, and a very narrow label shows something of both
    // ends.
    const QString longName = "/tmp/" + QString(30, 'n') + ".zip";
    auto cut = ElidedPathLabel::layOut(longName, metrics, columns(20), 3);
    EXPECT_EQ(cut.shown, "/tmp/\n" + QString(20, 'n') + "\n" + QString(10, 'n') + ".zip");
    auto narrow = ElidedPathLabel::layOut(path, metrics, 1, 2);
    lines = narrow.shown.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "/");
    EXPECT_TRUE(narrow.shown.endsWith("v"));
}

TEST_F(ElidedPathLabelTest, CopyGivesTheFullPathItCovers)
{
    const QString path = "/home/ada/.local/share/Kelvo/BenchClips/S3-crossing-20260101-120000";
    ElidedPathLabel label(2);
    label.setFont(font());
    label.setPath(path);
    label.resize(int(columns(24)), 40);
    label.show();
    ASSERT_TRUE(label.isElided());
    EXPECT_EQ(label.toolTip(), path);
    EXPECT_EQ(label.copyText(), path) << "nothing selected: the whole path";

    const QString shown = label.text();
    const int ellipsis = int(shown.indexOf(QString::fromUtf8("\u2026")));
    // Across the line break and the "…": the hidden middle comes back, the break does not.
    label.setSelection(20, ellipsis + 3 - 20);
    const int tailStart = int(path.size()) - (int(shown.size()) - ellipsis - 1);
    EXPECT_EQ(label.copyText(), path.mid(20, tailStart + 2 - 20));
    // Within the first line: exactly what is shown.
    label.setSelection(1, 4);
    EXPECT_EQ(label.copyText(), "home");
}

}  // namespace
}  // namespace varn::ui
