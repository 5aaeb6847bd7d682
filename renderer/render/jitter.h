#pragma once
// TJitter: the sample jitter generator, a fixed 32-bit linear congruential
// generator. The render job owns the one instance (state 1 when its worker
// starts, carried across frames) and passes it by reference; nothing else
// draws from it, so a scene renders to the same image every time.

#include <cstdint>

class TJitter {
  public:
    static constexpr uint32_t Multiplier = 22695477u;
    static constexpr uint32_t Increment = 1u;
    static constexpr int MaxDraw = 32767;

    // Advances the state and returns r = (s >> 16) & 0x7FFF, 0..32767.
    int Draw() {
        state = state * Multiplier + Increment;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }

    // Advances the state by `draws` steps at once (as if Draw were called
    // that many times), so work split over threads can give every sample
    // the draw it gets in the sequential walk.
    void Skip(uint64_t draws) {
        uint32_t mul = Multiplier, add = Increment; // one step: s -> mul·s + add
        uint32_t accMul = 1u, accAdd = 0u;          // accumulated steps
        while (draws > 0) {
            if (draws & 1u) {
                accMul = accMul * mul;
                accAdd = accAdd * mul + add;
            }
            add = add * mul + add;
            mul = mul * mul;
            draws >>= 1;
        }
        state = state * accMul + accAdd;
    }

    uint32_t State() const { return state; }
    void SetState(uint32_t s) { state = s; }

  private:
    uint32_t state = 1u;
};
