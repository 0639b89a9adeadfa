// Option -s: a new password typed twice on the console.
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "AgentPaths.hpp"
#include "CredentialManager.hpp"

namespace {

// Turns echo off on a terminal for its lifetime; on a pipe (a script
// feeding the password) there is nothing to turn off.
class EchoOff {
public:
    EchoOff() {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            struct termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }

private:
    struct termios saved_ {};
    bool active_ = false;
};

// One line of at most 1022 characters, cut at its first CR or LF.
std::string readSecretLine() {
    char buffer[1024] = {};
    if (!fgets(buffer, 1023, stdin))
        buffer[0] = '\0';
    buffer[strcspn(buffer, "\r\n")] = '\0';
    std::string line(buffer);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return line;
}

} // namespace

int changePasswordFromConsole(const char *user) {
    CredentialManager::resetCache();
    printf("Changing password for %s.\n", user);
    printf("New password: ");
    fflush(stdout);
    std::string first, second;
    {
        EchoOff echoOff;
        first = readSecretLine();
        printf("\nRe-type new password: ");
        fflush(stdout);
        second = readSecretLine();
    }
    int code = 0;
    if (first != second) {
        printf("\nnxmagent: password verification error\n");
    } else {
        std::string error, noteSaid;
        if (CredentialManager::setPassword(kPasswordFile, user, first, error, true, &noteSaid)) {
            printf("\nUpdating password for user %s\n", user);
            if (!noteSaid.empty())
                printf("%s\n", noteSaid.c_str());
        } else {
            // Nothing was stored: say so, and let a script see it.
            printf("\nnxmagent: %s\n", error.c_str());
            code = 1;
        }
    }
    fflush(stdout);
    OPENSSL_cleanse(&first[0], first.size());
    OPENSSL_cleanse(&second[0], second.size());
    return code;
}

int reviewInitialNoteFromConsole() {
    std::string said;
    const CredentialManager::InitialNote note = CredentialManager::reviewInitialNote(kPasswordFile, said);
    if (note == CredentialManager::InitialNote::Live) {
        char folder[4096];
        const std::string root = getcwd(folder, sizeof folder) ? std::string(folder) + "/" : std::string();
        printf("Note: %sconf/%s still holds a valid console password: delete it once that password is changed.\n",
               root.c_str(), CredentialManager::kInitialNoteName);
    } else if (!said.empty()) {
        printf("%s\n", said.c_str());
    }
    return 0;
}
