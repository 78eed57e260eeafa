/*
 * Builds the sentence shown after a number entry by comparing what was typed, parsed, written and
 * stored. entryNote settles empty text, unparsable text and an exact match first, then leaves the
 * wording of the cause to reason.
 */
#include "Varn/ui/common/EntryNote.hpp"

#include <cmath>

namespace varn::ui {

namespace {

QString quoted(const QString& text)
{
    return QStringLiteral("\u201c") + text + QStringLiteral("\u201d");
}

// Why the stored value differs from the number typed.
QString reason(const NumberEntry& entry, const EntryLimits& limits, const QString& typed)
{
    // Needs a parsed number; entryNote has already returned when there is none.
    const double value = *entry.parsed;
    if (!std::isfinite(value)) return quoted(typed) + QStringLiteral(" is not a usable number");
    if (value < limits.lower)
        return typed + QStringLiteral(" is below ") + limits.show(limits.lower) +
               QStringLiteral(", the least this setting takes");
    if (value > limits.upper)
        return typed + QStringLiteral(" is above ") + limits.show(limits.upper) +
               QStringLiteral(", the most this setting takes");
    // Reached only for a finite value within the limits: 1.234 written as 1.23 ends here.
    if (entry.written != value) return typed + QStringLiteral(" has more decimals than this field keeps");
    return typed + QStringLiteral(" was not taken as typed");
}

}  // namespace

std::optional<QString> entryNote(const NumberEntry& entry, const EntryLimits& limits)
{
    const QString typed = entry.typed.trimmed();
    const QString shown = limits.show(entry.stored);
    if (typed.isEmpty()) return QStringLiteral("Nothing entered \u2014 kept ") + shown;
    if (!entry.parsed) {
        const QString kind = limits.wholeNumbers ? QStringLiteral(" is not a whole number")
                                                 : QStringLiteral(" is not a number");
        return quoted(typed) + kind + QStringLiteral(" \u2014 kept ") + shown;
    }
    // The comparison is exact, and a parsed NaN never equals anything, so it still gets a note.
    if (entry.stored == *entry.parsed) return std::nullopt;
    return reason(entry, limits, typed) + QStringLiteral(" \u2014 stored ") + shown;
}

}  // namespace varn::ui
