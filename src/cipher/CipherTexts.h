#pragma once

// The designed texts that several places of the cipher features show: the window's message and
// file commands, the folder batches, the file job, the self-decrypting program and the command
// line must all say the same words. The password rule's texts are
// platform/Password.h's.

namespace lockwarden {

inline constexpr char kWrongPasswordOrAlgorithm[] =
    "Wrong password or wrong algorithm.\r\n\r\nPlease select the algorithm used in the "
    "encryption process and the 'Double size' option used.\r\nThe password may be wrong.";

// A decryption that knows the password was wrong (the self-decrypting program's payload, a
// sealed file) says only that.
inline constexpr char kWrongPassword[] = "Wrong password.";

// The payload of a self-decrypting program is always AES with the long key, but a damaged one
// fails the same way as a wrong password: the recipient is told both.
inline constexpr char kWrongPasswordOrDamaged[] = "Wrong password or damaged file.";

// A sealed file that does not authenticate, in every way it can fail but the password.
inline constexpr char kFileChangedOrDamaged[] = "The file was changed or damaged.";

// The status while a sealed file's key is derived: about a second with nothing to count.
inline constexpr char kDerivingKey[] = "Deriving the key, please wait ...";

// Why a folder, a device or a named pipe named as the file of a job is refused.
inline constexpr char kOnlyRegularFiles[] =
    "Only regular files are encrypted and decrypted: a folder, a device or a named pipe "
    "(FIFO) is not.";

}  // namespace lockwarden
