/*
 * Expands printf-like templates and escapes control characters for display. Format walks the
 * template once, parses each directive and converts the next argument through the As... helpers,
 * so a directive letter never has to match the argument's C type. Numbers start as plain digits;
 * zero-padding or grouping comes next and the sign last, so neither counts the sign as a digit.
 * Format does not call EscapeControls: a caller who wants escaped text applies it.
 */
#include "platform/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/locale_numbers.h"

namespace qm {
namespace {

// A double loses its fraction toward zero, so 2.9 gives 2. A uint64_t above INT64_MAX comes out
// negative.
int64_t AsSigned(const FormatArg& a) {
    const auto& v = a.Value();
    if (auto p = std::get_if<int64_t>(&v)) return *p;
    if (auto p = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*p);
    if (auto p = std::get_if<double>(&v)) return static_cast<int64_t>(*p);
    return 0;
}

// An int64_t of -1 gives 4294967295, which %x shows as FFFFFFFF; a value below INT32_MIN, such as
// -3000000000, wraps to 64 bits instead and gives 18446744070709551616.
uint64_t AsUnsigned(const FormatArg& a) {
    const auto& v = a.Value();
    if (auto p = std::get_if<uint64_t>(&v)) return *p;
    // %u of a signed value prints its 32-bit pattern, as a 32-bit
    // formatter does with a negative count.
    if (auto p = std::get_if<int64_t>(&v))
        return (*p < 0 && *p >= INT32_MIN) ? static_cast<uint32_t>(*p) : static_cast<uint64_t>(*p);
    if (auto p = std::get_if<double>(&v)) return static_cast<uint64_t>(*p);
    return 0;
}

double AsDouble(const FormatArg& a) {
    const auto& v = a.Value();
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<int64_t>(&v)) return static_cast<double>(*p);
    if (auto p = std::get_if<uint64_t>(&v)) return static_cast<double>(*p);
    return 0;
}

// Takes digits without a sign: Format puts the '-' in front afterwards, so "%.2d" of -5 reads
// "-05". A precision of -1 (none given) or 0 changes nothing, and longer numbers are never cut.
std::string PadDigits(std::string digits, int precision) {
    if (precision > 0 && static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return digits;
}

// Fixed-point text of value with the given decimals, split into integer
// digits and fraction digits.
void FixedParts(double value, int decimals, bool& negative, std::string& whole, std::string& frac) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    // The sign is read from the rounded text, not from value: -0.001 with two decimals is "-0.00"
    // and still counts as negative.
    negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    // The split relies on printf writing '.', as it does in the C numeric locale; Format puts in
    // the user's separator later. With no decimals there is no '.', and frac stays empty.
    auto dot = s.find('.');
    whole = dot == std::string::npos ? s : s.substr(0, dot);
    frac = dot == std::string::npos ? "" : s.substr(dot + 1);
}

}  // namespace

namespace {

// A control character starts at text[i]: C0, DEL, or C1 as UTF-8 encodes it.
bool StartsControl(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c != 0xC2 || i + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. C2 A0, the no-break space, is therefore left
    // alone, as is a C2 that ends the text.
    return next >= 0x80 && next <= 0x9F;
}

}  // namespace

// Copies the clean stretches between control characters in one piece each. For "a", line feed, "b"
// the loop stops at i = 1, appends "a", then "\x0A", and sets copied to 2; the "b" follows after
// the loop.
std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // bytes of text already in out
    for (size_t i = 0; i < text.size(); ++i) {
        if (!StartsControl(text, i)) continue;
        out.append(text, copied, i - copied);
        // StartsControl accepts C2 only as the first half of a pair, so the lead byte alone tells
        // the width and text[i + 1] exists.
        const size_t width = static_cast<unsigned char>(text[i]) == 0xC2 ? 2 : 1;
        for (size_t k = 0; k < width; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
        i += width - 1;
        copied = i + 1;
    }
    out.append(text, copied);
    return out;
}

