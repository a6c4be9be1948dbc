// What the forked children that read untrusted images share: the fork with its
// pipe, and the clean slate each starts from. Each child sets its own limits.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#define DORV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DORV_ADDRESS_SANITIZER 1
#endif
#endif

namespace dorv::platform {

// One side of a fork joined by a pipe: in the child, pid 0 and the write end;
// in the parent, the child's pid and the read end. The other end is closed.
struct PipedChild {
  pid_t pid;
  int fd;
};

// Nothing when the pipe or the fork fails.
std::optional<PipedChild> ForkWithPipe();

// In the child: every signal back to its default and none blocked, so that the
// child ends at the signals a user sends and never runs the parent's handlers
// (they would restore its terminal and write its pending output).
void ResetSignalsInChild();

// Sets both the soft and the hard limit.
void SetLimit(int resource, rlim_t value);

}  // namespace dorv::platform
