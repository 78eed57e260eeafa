// A failed diagnostics export, as the export and its destination checks report it.
#pragma once

#include <string>

namespace varn {

// The domain ("posix" for file-system steps, "varn.diagnostics" for the archive), a numeric
// code and the text shown to the user.
struct DiagnosticsError {
    std::string domain;
    int code = 0;
    std::string description;
};

}  // namespace varn
