// The libFuzzer entry of one target; ZYM_FUZZ_BODY names its body.
#include "fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ZYM_FUZZ_BODY(data, size);
    return 0;
}
