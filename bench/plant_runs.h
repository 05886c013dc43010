#pragma once

#include <vector>

#include "bench/bench_support.h"

namespace kestrix::bench {

// `apply all` of one parameter file to 1, 20 and 100 simulated controllers over TCP from one
// Ansible run each: the run's wall time beside the sum of the controllers' own task times (the
// parallel speed-up), and the memory of the controller-side processes. `quick`: 1 and 3.
void plantGroup(bool quick, std::vector<Row>& rows);

}  // namespace kestrix::bench
