#pragma once
// TError: the one error type of the renderer. It carries the whole message
// text; only the render job catches it, logs the text and ends the render.
// An error that stands somewhere in the scene script also carries a detail
// line in the compiler form "file:line:column: what stood there and what
// was expected", which the job hands to the sinks after the message.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

class TError : public std::runtime_error {
  public:
    explicit TError(const std::string &message) : std::runtime_error(message) {}
    // `detail`: one line without a line end; empty for none.
    TError(const std::string &message, std::string detail)
        : std::runtime_error(message),
          detail(detail.empty() ? nullptr
                                : std::make_shared<const std::string>(std::move(detail))) {}

    // The detail line, or an empty text when the error has none.
    const std::string &Detail() const {
        static const std::string none;
        return detail ? *detail : none;
    }

  private:
    // Shared, so that copying the error (as throwing does) cannot fail.
    std::shared_ptr<const std::string> detail;
};

// A TError caused by a value the command line gave in place of the
// script's (a render setting for this run only): the job ends refused, as
// for a command line that could not be used, rather than failed.
class TOptionError : public TError {
  public:
    using TError::TError;
};
