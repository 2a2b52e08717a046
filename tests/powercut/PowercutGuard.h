// The workload and the checker rewrite /home: they run only inside the
// power-cut VM (its kernel command line carries exportcgi.powercut) or in
// the tests' sandbox, never on a machine's own /home.
#pragma once

#include <string>

namespace powercut {

// Empty when this process may use /home; otherwise why not.
std::string whyNotAllowedHere();

}  // namespace powercut
