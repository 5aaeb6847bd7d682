#pragma once
// Whole decimal integers typed by a user (command-line values, the window's
// first-frame field): digits only after an optional sign, within the int
// range. No hexadecimal, no octal, no locale, nothing after the digits.

#include <climits>
#include <string>

// True and `value` set when `text` is exactly such an integer; otherwise
// false and `value` unchanged.
inline bool ParseDecimalInteger(const std::string &text, int &value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    // Accumulate toward the sign's side so that INT_MIN itself converts.
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + (text[i] - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}
