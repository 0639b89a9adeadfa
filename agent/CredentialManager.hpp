// The agent's users and password hashes, kept in "conf/agent.passwd": one
// "user:value" line per user, the value "$crvn1$" + salt + "$" + Base64 of
// MD5(password + salt + password), or (written by hand) a plain password.
// Every request's Basic authentication is checked here; all operations are
// static and serialised by one process-wide lock.
#pragma once

#include <map>
#include <sys/stat.h>
#include <string>
#include <utility>

#include <json/value.h>

class CredentialManager {
public:
    typedef std::map<std::string, std::string> PasswordMap;

    // True when the password is the user's. The file is read again whenever
    // its status changed since it was last read or written here, so a change
    // made by hand or by another process counts at the next check. A changed
    // file that cannot be read, and a file that cannot be looked at (its
    // status cannot be learned), refuse every login until a read succeeds
    // (the users last read may hold a password no longer valid); each check
    // tries again. No file (ENOENT) has no users. An empty stored value
    // never matches.
    static bool checkPassword(const std::string &path, const std::string &user, const std::string &password);

    // Stores a new salted hash for the user, replacing the file crash-safely.
    // addUser false: only an existing user's password may change. False with
    // `error` set when the name or password is refused, the user is unknown
    // (addUser false) or the file cannot be read or written; the old file
    // then stays. On success the users written are those logins are checked
    // against, until the file changes again, and the first run's note beside
    // the file is reviewed against them (reviewInitialNote); `noteSaid`, when
    // given, receives what that review has to say ("" when nothing).
    static bool setPassword(const std::string &path, const std::string &user, const std::string &newPassword,
                            std::string &error, bool addUser = true, std::string *noteSaid = nullptr);

    // The note the install script's first run leaves beside the password
    // file, kInitialNoteName, when its output is no terminal; its first line
    // is "Console user: <user>   password: <password>".
    static const char *const kInitialNoteName;  // "initial-password.txt"
    enum class InitialNote {
        None,     // no note (or none of that form)
        Live,     // its password still opens its user's account
        Removed,  // it no longer did, and is gone
        Kept,     // it could not be judged or removed, and stays
    };
    // Judges the note beside the password file at `path` by the users in
    // that file and removes it once its password opens nothing: a stale
    // password left readable on disk only misleads. Only the note is ever
    // removed, and only when both files were read. `said`: a line for the
    // operator when the note is removed or kept unjudged, else "".
    static InitialNote reviewInitialNote(const std::string &path, std::string &said);
    // Logs what a review had to say, if anything, for the changes made over
    // JSON-RPC.
    static void logInitialNote(const std::string &said);

    // JSON-RPC "system.changePassword": params [user, new password]. Changes
    // the password of the caller's own user only.
    static void changePassword(const Json::Value &params, Json::Value &result);

    static void resetCache();

    // The stored form of a password with the salt taken from saltSource (a
    // stored value yields its own salt; at most 8 characters are used).
    static std::string hashPassword(const std::string &saltSource, const std::string &password);

    // The users in the file; no file (ENOENT) gives none. False, with
    // `error` set and map untouched, when the file exists but cannot be read
    // whole: that is never taken for a file without users.
    static bool readPasswordFile(const std::string &path, PasswordMap &map, std::string &error);
    // written, when given: the status of the file written (replaceFileAtomically).
    static bool writePasswordFile(const std::string &path, const PasswordMap &map, std::string &error,
                                  struct stat *written = nullptr);
    static std::pair<std::string, std::string> splitLine(const std::string &line);

    static std::string base64Encode(const std::string &bytes);
    static std::string base64Decode(const std::string &text);

    // nullptr when the name can be stored in the file; else why not. A ':'
    // would move the split and a line break would start a line of its own.
    static const char *checkUserName(const std::string &user);
};

// Option -s: asks twice for the user's new password on standard input
// (without echo on a terminal) and stores it. Returns the exit code.
int changePasswordFromConsole(const char *user);

// Option -n, for the install script's later runs: one line while the first
// run's note still holds a valid password (the note is removed once it
// does not), or why it cannot be judged. Returns the exit code, 0.
int reviewInitialNoteFromConsole();
