#pragma once
// TError: the one error type of the renderer. It carries the whole message
// text; only the render job catches it, logs the text and ends the render.

#include <stdexcept>
#include <string>

class TError : public std::runtime_error {
  public:
    explicit TError(const std::string &message) : std::runtime_error(message) {}
};
