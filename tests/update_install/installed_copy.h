#pragma once
// An installed copy is one that runs outside the source checkout, which a test binary in the build
// folder never does. These tests run their body again in a link to this executable placed outside.

namespace ombrin::testing {

// In the test binary as built: runs the current test in the outside copy, reports its failures, and
// answers true (the body must return). In the outside copy: marks the daemon root as installed and
// answers false (the body runs there).
bool rerun_as_installed_copy();

}  // namespace ombrin::testing
