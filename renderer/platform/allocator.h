#pragma once
// How the process's memory allocator treats large blocks: set once, at the
// start of the program, before anything is allocated in earnest.

// Every block from 64 KB up is mapped from the system on its own and given
// back to it when freed, for the whole run.
void GiveLargeBlocksBack();
