/*
 * Builds printf-style text with std::to_chars for floating values, so the decimal mark stays a
 * point, and adds rounding and angle wrapping on top. vformat walks the format string, parses each
 * % sequence into a Directive and reads the matching argument from the va_list. Floating values
 * then go to formatFloating, which also pads them itself; integers, characters, strings and
 * pointers go to formatWithC, which rebuilds the directive for snprintf. The rounding and angle
 * helpers adjust a number first and then print it through format. Nothing is kept between calls.
 */
#include "core/base/Format.hpp"

#include <charconv>
#include <cmath>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace varn {

namespace {

// One parsed % sequence. A width or precision of -1 means it was not given, which differs from an
// explicit 0: 2.7 prints as "3" with precision 0 but as "2.700000" with none. At most two letters
// go into length, so its last byte stays zero and it can be read as a C string.
struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
    char length[3] = {0, 0, 0};
    char conversion = 0;
};

// Widens body to the directive's width, counted in bytes; a longer body is never cut. Left
// alignment is tested first, so it overrides zero filling.
std::string pad(std::string body, const Directive& directive, bool numeric)
{
    if (directive.width < 0 || int(body.size()) >= directive.width) return body;
    const size_t fill = size_t(directive.width) - body.size();
    if (directive.left) return body + std::string(fill, ' ');
    // Zeros go between the sign or 0x prefix and the digits: "-3.14" at width 8 becomes
    // "-0003.14", and "-0x1p+0" at width 10 becomes "-0x0001p+0". Both x and X are tested because
    // upper-casing is done before padding.
    if (directive.zero && numeric) {
        size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        if (body.size() > signLen + 1 && body[signLen] == '0' && (body[signLen + 1] == 'x' || body[signLen + 1] == 'X'))
            signLen += 2;
        return body.substr(0, signLen) + std::string(fill, '0') + body.substr(signLen);
    }
    return std::string(fill, ' ') + body;
}

std::string formatFloating(double value, const Directive& directive)
{
    const char conv = directive.conversion;
    const bool upper = conv == 'F' || conv == 'E' || conv == 'G' || conv == 'A';
    std::string body;
    // Infinity and NaN are spelled here, and the isfinite argument to pad below keeps them from
    // being filled with zeros. The sign bit is read directly because a NaN compares false with
    // everything, so a test for less than zero would miss it.
    if (std::isnan(value) || std::isinf(value)) {
        body = std::isnan(value) ? "nan" : "inf";
        if (std::signbit(value)) body.insert(body.begin(), '-');
    } else {
        char buffer[512];
        std::chars_format fmt = std::chars_format::general;
        switch (conv) {
        case 'f': case 'F': fmt = std::chars_format::fixed; break;
        case 'e': case 'E': fmt = std::chars_format::scientific; break;
        case 'a': case 'A': fmt = std::chars_format::hex; break;
        default: fmt = std::chars_format::general; break;
        }
        int precision = directive.precision;
        // A missing precision means 6, as in printf, except for hex, where to_chars without a
        // precision writes the shortest digits that give the exact value back.
        if (precision < 0 && fmt != std::chars_format::hex) precision = 6;
        std::to_chars_result result = precision < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, fmt)
                                                    : std::to_chars(buffer, buffer + sizeof buffer, value, fmt, precision);
        if (result.ec != std::errc()) {
            // Only extreme fixed-notation values overflow the buffer: fall back to scientific.
            result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 17);
        }
        body.assign(buffer, result.ptr);
        // to_chars leaves out the 0x that printf writes for %a, so it is put in after a minus sign
        // if there is one.
        if (fmt == std::chars_format::hex) {
            const bool neg = !body.empty() && body[0] == '-';
            body.insert(neg ? 1 : 0, "0x");
        }
        if (directive.alt && fmt == std::chars_format::fixed && directive.precision == 0) body += '.';
    }
    // Runs over the whole body, so the exponent letter, the hex prefix and digits, and "inf" or
    // "nan" all change together.
    if (upper)
        for (auto& c : body) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Only a body without a minus gets a mark, and plus wins when both flags are set. This comes
    // before padding so that the mark counts towards the width.
    if (!body.empty() && body[0] != '-') {
        if (directive.plus) body.insert(body.begin(), '+');
        else if (directive.space) body.insert(body.begin(), ' ');
    }
    return pad(std::move(body), directive, std::isfinite(value));
}

// Integers, characters, strings and pointers never depend on LC_NUMERIC without the ' flag,
// which this formatter does not accept: hand them to snprintf one at a time.
template <class T>
std::string formatWithC(const Directive& directive, T value)
{
    // Writes the directive back as a format for one value: zero flag, width 5, length l and
    // conversion d give "%05ld". T must be the type that length and conversion call for, since
    // snprintf cannot check it; the switch in vformat makes that match.
    std::string f = "%";
    if (directive.left) f += '-';
    if (directive.plus) f += '+';
    if (directive.space) f += ' ';
    if (directive.alt) f += '#';
    if (directive.zero) f += '0';
    if (directive.width >= 0) f += std::to_string(directive.width);
    if (directive.precision >= 0) f += "." + std::to_string(directive.precision);
    f += directive.length;
    f += directive.conversion;
    // The first call only measures. The second needs one byte more for the terminator, which the
    // resize then drops.
    const int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0) return {};
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), f.c_str(), value);
    out.resize(size_t(n));
    return out;
}

}  // namespace

