/*
 * Splits milliseconds into whole seconds and a rest: 1234 gives 1s234ms.
 */
#include "renderer/app/frame_time.h"

#include "renderer/base/sinks.h"

std::string RenderedInText(uint32_t elapsedMs) {
    return Format("rendered in %lds%ldms", static_cast<long>(elapsedMs / 1000u),
                  static_cast<long>(elapsedMs % 1000u));
}
