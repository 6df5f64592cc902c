#pragma once

// The self-decrypting program as the main program and lockwarden-cli carry it: its bytes are
// linked into their read-only data, where `strip`, packaging and installation keep them like
// any other part of the executable.

#include "jobs/FileJob.h"

#include <string>

namespace lockwarden {

// Empty in a build without the self-decrypting program.
StubProgram CarriedStub();

// Empty when the carried program looks whole (an executable of this system's kind with no
// payload of its own); otherwise what is wrong with it, for the start-up check.
std::string CarriedStubProblem();

}  // namespace lockwarden
