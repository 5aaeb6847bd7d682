#pragma once
// How the process's memory allocator treats large blocks: set once, at the
// start of the program, before anything is allocated in earnest.

// Every block from 64 KB up is mapped from the system on its own and given
// back to it when freed, for the whole run.
void GiveLargeBlocksBack();

// Every thread allocates from one arena. glibc gives each thread that
// allocates its own arena, up to eight per core, each reserving 64 MB of
// address space when made: under an address-space limit (ulimit -v, as
// batch schedulers set it) a large mesh's first render then fails for want
// of memory at many times what it uses, at random with the threads'
// timing. The renderer's threads allocate little once a render runs.
void ShareOneArena();
