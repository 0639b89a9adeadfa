#include "CredentialManager.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <log4cxx/logger.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "AgentPaths.hpp"
#include "AtomicFile.hpp"
#include "JsonRpcManager.hpp"
#include "JsonText.hpp"
#include "common/FileIo.h"
#include "common/Mutex.h"
#include "common/RorOvedeError.h"

namespace {

const char kTag[] = "$crvn1$";
const size_t kTagLength = sizeof kTag - 1;
const size_t kMaxSaltLength = 8;

log4cxx::LoggerPtr logger() {
    static log4cxx::LoggerPtr instance = log4cxx::Logger::getLogger("CredentialManager");
    return instance;
}

// Held for the whole of every operation but the Base64 helpers; never
// destroyed, so a worker still checking a password while the process ends
// finds it alive.
RecursiveMutex &credentialLock() {
    static RecursiveMutex *lock = new RecursiveMutex;
    return *lock;
}

struct FileStatus {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    FileStatus() = default;
    explicit FileStatus(const struct stat &st)
        : exists(true), device(st.st_dev), inode(st.st_ino), mode(st.st_mode), size(st.st_size),
          modified(st.st_mtim), changed(st.st_ctim) {}

    // False, errno set, when the file's state cannot be learned; a missing
    // file is a state (exists false).
    static bool of(const std::string &path, FileStatus &s) {
        s = FileStatus();
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        s = FileStatus(st);
        return true;
    }

