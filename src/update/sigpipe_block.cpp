/*
 * Blocks SIGPIPE and records the prior mask; unless it was already blocked, the destructor drains
 * pending SIGPIPEs without waiting, then restores that mask.
 */
#include "update/sigpipe_block.h"

#include <pthread.h>

#include <ctime>

namespace talvion::update {

SigpipeBlock::SigpipeBlock() {
  sigemptyset(&pipe_only_);
  sigaddset(&pipe_only_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
}

SigpipeBlock::~SigpipeBlock() {
  if (sigismember(&previous_, SIGPIPE)) return;
  timespec now{};
  while (sigtimedwait(&pipe_only_, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace talvion::update