// Expects digits only: a '-' would be counted too, turning "-123" into "-,123". A separator
// follows a digit when a multiple of three digits remains, so "1234567" gets one after the 1 and
// one after the 4.
std::string GroupThousands(const std::string& digits, const std::string& sep) {
    std::string out;
    size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        size_t left = n - 1 - i;
        if (left > 0 && left % 3 == 0) out += sep;
    }
    return out;
}

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
    size_t next = 0;
    std::string out;
    out.reserve(fmt.size() + 32);
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            // The plain text up to the next directive, at once.
            const size_t end = std::min(fmt.find('%', i), fmt.size());
            out.append(fmt, i, end - i);
            // One short of end, because the loop's ++i then lands on the '%'.
            i = end - 1;
            continue;
        }
        size_t j = i + 1;
        if (j < fmt.size() && fmt[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        bool left = false;
        if (j < fmt.size() && fmt[j] == '-') {
            left = true;
            ++j;
        }
        int width = 0;
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') width = width * 10 + (fmt[j++] - '0');
        // -1 means no precision was written, which differs from 0: "%f" then takes two decimals
        // and "%s" is not cut.
        int precision = -1;
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            precision = 0;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') precision = precision * 10 + (fmt[j++] - '0');
        }
        // A C length modifier (%llu, PRIu64's %lu, %zu) changes nothing
        // here: the argument carries its own width.
        while (j < fmt.size() && std::string_view("hlLqjzt").find(fmt[j]) != std::string_view::npos) ++j;
        if (j >= fmt.size()) {  // a lone '%' at the end stands as it is
            out.append(fmt, i, std::string::npos);
            break;
        }
        char type = fmt[j];
        // Set before the switch, so that the branches that use continue also resume after the
        // directive letter.
        i = j;
        const FormatArg* arg = next < args.size() ? args.begin() + next : nullptr;
        std::string text;
        switch (type) {
            case 's':
                if (arg) {
                    std::string_view shown;
                    if (auto p = std::get_if<std::string_view>(&arg->Value())) shown = *p;
                    // Precision and width count bytes, not characters.
                    if (precision >= 0 && static_cast<int>(shown.size()) > precision)
                        shown = shown.substr(0, static_cast<size_t>(precision));
                    if (static_cast<int>(shown.size()) >= width) {
                        // Nothing to pad: straight into the result.
                        out += shown;
                        ++next;
                        continue;
                    }
                    text = shown;
                }
                break;
            case 'd': {
                if (!arg) break;
                int64_t v = AsSigned(*arg);
                // Negating in unsigned arithmetic keeps INT64_MIN from overflowing; its magnitude
                // is 9223372036854775808.
                uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                text = (v < 0 ? "-" : "") + PadDigits(std::to_string(mag), precision);
                break;
            }
            case 'u':
                if (arg) text = PadDigits(std::to_string(AsUnsigned(*arg)), precision);
                break;
            case 'x': {
                if (!arg) break;
                char buf[32];
                std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(AsUnsigned(*arg)));
                text = PadDigits(buf, precision);
                break;
            }
            case 'f':
            case 'n': {
                if (!arg) break;
                auto seps = platform::CurrentNumberSeparators();
                bool neg;
                std::string whole, frac;
                FixedParts(AsDouble(*arg), precision < 0 ? 2 : precision, neg, whole, frac);
                if (type == 'n') whole = GroupThousands(whole, seps.thousands);
                // With ',' and '.' as the user's separators, "%.1n" of -1234.5 has whole "1,234"
                // and frac "5" and gives "-1,234.5". An empty frac drops the decimal separator
                // too.
                text = (neg ? "-" : "") + whole + (frac.empty() ? "" : seps.decimal + frac);
                break;
            }
            default:  // not a directive we know: keep it as written
                out.append(fmt, static_cast<size_t>(fmt.rfind('%', j)), j - fmt.rfind('%', j) + 1);
                // Skips ++next, so the unused argument goes to the next directive that is known.
                continue;
        }
        ++next;
        if (static_cast<int>(text.size()) < width) {
            std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

}  // namespace qm
