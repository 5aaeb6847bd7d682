#pragma once
// The decimal conversion through which the script's numeric settings are
// read from their text: the C library's, without its locale and without its
// hexadecimal, infinity and NaN forms.

#include <cstddef>
#include <string_view>

// A number read from the front of a text.
struct TDecimalPrefix {
    double value = 0.0; // 0 when the text does not begin with a number
    size_t length = 0;  // characters the number takes, white space before it
                        // included; 0 when there is no number
};

// Leading white space, an optional sign, digits with an optional '.', an
// optional exponent. Text that does not begin with such a number gives 0;
// what follows the number is ignored. Rounds correctly, as the C library
// does; beyond the double range, infinity with its sign; below it, 0.
TDecimalPrefix ReadDecimalPrefix(std::string_view text);

// ReadDecimalPrefix(text).value.
double DecimalPrefixValue(std::string_view text);

// Whether `text` is a number and nothing else, but for white space around it.
bool WhollyDecimal(std::string_view text);
