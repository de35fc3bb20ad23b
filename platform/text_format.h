// printf-like formatting of user-visible texts.
//
// Directives: %s, %d, %u, %x (upper-case hex), %f, %n (number with the
// user's thousands separator), %%, each with an optional "-", width and
// ".precision": "%.2d" pads to two digits, "%.8x" to eight hex digits,
// "%.0n" prints no decimals, "%f" prints two decimals with the user's
// decimal separator. C length modifiers (h, l, ll, L, q, j, z, t) are
// accepted and ignored, so printf texts such as "%llu" and "Size: %" PRIu64
// read as they do there. Arguments are matched in order; a directive
// without an argument, or with one of a kind it cannot print, prints
// nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

// One argument of Format. A text argument is held as a view of the caller's
// string, so an argument lives only for the call it is made for.
class FormatArg {
public:
    FormatArg(const std::string& s) : v_(std::string_view(s)) {}
    FormatArg(std::string_view s) : v_(s) {}
    FormatArg(const char* s) : v_(std::string_view(s ? s : "")) {}
    FormatArg(int v) : v_(static_cast<int64_t>(v)) {}
    FormatArg(long v) : v_(static_cast<int64_t>(v)) {}
    FormatArg(long long v) : v_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned v) : v_(static_cast<uint64_t>(v)) {}
    FormatArg(unsigned long v) : v_(static_cast<uint64_t>(v)) {}
    FormatArg(unsigned long long v) : v_(static_cast<uint64_t>(v)) {}
    FormatArg(double v) : v_(v) {}
    FormatArg(float v) : v_(static_cast<double>(v)) {}

    const std::variant<std::string_view, int64_t, uint64_t, double>& Value() const { return v_; }

private:
    std::variant<std::string_view, int64_t, uint64_t, double> v_;
};

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args = {});

// The same with the arguments listed as in printf: Format(text, n, name).
template <typename... Args>
requires(sizeof...(Args) > 0) std::string Format(std::string_view fmt, const Args&... args) {
    return Format(fmt, {FormatArg(args)...});
}

// Digits of value grouped by threes with sep between the groups.
std::string GroupThousands(const std::string& digits, const std::string& sep);

// The text with its control characters (C0, DEL, and C1 as UTF-8 encodes
// them) written as \xHH: a value read from an archive or the environment
// then cannot forge a line of a file, move a terminal's cursor or hide
// itself when printed.
std::string EscapeControls(std::string_view text);

}  // namespace qm
