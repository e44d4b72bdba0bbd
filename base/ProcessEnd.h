#pragma once

// What main returns once everything of the program's own is done: its
// windows closed, its files written and closed, its threads ended.
//
// On Windows the process ends at once with that code, without the libraries'
// unload code. MinGW's C++ runtime (libstdc++ on winpthreads) there deletes
// its thread-local keys while unloading, and waits for a lock that a thread
// ended in the middle of its own end may still hold: the process then never
// ends and keeps its COM port open. Nothing of the program's is left for
// that code; the C streams are flushed first.
int FinishProcess(int code);
