// The proof client's modes (proof_client.cpp picks one from its arguments). Each returns the
// process's exit status.
#pragma once

#include <cstddef>

namespace proof {

// `n` connections at once doing a random mix of calls for `seconds`, every answer checked
// against what the client knows of the holds; exit 0 when every check held.
int runLoad(std::size_t n, double seconds, unsigned seed);

// `n` connections holding and releasing until SIGTERM, reconnecting whenever the daemon goes
// away. Prints how many answers came back.
int runTraffic(std::size_t n, unsigned seed);

// One connection: a ping (or a hold), its answer printed ("ping 1", "hold 1"), then the
// connection kept open until standard input ends; each line "release" on standard input
// releases the hold and prints the answer ("release 1"). Exit 3 when the daemon did not answer.
int runSession(bool hold);

}  // namespace proof
