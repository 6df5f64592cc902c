// forum get | post | new | delete: the private forums for terminals and scripts, against the
// same web service and in the same encrypted form as the forum window.

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "forums/ForumContent.h"
#include "forums/ForumService.h"
#include "platform/AppFolder.h"
#include "platform/Utf8.h"
#include "webservice/ServiceClient.h"

#include <cryptopp/cryptlib.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace lockwarden {
namespace {

struct ForumOptions {
    std::string name;
    std::string service;
    std::string nickname;
    bool yes = false;
    PasswordSource password;
};

std::string Base(const ForumOptions& options) {
    std::string base = options.service;
    if (base.empty()) {
        const char* variable = std::getenv(kServiceVariable);
        base = variable && *variable ? std::string(variable)
                                     : ServiceBase(ResolveAppFolder() / "Settings");
    }
    if (!base.ends_with('/')) base += '/';
    return base;
}

void CheckName(const std::string& name) {
    const std::size_t characters = CountCharacters(name);
    if (characters == 0 || characters > kForumNameCharacters) {
        throw CliError(kExitUsage, "a forum name has 1 to 31 characters");
    }
}

// A service message as one line: "Title: text".
[[noreturn]] void Fail(const ForumMessage& message) {
    // Built afresh rather than with replace(): GCC 12 at -O3 reads replace() as an overlapping
    // copy (-Wrestrict) and the Release build treats that as an error.
    std::string text;
    for (std::size_t i = 0; i < message.text.size(); ++i) {
        const bool lineBreak = message.text.compare(i, 2, "\r\n") == 0;
        text += lineBreak ? ' ' : message.text[i];
        if (lineBreak) ++i;
    }
    throw CliError(kExitFailed, message.title + ": " + text);
}

// The forum's decrypted text, or a failure in the window's words; `etag` is its entity tag.
std::string Fetch(const std::string& base, const std::string& name, const std::string& password,
                  std::string* etag = nullptr) {
    const ForumDownload download = DownloadForum(base, name);
    if (const auto failure = DownloadFailure(download)) Fail(*failure);
    if (etag) *etag = download.etag;
    try {
        return DecryptForum(*download.datacry, password);
    } catch (const CryptoPP::Exception&) {
        Fail({ForumNotice::Warning, kWrongForumPasswordTitle, kWrongForumPasswordText});
    }
}

void Upload(const std::string& base, const std::string& name, bool isNew,
            const std::string& content, const std::string& password) {
    const ForumUploadResult result = UploadOutcome(UploadForum(base, name, isNew, EncryptForum(content, password)));
    if (!result.uploaded) Fail(result.message);
}

void RunGet(const ForumOptions& options) {
    CheckName(options.name);
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);
    // Written by every member of the forum: on a terminal, none of them may drive it.
    WriteStandardOutput(ForStandardOutput(Fetch(Base(options), options.name, password.get()),
                                          LineBreaks::Keep));
}

void RunPost(const ForumOptions& options) {
    CheckName(options.name);
    const std::size_t nicknameCharacters = CountCharacters(options.nickname);
    if (nicknameCharacters == 0 || nicknameCharacters > kForumNicknameCharacters) {
        throw CliError(kExitUsage, "a nickname has 1 to 15 characters");
    }
    std::string input;
    // 2046 characters of up to four bytes each, with room for line breaks; more is refused
    // before it is held.
    ReadStandardInput(input, 16 * 1024);
    // Posts keep the window's CR LF line breaks; one final newline from the shell is not part
    // of the message.
    if (input.ends_with('\n')) input.pop_back();
    if (input.ends_with('\r')) input.pop_back();
    std::string body;
    for (const char c : input) {
        if (c == '\n' && !body.ends_with('\r')) body += '\r';
        body += c;
    }
    if (body.empty()) throw CliError(kExitUsage, "the message read from standard input is empty");
    if (CountCharacters(body) > kForumBodyCharacters) {
        throw CliError(kExitUsage, "a message has at most 2046 characters");
    }
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::Once, password);
    const std::string base = Base(options);
    std::string etag;
    std::string content = Fetch(base, options.name, password.get(), &etag);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string post = MakeForumPost(options.nickname, body, local);
    if (!AppendForumPost(content, post)) {
        throw CliError(kExitFailed,
                       "Forum limit: The content of the forum exceeds the limit. Unable to add "
                       "this message.");
    }
    // Stored only over the text just fetched; another member's post in between is fetched
    // and kept.
    const ForumPostResult result =
        StoreForumPosts(base, options.name, password.get(), std::move(content), std::move(etag), {post});
    if (!result.stored) Fail(result.message);
}

void RunNew(const ForumOptions& options) {
    CheckName(options.name);
    WipedString password;
    ReadPassword(options.password, PasswordPrompt::WithVerify, password);
    Upload(Base(options), options.name, true, std::string(), password.get());
}

void RunDelete(const ForumOptions& options) {
    CheckName(options.name);
    if (!options.yes) {
        ConfirmationTerminal terminal("use --yes to delete without asking");
        if (!terminal.Confirm("Are you sure you want to delete '" + options.name +
                              "' forum from the Internet ? It cannot be undone. [y/N] ")) {
            return;
        }
    }
    const ForumUploadResult result = DeleteOutcome(DeleteForum(Base(options), options.name, false));
    if (!result.uploaded) Fail(result.message);
}

CLI::App* AddForumCommand(CLI::App& forum, const char* name, const char* description,
                          std::shared_ptr<ForumOptions> options, bool needsPassword) {
    CLI::App* command = forum.add_subcommand(name, description);
    command->add_option("NAME", options->name, "Forum name")->required();
    command->add_option("--service", options->service,
                        "Service address (default: $LOCKWARDEN_SERVICE, the setting, or "
                        "http://127.0.0.1:8080/)");
    if (needsPassword) AddPasswordOptions(*command, options->password);
    return command;
}

}  // namespace

void RegisterForumCommands(CLI::App& app, CliContext&) {
    CLI::App* forum = app.add_subcommand("forum", "Private forums on the web service");
    forum->require_subcommand(1);

    auto get = std::make_shared<ForumOptions>();
    AddForumCommand(*forum, "get", "Print the decrypted content of forum NAME", get, true)
        ->callback([get] { RunGet(*get); });

    auto post = std::make_shared<ForumOptions>();
    CLI::App* postCommand = AddForumCommand(
        *forum, "post", "Add the message read from standard input to forum NAME and upload it",
        post, true);
    postCommand->add_option("--nickname", post->nickname, "Your nickname (1 to 15 characters)")
        ->required();
    postCommand->callback([post] { RunPost(*post); });

    auto created = std::make_shared<ForumOptions>();
    AddForumCommand(*forum, "new", "Upload an empty forum NAME; an existing forum is kept",
                    created, true)
        ->callback([created] { RunNew(*created); });

    auto removed = std::make_shared<ForumOptions>();
    CLI::App* deleteCommand = AddForumCommand(
        *forum, "delete", "Delete forum NAME from the service, asking on the terminal first",
        removed, false);
    deleteCommand->add_flag("-y,--yes", removed->yes, "Delete without asking");
    deleteCommand->callback([removed] { RunDelete(*removed); });
}

}  // namespace lockwarden
