#pragma once

#include "jobs/FileJob.h"

namespace lockwarden {

// The file job's "+ RSA" branch over the public-key engine. The key length follows
// DoubleSizeKeys, which starting the job has set; a private key file that does not open with
// the password ends the job with PrivateKeyPasswordError.
HybridOperations HybridFileOperations();

}  // namespace lockwarden
