#pragma once

// One Register function per group of commands, each defined in its own file (CipherCommands.cpp
// for the cipher group). A new group adds its file, declares its function here and calls it
// from main().

#include "cli/CliSupport.h"

#include <CLI/CLI.hpp>

namespace lockwarden {

// encrypt, decrypt, encrypt-message, decrypt-message.
void RegisterCipherCommands(CLI::App& app, CliContext& context);

// wipe.
void RegisterWipeCommands(CLI::App& app, CliContext& context);

// folder encrypt, folder decrypt, folder wipe.
void RegisterFolderCommands(CLI::App& app, CliContext& context);

// keygen, sign, verify.
void RegisterPubkeyCommands(CLI::App& app, CliContext& context);

// sfx.
void RegisterSfxCommands(CLI::App& app, CliContext& context);

// hash, hash-message, rng, brainwallet.
void RegisterDigestCommands(CLI::App& app, CliContext& context);
// stego capacity, stego hide, stego find.
void RegisterStegoCommands(CLI::App& app, CliContext& context);
// passwords list, passwords add, passwords remove, passwords change-master.
void RegisterPasswordsCommands(CLI::App& app, CliContext& context);
// forum get, forum post, forum new, forum delete.
void RegisterForumCommands(CLI::App& app, CliContext& context);
// chat serve, chat connect.
void RegisterChatCommands(CLI::App& app, CliContext& context);
// transfer receive, transfer send.
void RegisterTransferCommands(CLI::App& app, CliContext& context);

}  // namespace lockwarden
