#pragma once
// TConvertError: the one error that ends a conversion. It carries the whole
// text to print (with its line end); the converter prints it to standard
// output and ends with status 1, writing nothing.

#include <stdexcept>
#include <string>

// The text printed for an export that does not follow the format.
inline const char *const WrongFileFormatMessage = "Wrong file format!\n";

class TConvertError : public std::runtime_error {
  public:
    explicit TConvertError(const std::string &message) : std::runtime_error(message) {}
};
