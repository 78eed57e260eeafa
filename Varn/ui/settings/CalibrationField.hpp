// The two row views of every numeric calibration value in the rig settings: a title, a number
// text field, a stepper, the unit, the default value and an optional help line underneath.
// CalibrationField edits a decimal value, CalibrationIntField an integer. They only read and
// write the value they are bound to; clamping and saving belong to whatever the binding writes
// (in the rig pane: the calibration store).
//
// Typing writes the value when the edit is committed (Return, or focus leaving the field),
// parsed in the widget's locale, rounded to the decimals the field shows and not clamped; text
// that does not parse is dropped and the current value shown again. A commit that leaves the
// text as shown writes nothing. When what is stored afterwards is not what was typed (no
// number, clamped by the owner, rounded), a note under the row says so and why; it stays
// until the next edit of the row or a change of the value from elsewhere. Each stepper click
// writes the value plus or minus the step, kept within the range. The owner calls refresh()
// when the bound value may have changed. Main thread only.
#pragma once

#include "Varn/ui/common/EntryNote.hpp"

#include <QLocale>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace varn::ui {

class Stepper;

// A two-way binding: how to read the value and how to write it.
template <class T>
struct ValueBinding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// What the two field kinds share: the row, its commit and step handling and the refresh.
class CalibrationFieldRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTitleWidth = 132;
    static constexpr int kTextFieldWidth = 92;
    static constexpr int kRowSpacing = 8;
    static constexpr int kUnitMinWidth = 36;
    // The help line starts under the text field.
    static constexpr int kHelpIndent = kTitleWidth + kRowSpacing;

    QLineEdit* textField() const { return field_; }
    Stepper* stepper() const { return stepper_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* unitLabel() const { return unit_; }
    QLabel* defaultCaption() const { return caption_; }
    // Null when the row has no help line.
    QLabel* helpLabel() const { return help_; }
    // The note on the last commit; hidden when there is none.
    QLabel* noteLabel() const { return note_; }

    // Shows the bound value again when it differs from what the field shows.
    void refresh();

protected:
    CalibrationFieldRow(const QString& title, const QString& unit, const std::optional<QString>& help, QWidget* parent);

    // Called by the subclasses' constructors once they can format.
    void finishSetup();

    // The bound value formatted for the text field, and the default caption's number.
    virtual QString formattedValue() const = 0;
    virtual QString formattedDefault() const = 0;
    // Parses `text` and, when it is a number, writes it through the binding; says what was
    // parsed, written and read back.
    virtual NumberEntry commitText(const QString& text) = 0;
    virtual EntryLimits limits() const = 0;
    virtual void stepBy(int direction) = 0;

    void changeEvent(QEvent* event) override;

private:
    void commit();
    void showValue(bool force);
    void showNote(const std::optional<QString>& note);

    QLabel* title_;
    QLineEdit* field_;
    Stepper* stepper_;
    QLabel* unit_;
    QLabel* caption_;
    QLabel* help_ = nullptr;
    QLabel* note_;
    QString shown_;
    bool hasShown_ = false;
};

class CalibrationField final : public CalibrationFieldRow {
    Q_OBJECT

public:
    struct Range {
        double lower;
        double upper;
    };

    CalibrationField(const QString& title, const QString& unit, ValueBinding<double> value, Range range, double step,
                     int decimals, double defaultValue, const std::optional<QString>& help, QWidget* parent = nullptr);

    // `value` in `locale` with between 0 and `decimals` fraction digits (trailing zeros dropped),
    // with the locale's grouping and decimal separator.
    static QString format(const QLocale& locale, double value, int decimals);
    // Leading and trailing blanks are ignored; none when the text is not a number.
    static std::optional<double> parse(const QLocale& locale, const QString& text);

protected:
    QString formattedValue() const override;
    QString formattedDefault() const override;
    NumberEntry commitText(const QString& text) override;
    EntryLimits limits() const override;
    void stepBy(int direction) override;

private:
    ValueBinding<double> value_;
    Range range_;
    double step_;
    int decimals_;
    double default_;
};

class CalibrationIntField final : public CalibrationFieldRow {
    Q_OBJECT

public:
    struct Range {
        int64_t lower;
        int64_t upper;
    };

    CalibrationIntField(const QString& title, const QString& unit, ValueBinding<int64_t> value, Range range,
                        int64_t step, int64_t defaultValue, const std::optional<QString>& help,
                        QWidget* parent = nullptr);

    static std::optional<int64_t> parse(const QLocale& locale, const QString& text);

protected:
    QString formattedValue() const override;
    QString formattedDefault() const override;
    NumberEntry commitText(const QString& text) override;
    EntryLimits limits() const override;
    void stepBy(int direction) override;

private:
    ValueBinding<int64_t> value_;
    Range range_;
    int64_t step_;
    int64_t default_;
};

}  // namespace varn::ui
