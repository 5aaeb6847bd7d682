// The libFuzzer entry of the whole-program target, with mutations that know
// its container: each one changes one file of the folder (or the frame) and
// keeps the others, so a mutated script still finds its mesh and a mutated
// mesh its script. Now and then the container itself is mutated, lengths
// and all, which moves bytes from one file into the next.

#include <algorithm>
#include <cstring>
#include <random>

#include "fuzz/fuzz_bodies.h"
#include "fuzz/render_input.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

// Chances, out of 16, of a mutation of the frame and of the whole container;
// the rest go to the files, each as likely.
constexpr unsigned FrameShare = 1, ContainerShare = 2;

size_t PackInto(const TRenderInput &input, uint8_t *out, size_t maxSize) {
    const std::vector<uint8_t> packed = PackRenderInput(input);
    if (packed.size() > maxSize)
        return 0;
    std::memcpy(out, packed.data(), packed.size());
    return packed.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzRender(data, size);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand random(seed);
    const unsigned pick = random() % 16;
    if (pick < ContainerShare || size == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    TRenderInput input = UnpackRenderInput(data, size);
    if (pick < ContainerShare + FrameShare) {
        input.frame = static_cast<uint32_t>(random());
    } else {
        std::vector<uint8_t> &part = input.parts[random() % RenderPartCount];
        size_t others = RenderInputOverhead; // bytes of the container that stay
        for (const std::vector<uint8_t> &kept : input.parts)
            if (&kept != &part)
                others += kept.size();
        if (others >= maxSize)
            return LLVMFuzzerMutate(data, size, maxSize);
        const size_t room = maxSize - others;
        // An absent file comes back as one byte for the mutators to grow.
        if (part.empty())
            part.push_back(static_cast<uint8_t>(random()));
        const size_t length = std::min(part.size(), room);
        part.resize(room);
        part.resize(LLVMFuzzerMutate(part.data(), length, room));
    }
    const size_t packed = PackInto(input, data, maxSize);
    return packed != 0 ? packed : LLVMFuzzerMutate(data, size, maxSize);
}

// Files from both inputs, each from one or the other, and the frame of one.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t *data1, size_t size1,
                                            const uint8_t *data2, size_t size2, uint8_t *out,
                                            size_t maxOutSize, unsigned int seed) {
    std::minstd_rand random(seed);
    TRenderInput input = UnpackRenderInput(data1, size1);
    const TRenderInput other = UnpackRenderInput(data2, size2);
    if (random() % 2 == 0)
        input.frame = other.frame;
    for (int i = 0; i < RenderPartCount; ++i)
        if (random() % 2 == 0)
            input.parts[i] = other.parts[i];
    return PackInto(input, out, maxOutSize);
}
