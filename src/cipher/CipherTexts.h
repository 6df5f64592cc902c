#pragma once

// The designed texts that several places of the cipher features show: the window's message and
// file commands, the folder batches, the file job, the self-decrypting program and the command
// line must all say the same words. The password rule's texts are
// platform/Password.h's.

namespace lockwarden {

inline constexpr char kWrongPasswordOrAlgorithm[] =
    "Wrong password or wrong algorithm.\r\n\r\nPlease select the algorithm used in the "
    "encryption process and the 'Double size' option used.\r\nThe password may be wrong.";

}  // namespace lockwarden
