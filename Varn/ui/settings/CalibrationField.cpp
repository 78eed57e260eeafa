/*
 * Carries a number between a value binding and a row of widgets, once for doubles and once for
 * 64-bit integers. The base class owns the widgets and the sequence: a finished edit goes through
 * commit and commitText, a stepper click through stepBy, and both then read the bound value back
 * into the field. The subclasses supply the parsing, formatting and writing. The text last put
 * into the field is remembered in shown_, which lets commit tell an edit from a mere loss of focus
 * and lets refresh leave unfinished typing alone while the value is unchanged.
 */
#include "Varn/ui/settings/CalibrationField.hpp"

#include "Varn/ui/common/Stepper.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "core/base/Format.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn::ui {

// Leaves the field and the default caption empty: the formatting functions are pure virtual while
// the base is being constructed, so each subclass calls finishSetup at the end of its own
// constructor.
CalibrationFieldRow::CalibrationFieldRow(const QString& title, const QString& unit, const std::optional<QString>& help,
                                         QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(title, this)),
      field_(new QLineEdit(this)),
      stepper_(new Stepper(this)),
      unit_(new QLabel(unit, this)),
      caption_(new QLabel(this)),
      note_(nullptr)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* row = new QHBoxLayout;
    row->setSpacing(kRowSpacing);
    title_->setFont(ui::font(TextStyle::body));
    title_->setFixedWidth(kTitleWidth);
    title_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    row->addWidget(title_);

    field_->setFont(ui::font(TextStyle::body, QFont::Normal, true));
    field_->setFixedWidth(kTextFieldWidth);
    field_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    field_->setAccessibleName(title);
    if (help) field_->setToolTip(*help);
    row->addWidget(field_);

    stepper_->setAccessibleName(title);
    row->addWidget(stepper_);

    styleLabel(unit_, TextStyle::caption, QFont::Normal, TextTone::secondary);
    unit_->setMinimumWidth(kUnitMinWidth);
    unit_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    row->addWidget(unit_);
    row->addStretch(1);

    styleLabel(caption_, TextStyle::caption2, QFont::Normal, TextTone::tertiary);
    row->addWidget(caption_);
    column->addLayout(row);

    if (help) {
        help_ = wrappingLabel(*help, TextStyle::caption2, TextTone::secondary, this);
        auto* helpRow = new QHBoxLayout;
        helpRow->setContentsMargins(kHelpIndent, 0, 0, 0);
        helpRow->addWidget(help_);
        column->addLayout(helpRow);
    }

    note_ = wrappingLabel(QString(), TextStyle::caption2, TextColour::readableOn(NamedColour::orange, QPalette::Window),
                          this);
    note_->hide();
    auto* noteRow = new QHBoxLayout;
    noteRow->setContentsMargins(kHelpIndent, 0, 0, 0);
    noteRow->addWidget(note_);
    column->addLayout(noteRow);

    connect(field_, &QLineEdit::editingFinished, this, &CalibrationFieldRow::commit);
    connect(stepper_, &Stepper::stepped, this, [this](int direction) {
        stepBy(direction);
        // Cleared explicitly because showValue(false) returns early when the text is unchanged, as
        // after a step at the end of the range, and an old note would then stay.
        showNote(std::nullopt);
        showValue(false);
    });
}

void CalibrationFieldRow::finishSetup()
{
    caption_->setText(QStringLiteral("default ") + formattedDefault());
    showValue(true);
}

void CalibrationFieldRow::refresh() { showValue(false); }

// Without force the field is rewritten only when the formatted value differs from shown_. With
// force it is overwritten in any case, typing included, and the note is left to the caller.
void CalibrationFieldRow::showValue(bool force)
{
    const QString text = formattedValue();
    if (!force && hasShown_ && text == shown_) return;
    // The value changed from elsewhere: the note no longer describes it.
    if (!force) showNote(std::nullopt);
    shown_ = text;
    hasShown_ = true;
    field_->setText(text);
}

void CalibrationFieldRow::commit()
{
    // Leaving the field as shown writes nothing: the shown text may be rounded.
    const QString text = field_->text();
    // With two decimals a stored 1.2345 shows as 1.23, and committing that untouched would store
    // 1.23. The test also covers the second editingFinished when focus leaves after Return: the
    // text equals shown_ by then, so the note survives.
    if (hasShown_ && text == shown_) return;
    // Text that does not parse changes nothing; either way the field shows the bound value,
    // formatted, again (the owner may have clamped what was written), and says why when that
    // is not what was typed.
    const NumberEntry entry = commitText(text);
    // Force is needed because after unparsable text the formatted value still equals shown_ while
    // the field holds what was typed. The note comes last, since a refresh set off by the write
    // may clear it.
    showValue(true);
    showNote(entryNote(entry, limits()));
}

void CalibrationFieldRow::showNote(const std::optional<QString>& note)
{
    note_->setText(note.value_or(QString()));
    note_->setVisible(note.has_value());
}

