/*
 * Scans the number at the front of a text by hand, then has std::from_chars convert just the
 * characters accepted. The scan also tracks the decimal order, because from_chars reports overflow
 * and underflow with the same error. The other two functions go through this scan, so they agree
 * on where a number ends.
 */
#include "renderer/script/decimal_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The white space the C library's conversion skips before a number.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

TDecimalPrefix ReadDecimalPrefix(std::string_view text) {
    const char *const begin = text.data();
    const char *p = begin;
    const char *const end = p + text.size();
    while (p < end && IsCSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Mantissa, and the decimal order of its first significant digit, which
    // tells an overflow from an underflow below.
    const char *const start = p;
    // Integer digits from the first nonzero one, or minus the zeros between the point and that
    // digit: 123.4 gives 3, 0.001 gives -2.
    long order = 0;
    bool significant = false;
    int digits = 0;
    while (p < end && IsDigit(*p)) {
        significant = significant || *p != '0';
        if (significant)
            ++order;
        ++p;
        ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(*p)) {
            if (!significant && *p == '0')
                --order;
            significant = significant || *p != '0';
            ++p;
            ++digits;
        }
    }
    if (digits == 0)
        return {};
    // Exponent: only when at least one digit follows the 'e' and its sign.
    const char *q = p;
    long exponent = 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        bool negativeExponent = false;
        if (q < end && (*q == '+' || *q == '-')) {
            negativeExponent = *q == '-';
            ++q;
        }
        if (q < end && IsDigit(*q)) {
            while (q < end && IsDigit(*q)) {
                // Capped so that a long run of digits cannot overflow; the rest are still
                // consumed.
                if (exponent < 1000000)
                    exponent = exponent * 10 + (*q - '0');
                ++q;
            }
            if (negativeExponent)
                exponent = -exponent;
            // Reached only with an exponent digit, so "3e+" ends after the 3.
            p = q;
        }
    }
    double value = 0.0;
    // from_chars takes no leading plus, so start lies past the sign, which the return applies.
    const std::from_chars_result result =
        std::from_chars(start, p, value, std::chars_format::general);
    // 1e999 has 1 + 999 > 0 and becomes infinity; 1e-999 has 1 - 999 and becomes 0.
    if (result.ec == std::errc::result_out_of_range)
        value = (significant && order + exponent > 0) ? HUGE_VAL : 0.0;
    return {negative ? -value : value, static_cast<size_t>(p - begin)};
}

double DecimalPrefixValue(std::string_view text) {
    return ReadDecimalPrefix(text).value;
}

bool WhollyDecimal(std::string_view text) {
    const size_t length = ReadDecimalPrefix(text).length;
    // Without this, blank text would pass the loop below.
    if (length == 0)
        return false;
    for (size_t i = length; i < text.size(); ++i)
        if (!IsCSpace(text[i]))
            return false;
    return true;
}
