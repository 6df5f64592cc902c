#include "platform/AppFolder.h"
#include "stub/StubDialog.h"
#include "stub/StubText.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Decided before Qt starts: without a usable window system it would end the program.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (lockwarden::UsesTerminal(arguments, lockwarden::CurrentDisplayEnvironment())) {
        return lockwarden::RunStubText(lockwarden::ExecutablePath());
    }
    QApplication application(argc, argv);
    return lockwarden::RunStubWindow();
}
