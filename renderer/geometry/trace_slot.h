#pragma once
// Per-thread state of scene objects: an object that remembers something of
// its last hit (a mesh's found face) keeps one value per slot, and every
// thread that traces rays uses its own slot. Slot 0 belongs to every thread
// the renderer did not start itself (the render job's worker, tests); the
// renderer's frame threads get slots 1 .. MaxTraceSlots − 1.

constexpr int MaxTraceSlots = 256;

// The calling thread's slot.
inline thread_local int traceSlot = 0;
