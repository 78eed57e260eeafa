/*
 * Gathers short texts that describe the build and the machine. Each public function returns
 * printable text even when its source is missing: "?", "unknown" or "Linux" stands in. Files are
 * read with a size limit on every call and nothing is cached.
 */
#include "Varn/diagnostics/SystemFacts.hpp"

#include "Varn/base/AtomicFile.hpp"
#include "VarnDiagnosticsCore/Utf8.hpp"

#include <sys/utsname.h>

#include <sstream>

namespace varn::diagnostics {

namespace {

constexpr size_t kSmallFileLimit = 65536;

// Text made only of blanks and line ends comes back empty, which the callers take as no value.
std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A firmware text: up to the first NUL byte, invalid UTF-8 replaced, trimmed.
std::optional<std::string> readModelFile(const std::filesystem::path& path)
{
    auto bytes = files::readRegularFile(path, kSmallFileLimit);
    if (!bytes) return std::nullopt;
    // Device-tree strings end with a NUL byte. Without one, find returns npos and substr keeps the
    // whole text.
    std::string text = bytes->substr(0, bytes->find('\0'));
    text = trimmed(utf8::repaired(text));
    if (text.empty()) return std::nullopt;
    return text;
}

// One value of an os-release file: quotes removed and backslash escapes undone.
std::string unquote(std::string value)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        // Escapes are undone only inside double quotes, as in a shell: "A \"B\"" becomes A "B",
        // while single-quoted text stays as it is.
        if (quote == '"') {
            std::string out;
            for (size_t i = 0; i < value.size(); ++i) {
                // A backslash at the very end has nothing to escape and is kept.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                out += value[i];
            }
            return out;
        }
    }
    return value;
}

}  // namespace

std::string appShortVersion()
{
#ifdef VARN_VERSION
    // The macro may be defined but empty, which counts as unknown too.
    if (std::string(VARN_VERSION).empty()) return "?";
    return VARN_VERSION;
#else
    return "?";
#endif
}

std::string appBuildNumber()
{
#ifdef VARN_BUILD_NUMBER
    if (std::string(VARN_BUILD_NUMBER).empty()) return "?";
    return VARN_BUILD_NUMBER;
#else
    return "?";
#endif
}

std::string hardwareModel(const std::filesystem::path& dmiProductName, const std::filesystem::path& deviceTreeModel)
{
    if (auto model = readModelFile(dmiProductName)) return *model;
    if (auto model = readModelFile(deviceTreeModel)) return *model;
    return "unknown";
}

std::string osVersionText(const std::filesystem::path& osRelease)
{
    std::string name;
    if (auto text = files::readRegularFile(osRelease, kSmallFileLimit)) {
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            // rfind with position 0 tests for a prefix, and 12 is the length of "PRETTY_NAME=".
            // The inner trim exposes the quotes to unquote, the outer one cleans the text within
            // them. If the key occurs twice, the last line wins.
            if (line.rfind("PRETTY_NAME=", 0) == 0) name = trimmed(unquote(trimmed(line.substr(12))));
        }
    }
    if (name.empty()) name = "Linux";
    name = utf8::repaired(name);
    struct utsname uts {};
    // If uname fails, the kernel part is left out and the name is returned alone.
    if (::uname(&uts) == 0) name += std::string(", kernel ") + uts.release;
    return name;
}

}  // namespace varn::diagnostics
