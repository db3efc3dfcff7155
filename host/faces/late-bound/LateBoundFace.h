#pragma once
// The late-bound face of the reference host: the panel found by its ProgID in
// the registry, loaded with dlopen, created through its class object, bound
// to a host over a workspace folder and asked the template questions, all
// through its dispatch interface only.

#include <iosfwd>
#include <string>

namespace symlib {

// Runs the late-bound road on the workspace folder and writes one line per
// answer ("Member(arguments) = answer") to out. The panel must have been
// registered (`symlib register`) in the current registry store. Returns 0,
// or 1 after writing the failure that stopped it to err.
int RunLateBound(const std::string& workspace, std::ostream& out, std::ostream& err);

}  // namespace symlib
