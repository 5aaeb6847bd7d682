#pragma once
// The stack every thread reserves: set once, at the start of the program,
// before any thread is started.

#include <cstddef>

// The stack of every thread the program starts: the render job's, the
// loops' pool threads, the window's worker. glibc gives each thread the
// stack size limit (ulimit -s, 8 MB on most systems) as its stack, reserved
// whole when the thread starts: 15 threads would hold 120 MB of address
// space against the 30 to 80 KB each uses, and under an address-space limit
// (ulimit -v, as batch schedulers set it) a large mesh's first render would
// need more than twice its peak resident memory. A small stack size limit
// would instead leave threads too little for the deepest trace.
//
// The deepest a thread's stack goes is the tracer's recursion: at most 100
// nested traces (each a trace, its shading and the search of a mesh's
// tree), with the shadow rays, tree searches and texture look-ups of the
// deepest level on top. A mirror tube of a mesh that reaches all 100 levels
// takes 80 KB of stack in a release build (under 0.8 KB a level), 240 KB
// unoptimised and 390 KB with the address and undefined-behaviour
// sanitizers. A mesh's tree build recurses at most 21 levels deep, its top
// levels on any thread of the pool, and takes under 30 KB; a script, a
// texture file and a frame are read and written with little stack. 1 MB is
// twelve times the release build's deepest trace and more than twice the
// sanitised build's.
constexpr std::size_t ThreadStackBytes = std::size_t{1} << 20;

// Every thread started from now on reserves ThreadStackBytes of stack.
void SetThreadStacks();
