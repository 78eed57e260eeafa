// What a number field tells the operator when a committed entry was not stored as typed: text
// that is no number, a value outside the range the setting keeps, more decimals than the field
// keeps. A field that reverted or clamped without a word would leave the operator believing
// the typed value is in use. Used by the rig settings' calibration fields and the operator
// window's field-of-view field. Main thread only (formats in a QLocale).
#pragma once

#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

namespace varn::ui {

struct NumberEntry {
    QString typed;                 // the committed text
    std::optional<double> parsed;  // none: the text is not a number of the field's kind
    double written = 0;            // what the field wrote through its binding (parsed, rounded)
    double stored = 0;             // the value read back afterwards
};

struct EntryLimits {
    double lower = 0;
    double upper = 0;
    bool wholeNumbers = false;
    // The field's own formatting of a value, as it shows it.
    std::function<QString(double)> show;
};

// The note for `entry`, or none when the stored value is the one typed.
std::optional<QString> entryNote(const NumberEntry& entry, const EntryLimits& limits);

}  // namespace varn::ui