// Consumes args from left to right: a '*' width, then a '*' precision, then the value. Changing
// that order, or reading a value with the wrong type, would misread every argument after it. A
// null fmt gives an empty string.
std::string vformat(const char* fmt, va_list args)
{
    std::string out;
    if (!fmt) return out;
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            // Plain text up to the next % is copied in one piece.
            const char* next = std::strchr(p, '%');
            if (!next) next = p + std::strlen(p);
            out.append(p, next);
            p = next;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        Directive directive;
        for (;; ++p) {
            if (*p == '-') directive.left = true;
            else if (*p == '+') directive.plus = true;
            else if (*p == ' ') directive.space = true;
            else if (*p == '#') directive.alt = true;
            else if (*p == '0') directive.zero = true;
            else break;
        }
        if (*p == '*') {
            directive.width = va_arg(args, int);
            // A negative '*' width asks for left alignment: -8 becomes the left flag and width 8.
            if (directive.width < 0) {
                directive.left = true;
                directive.width = -directive.width;
            }
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            // A leading 0 has already been taken as a flag, so "%08.3f" gives the zero flag, width
            // 8 and precision 3.
            directive.width = 0;
            while (*p >= '0' && *p <= '9') directive.width = directive.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            // A dot with no digits after it means precision 0, not a missing one.
            directive.precision = 0;
            if (*p == '*') {
                // A negative value stays as it is, and both formatters treat it as no precision
                // given.
                directive.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') directive.precision = directive.precision * 10 + (*p++ - '0');
            }
        }
        int li = 0;
        while (li < 2 && (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L'))
            directive.length[li++] = *p++;
        directive.conversion = *p;
        // The format ended inside a directive: nothing is written for it, and no value is read.
        if (!*p) break;
        ++p;
        const std::string_view len(directive.length);
        // char and short arguments arrive promoted to int, so h and hh take the int branch; the
        // length letters passed on to snprintf do the narrowing.
        switch (directive.conversion) {
        case 'd': case 'i':
            if (len == "ll") out += formatWithC(directive, va_arg(args, long long));
            else if (len == "l") out += formatWithC(directive, va_arg(args, long));
            else if (len == "z" || len == "t") out += formatWithC(directive, va_arg(args, std::ptrdiff_t));
            else if (len == "j") out += formatWithC(directive, va_arg(args, intmax_t));
            else out += formatWithC(directive, va_arg(args, int));
            break;
        case 'u': case 'o': case 'x': case 'X':
            if (len == "ll") out += formatWithC(directive, va_arg(args, unsigned long long));
            else if (len == "l") out += formatWithC(directive, va_arg(args, unsigned long));
            else if (len == "z" || len == "t") out += formatWithC(directive, va_arg(args, std::size_t));
            else if (len == "j") out += formatWithC(directive, va_arg(args, uintmax_t));
            else out += formatWithC(directive, va_arg(args, unsigned int));
            break;
        case 'c': out += formatWithC(directive, va_arg(args, int)); break;
        case 's': {
            const char* s = va_arg(args, const char*);
            out += formatWithC(directive, s ? s : "(null)");
            break;
        }
        case 'p': out += formatWithC(directive, va_arg(args, void*)); break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            // A long double has to be read as one to keep the later arguments in step, and is only
            // then narrowed to double.
            if (len == "L") out += formatFloating(double(va_arg(args, long double)), directive);
            else out += formatFloating(va_arg(args, double), directive);
            break;
        default:
            // Unknown conversion: keep it as written.
            out += '%';
            out += directive.conversion;
            break;
        }
    }
    return out;
}

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

double roundHalfAway(double value, int decimals)
{
    if (!std::isfinite(value)) return value;
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    // A value so large that scaling overflows has no decimals left to round, so it is returned
    // unchanged.
    if (!std::isfinite(scaled)) return value;
    return std::round(scaled) / scale;
}

// Rounding first changes how ties fall: 2.5 with no decimals gives "3", where formatting alone
// would pick the even "2".
std::string formatFixed(double value, int decimals)
{
    return format("%.*f", decimals, roundHalfAway(value, decimals));
}

double wrapDegrees(double degrees)
{
    if (!std::isfinite(degrees)) return 0;
    // fmod keeps the sign of its input, so -90 stays -90 here and becomes 270 after the addition.
    double w = std::fmod(degrees, 360.0);
    if (w < 0) w += 360.0;
    // A tiny negative input wraps to 360 after the addition.
    if (w >= 360.0) w = 0;
    return w;
}

double wrapDegreesSigned(double degrees)
{
    const double w = wrapDegrees(degrees);
    // 270 becomes -90, while exactly 180 stays positive.
    return w > 180 ? w - 360 : w;
}

std::string formatPanDegrees(double degrees, int decimals)
{
    // Rounding comes after wrapping and can land on the excluded end: 180.04 wraps to -179.96,
    // rounds to -180.0 at one decimal and is turned into +180.0 below.
    double shown = roundHalfAway(wrapDegreesSigned(degrees), decimals);
    if (shown <= -180) shown += 360;
    // Negative zero compares equal to 0, so this assignment drops its sign: -0.04 at one decimal
    // prints as "+0.0°".
    if (shown == 0) shown = 0;  // no "-0"
    return format("%+.*f°", decimals, shown);
}

}  // namespace varn