void CalibrationFieldRow::changeEvent(QEvent* event)
{
    // The field's separators and digits belong to the old locale, and commit would parse them by
    // the new one, so the text is rewritten by force. Uncommitted typing is lost.
    if (event->type() == QEvent::LocaleChange) {
        caption_->setText(QStringLiteral("default ") + formattedDefault());
        showValue(true);
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------

CalibrationField::CalibrationField(const QString& title, const QString& unit, ValueBinding<double> value, Range range,
                                   double step, int decimals, double defaultValue, const std::optional<QString>& help,
                                   QWidget* parent)
    : CalibrationFieldRow(title, unit, help, parent),
      value_(std::move(value)),
      range_(range),
      step_(step),
      decimals_(std::max(0, decimals)),
      default_(defaultValue)
{
    // Comes after all members are set, since the virtual calls it leads to read value_, decimals_
    // and default_.
    finishSetup();
}

QString CalibrationField::format(const QLocale& locale, double value, int decimals)
{
    if (!std::isfinite(value)) return locale.toString(value);
    QString text = locale.toString(value, 'f', std::max(0, decimals));
    const QString point = locale.decimalPoint();
    // With two decimals 2.50 becomes 2.5, 2.00 becomes 2, and -0.001 becomes -0, which the last
    // step turns into 0. Only fraction digits are trimmed, so 100 shown without decimals keeps its
    // zeros.
    if (decimals > 0 && text.contains(point)) {
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero)) text.chop(zero.size());
        if (text.endsWith(point)) text.chop(point.size());
    }
    // Rounding a small negative value to no digits leaves "-0".
    if (locale.toDouble(text) == 0.0) text = locale.toString(0);
    return text;
}

std::optional<double> CalibrationField::parse(const QLocale& locale, const QString& text)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return value;
}

QString CalibrationField::formattedValue() const { return format(locale(), value_.get(), decimals_); }

QString CalibrationField::formattedDefault() const { return format(locale(), default_, decimals_); }

NumberEntry CalibrationField::commitText(const QString& text)
{
    NumberEntry entry{text, parse(locale(), text)};
    if (entry.parsed) {
        // What is stored is what the field can show.
        entry.written = roundHalfAway(*entry.parsed, decimals_);
        value_.set(entry.written);
    }
    // Read after the write, and also when nothing parsed, so it holds what the setter really kept.
    entry.stored = value_.get();
    return entry;
}

EntryLimits CalibrationField::limits() const
{
    // The formatter captures this, so the limits must not be kept longer than the field; commit
    // uses them at once.
    return {range_.lower, range_.upper, false, [this](double v) { return format(locale(), v, decimals_); }};
}

void CalibrationField::stepBy(int direction)
{
    // Steps from the full stored value, not the rounded text. A value typed outside the range
    // lands on its nearer end: with a range of 0 to 10 and a step of 1, 15 goes to 10 in either
    // direction. The clamp needs lower <= upper.
    value_.set(std::clamp(value_.get() + direction * step_, range_.lower, range_.upper));
}

// ---------------------------------------------------------------------------------------------

CalibrationIntField::CalibrationIntField(const QString& title, const QString& unit, ValueBinding<int64_t> value,
                                         Range range, int64_t step, int64_t defaultValue,
                                         const std::optional<QString>& help, QWidget* parent)
    : CalibrationFieldRow(title, unit, help, parent),
      value_(std::move(value)),
      range_(range),
      step_(step),
      default_(defaultValue)
{
    finishSetup();
}

std::optional<int64_t> CalibrationIntField::parse(const QLocale& locale, const QString& text)
{
    bool ok = false;
    // A fraction makes the conversion fail, as does a number beyond 64 bits, so such text is
    // dropped and not rounded.
    const qlonglong value = locale.toLongLong(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return int64_t(value);
}

QString CalibrationIntField::formattedValue() const { return locale().toString(qlonglong(value_.get())); }

// Plain digits without grouping, unlike formattedValue, which follows the locale.
QString CalibrationIntField::formattedDefault() const { return QString::asprintf("%lld", (long long)default_); }

NumberEntry CalibrationIntField::commitText(const QString& text)
{
    NumberEntry entry{text, std::nullopt};
    if (const auto parsed = parse(locale(), text)) {
        // The binding receives the integer itself; the entry holds copies as doubles, exact up to
        // 2^53.
        entry.parsed = entry.written = double(*parsed);
        value_.set(*parsed);
    }
    entry.stored = double(value_.get());
    return entry;
}

EntryLimits CalibrationIntField::limits() const
{
    return {double(range_.lower), double(range_.upper), true,
            [this](double v) { return locale().toString(qlonglong(v)); }};
}

void CalibrationIntField::stepBy(int direction)
{
    // Saturating, so a step at the ends of the integer range cannot overflow.
    const int64_t current = value_.get();
    int64_t next = current;
    // Only the sign of the direction counts, where CalibrationField multiplies by it. Zero keeps
    // the current value, which is still clamped and written.
    if (direction > 0) {
        // The limit is moved by the step instead of the value, as signed overflow is undefined. At
        // two below the maximum with a step of 5, the value exceeds maximum - 5 and next becomes
        // the maximum. This relies on a step that is not negative.
        next = current > std::numeric_limits<int64_t>::max() - step_ ? std::numeric_limits<int64_t>::max()
                                                                      : current + step_;
    } else if (direction < 0) {
        next = current < std::numeric_limits<int64_t>::min() + step_ ? std::numeric_limits<int64_t>::min()
                                                                      : current - step_;
    }
    value_.set(std::clamp(next, range_.lower, range_.upper));
}

}  // namespace varn::ui
