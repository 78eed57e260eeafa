/*
 * Turns each operator log kind into its fixed text name, spelled like its enumerator.
 */
#include "Varn/operator/EngineEvents.hpp"

namespace varn {

const char* operatorLogKindName(OperatorLogKind kind)
{
    switch (kind) {
    case OperatorLogKind::lock: return "lock";
    case OperatorLogKind::lost: return "lost";
    case OperatorLogKind::eStop: return "eStop";
    case OperatorLogKind::clear: return "clear";
    case OperatorLogKind::watchdog: return "watchdog";
    case OperatorLogKind::camera: return "camera";
    case OperatorLogKind::link: return "link";
    case OperatorLogKind::info: return "info";
    }
    // Reached only by a value outside the enumerators; it falls back to the info name.
    return "info";
}

}  // namespace varn