    bool operator==(const FileStatus &o) const {
        return exists == o.exists && device == o.device && inode == o.inode && mode == o.mode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// The users logins are checked against: those of the last good read of
// g_recordedPath, or of the last file setPassword wrote there, whose status
// g_recorded holds.
CredentialManager::PasswordMap g_cache;
FileStatus g_recorded;
std::string g_recordedPath;

// How the last check found the file, so that each spell of failures is
// logged once when it starts and once when it ends, not at every login.
enum class FileState {
    Read,       // read, or unchanged since
    Unreadable, // cannot be looked at, or changed since the last good read
                // and cannot be read
};
FileState g_fileState = FileState::Read;

// Logs the step from the last check's state to this one, if any.
void enterState(FileState next, const std::string &path, const std::string &error) {
    if (next == g_fileState)
        return;
    switch (next) {
    case FileState::Unreadable:
        LOG4CXX_WARN(logger(), error << " Every login is refused until it can be read.");
        break;
    case FileState::Read:
        LOG4CXX_INFO(logger(), path << " is readable again; logins are checked against it.");
        break;
    }
    g_fileState = next;
}

// Why the file cannot be read, errno telling the reason.
std::string readError(const std::string &path) {
    return "Error reading file " + path + " (" + std::strerror(errno) + "); nothing was changed.";
}

bool startsWithTag(const std::string &value) { return value.compare(0, kTagLength, kTag) == 0; }

// Compares without an early exit, so the time taken tells nothing about
// where a guess went wrong.
bool sameText(const std::string &a, const std::string &b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether the password opens the user's entry; an empty or missing one
// never does.
bool opens(const CredentialManager::PasswordMap &users, const std::string &user, const std::string &password) {
    auto it = users.find(user);
    if (it == users.end() || it->second.empty())
        return false;
    const std::string &stored = it->second;
    if (startsWithTag(stored))
        return sameText(CredentialManager::hashPassword(stored, password), stored);
    return sameText(password, stored);
}

// The user and password on the note's first line; false when it has no line
// of that form.
bool parseNote(const std::string &text, std::string &user, std::string &password) {
    static const char kUserLead[] = "Console user: ";
    static const char kPasswordLead[] = "   password: ";
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.compare(0, sizeof kUserLead - 1, kUserLead) != 0)
        return false;
    const size_t at = line.find(kPasswordLead, sizeof kUserLead - 1);
    if (at == std::string::npos)
        return false;
    user = line.substr(sizeof kUserLead - 1, at - (sizeof kUserLead - 1));
    password = line.substr(at + sizeof kPasswordLead - 1);
    OPENSSL_cleanse(&line[0], line.size());
    return !user.empty() && !password.empty();
}

CredentialManager::InitialNote reviewNote(const std::string &passwordPath, const CredentialManager::PasswordMap &users,
                                          std::string &said) {
    using Note = CredentialManager::InitialNote;
    said.clear();
    const std::string note = folderOf(passwordPath) + "/" + CredentialManager::kInitialNoteName;
    std::string text;
    switch (readFileContent(note, text)) {
    case ReadOutcome::Absent:
        return Note::None;
    case ReadOutcome::Failed:
        said = note + " cannot be read (" + std::strerror(errno) +
               "); it was left as it is: delete it once it holds no valid password.";
        return Note::Kept;
    case ReadOutcome::Done:
        break;
    }
    std::string user, password;
    const bool parsed = parseNote(text, user, password);
    OPENSSL_cleanse(&text[0], text.size());
    const bool live = parsed && opens(users, user, password);
    OPENSSL_cleanse(&password[0], password.size());
    if (!parsed)
        return Note::None;
    if (live)
        return Note::Live;
    if (::unlink(note.c_str()) != 0 && errno != ENOENT) {
        said = note + " holds a password no longer valid but cannot be removed (" + std::strerror(errno) +
               "): delete it.";
        return Note::Kept;
    }
    syncFolder(folderOf(note));
    said = "Removed " + note + ": the password it held for " + user + " is no longer valid.";
    return Note::Removed;
}

} // namespace

const char *const CredentialManager::kInitialNoteName = "initial-password.txt";

bool CredentialManager::checkPassword(const std::string &path, const std::string &user, const std::string &password) {
    ScopedLock guard(credentialLock());
    FileStatus now;
    PasswordMap fresh;
    std::string error;
    if (!FileStatus::of(path, now)) {
        // Whether the file changed is not known (a password may have been
        // changed meanwhile), so it counts as a failed read: no login until
        // it can be looked at again. The next check looks again.
        enterState(FileState::Unreadable, path, readError(path));
        return false;
    }
    if (now == g_recorded && path == g_recordedPath) {
        enterState(FileState::Read, path, error);
    } else if (!now.exists || readPasswordFile(path, fresh, error)) {
        g_cache.swap(fresh);
        g_recorded = now;
        g_recordedPath = path;
        enterState(FileState::Read, path, error);
    } else {
        // The file is not what was last read (a password changed, by this or
        // another process or by hand): the users last read may hold a
        // password that is no longer valid, so none logs in until a read
        // succeeds. Not recorded as read, so the next check tries again.
        enterState(FileState::Unreadable, path, error);
        return false;
    }
    return opens(g_cache, user, password);
}

const char *CredentialManager::checkUserName(const std::string &user) {
    if (user.empty())
        return "The user name is empty.";
    for (char c : user)
        if (c == ':' || c == '\r' || c == '\n' || c == '\0')
            return "The user name must not contain ':', a line break or a zero byte.";
    return nullptr;
}

bool CredentialManager::setPassword(const std::string &path, const std::string &user, const std::string &newPassword,
                                    std::string &error, bool addUser, std::string *noteSaid) {
    ScopedLock guard(credentialLock());
    if (const char *why = checkUserName(user)) {
        error = why;
        return false;
    }
    if (newPassword.empty()) {
        error = "The new password is empty.";
        return false;
    }
    PasswordMap map;
    if (!readPasswordFile(path, map, error))
        return false;
    if (!addUser && map.find(user) == map.end()) {
        error = "Unknown user " + user + ".";
        return false;
    }
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) {
        error = "No random bytes for a salt.";
        return false;
    }
    std::string salt = base64Encode(std::string(reinterpret_cast<char *>(random), sizeof random));
    OPENSSL_cleanse(random, sizeof random);
    if (salt.empty()) {
        error = "No salt.";
        return false;
    }
    map[user] = hashPassword(salt, newPassword);
    struct stat written;
    if (!writePasswordFile(path, map, error, &written))
        return false;
    // Logins go by what was written from now on, even while a read of the
    // new file would fail. The status is that of the file written, not of
    // whatever the path names by now: a file another process put there
    // meanwhile differs from it, and the next check reads that file.
    g_cache.swap(map);
    g_recorded = FileStatus(written);
    g_recordedPath = path;
    enterState(FileState::Read, path, error);
    // Only now that the new password is stored: a note whose password this
    // change ended goes; the one the first run wrote for the password it
    // stores through here stays.
    std::string said;
    reviewNote(path, g_cache, said);
    if (noteSaid)
        *noteSaid = said;
    return true;
}

CredentialManager::InitialNote CredentialManager::reviewInitialNote(const std::string &path, std::string &said) {
    ScopedLock guard(credentialLock());
    said.clear();
    // No password file yet: the first run has written its note and is about
    // to store the password in it.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return InitialNote::Kept;
    PasswordMap users;
    std::string error;
    if (!readPasswordFile(path, users, error)) {
        said = error;
        return InitialNote::Kept;
    }
    return reviewNote(path, users, said);
}

void CredentialManager::changePassword(const Json::Value &params, Json::Value &) {
    std::string user = jsonToText(params[0]);
    std::string password = jsonToText(params[1]);
    // A user may change their own password only: any other name would let
    // one account take over another or add a new one.
    const std::string *caller = JsonRpcCaller::current();
    if (!caller || *caller != user)
        throw ErrorAgentAuth();
    std::string error, noteSaid;
    if (!setPassword(kPasswordFile, user, password, error, false, &noteSaid)) {
        LOG4CXX_WARN(logger(), "Password of " << user << " not changed: " << error);
        throw errorWithMessage<ErrorBadValue>(error);
    }
    logInitialNote(noteSaid);
}

void CredentialManager::logInitialNote(const std::string &said) {
    if (!said.empty())
        LOG4CXX_INFO(logger(), said);
}

void CredentialManager::resetCache() {
    ScopedLock guard(credentialLock());
    g_cache.clear();
    g_recorded = FileStatus();
    g_recordedPath.clear();
    g_fileState = FileState::Read;
}

std::string CredentialManager::hashPassword(const std::string &saltSource, const std::string &password) {
    std::string salt = saltSource;
    if (startsWithTag(salt)) {
        salt.erase(0, kTagLength);
        size_t dollar = salt.find('$');
        if (dollar != std::string::npos)
            salt.erase(dollar);
    }
    if (salt.size() > kMaxSaltLength)
        salt.resize(kMaxSaltLength);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(context, password.data(), password.size()) == 1 &&
              EVP_DigestUpdate(context, salt.data(), salt.size()) == 1 &&
              EVP_DigestUpdate(context, password.data(), password.size()) == 1 &&
              EVP_DigestFinal_ex(context, digest, &digestLength) == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        return std::string();  // matches no stored value
    return std::string(kTag) + salt + "$" +
           base64Encode(std::string(reinterpret_cast<char *>(digest), digestLength));
}

bool CredentialManager::readPasswordFile(const std::string &path, PasswordMap &map, std::string &error) {
    std::string text;
    const ReadOutcome outcome = readFileContent(path, text);
    if (outcome == ReadOutcome::Failed) {
        error = readError(path);
        return false;
    }
    if (outcome == ReadOutcome::Absent)
        std::cerr << "Error reading file " << path << std::endl;  // no file yet: no users
    map.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::pair<std::string, std::string> entry = splitLine(line);
        if (!entry.first.empty())
            map.insert(entry);  // the first line of a user counts
    }
    OPENSSL_cleanse(&text[0], text.size());
    return true;
}

