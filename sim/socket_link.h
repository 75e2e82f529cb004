#pragma once
// The Unix-socket side of the parallel register path between the program and a separate
// orbsim process (the request/reply protocol is described in transport.h). The server keeps
// one client at a time and drives a SimParallelPort on the bench.
#include <functional>
#include <string>

#include "sim/bench.h"

namespace sim {

// Serves the parallel registers of `bench` at `path` until `stop` becomes true (checked every
// 100 ms) or an error occurs. Returns false with a reason in `error` when the socket cannot be
// made. Runs on the real clock of the bench.
// onListening runs once the socket accepts clients; onTurn after every request and every idle
// turn (orbsim prints its trace there).
bool serveParallelSocket(Bench& bench, const std::string& path, const volatile bool& stop, std::string& error,
                         const std::function<void()>& onListening = {}, const std::function<void()>& onTurn = {});

}  // namespace sim
