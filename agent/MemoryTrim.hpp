// Returning the memory a large request freed to the system, off the workers.
#pragma once

// Asks for the allocator's free pages to be given back. A thread of its own
// does it, at most once a second: a trim walks and locks every malloc arena,
// which the workers would otherwise wait on after each large body. A request
// made while a trim is not yet due is served once it is, so the pages of the
// last request of a burst are returned too. When the system refuses the
// thread, the request is dropped (logged) and the next one tries again.
void requestMemoryTrim();

// For tests: the next `count` creations of the trim thread fail as a refusal
// of the system's would.
void failMemoryTrimThreadStarts(unsigned count);