bool CredentialManager::writePasswordFile(const std::string &path, const PasswordMap &map, std::string &error,
                                          struct stat *written) {
    std::string text;
    for (const auto &entry : map)
        text += entry.first + ":" + entry.second + "\r\n";
    std::string why;
    if (!replaceFileAtomically(path, text, why, 0600, written)) {
        error = "Error writing file " + path;
        std::cerr << error << " (" << why << ")" << std::endl;
        return false;
    }
    return true;
}

std::pair<std::string, std::string> CredentialManager::splitLine(const std::string &line) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        std::cerr << "Error parsing line: " << line << std::endl;
        return {};
    }
    return {line.substr(0, colon), line.substr(colon + 1)};
}

namespace {

// The Base64 filter, without line breaks, over `memory`; null, with the
// warning naming what could not be made, when either part is missing.
BIO *base64Over(BIO *memory) {
    if (!memory) {
        LOG4CXX_WARN(logger(), "Can't allocate BIO_s_mem");
        return nullptr;
    }
    BIO *filter = BIO_new(BIO_f_base64());
    if (!filter) {
        LOG4CXX_WARN(logger(), "Can't allocate BIO_f_base64");
        BIO_free(memory);
        return nullptr;
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    return BIO_push(filter, memory);
}

// Everything `from` yields, read in pieces of `Piece` bytes.
template <size_t Piece>
std::string readAll(BIO *from) {
    std::string out;
    char piece[Piece];
    int n;
    while ((n = BIO_read(from, piece, sizeof piece)) > 0)
        out.append(piece, static_cast<size_t>(n));
    return out;
}

}  // namespace

std::string CredentialManager::base64Encode(const std::string &bytes) {
    BIO *chain = base64Over(BIO_new(BIO_s_mem()));
    if (!chain)
        return std::string();
    if (!bytes.empty())
        BIO_write(chain, bytes.data(), static_cast<int>(bytes.size()));
    (void)BIO_flush(chain);
    std::string out = readAll<1024>(BIO_next(chain));  // the encoded text waits in the memory buffer
    BIO_free_all(chain);
    return out;
}

std::string CredentialManager::base64Decode(const std::string &text) {
    BIO *chain = base64Over(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!chain)
        return std::string();
    std::string out = readAll<64>(chain);
    BIO_free_all(chain);
    return out;
}
