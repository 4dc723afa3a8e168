// Keeps SIGPIPE off the calling thread for one scope: a peer or a reader
// that has gone away (a TLS connection closed by the server, a closed
// standard stream) then gives a failed write instead of a killed process.
#pragma once

#include <csignal>

namespace talvion::update {

// Blocks SIGPIPE on this thread while it lives; a SIGPIPE raised meanwhile
// is taken off the thread before the old mask comes back. Nested blocks
// leave the signal to the outermost one.
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_only_{};
  sigset_t previous_{};
};

}  // namespace talvion::update
