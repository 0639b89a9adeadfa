// The password file: the hash rule, reading, checking and crash-safe
// rewriting. Each test works in a fresh folder.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "AtomicFile.hpp"
#include "CredentialManager.hpp"
#include "Fifo.hpp"
#include "LibLog.hpp"
#include "ReadFault.hpp"
#include "TempRoot.hpp"

namespace {

class CredentialManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        CredentialManager::resetCache();
        file = root.file("agent.passwd");
    }
    void write(const std::string &text) { kvxtest::writeFile(file, text); }
    bool check(const std::string &user, const std::string &password) {
        return CredentialManager::checkPassword(file, user, password);
    }
    kvxtest::TempRoot root;
    std::string file;
};

TEST_F(CredentialManagerTest, HashIsTaggedSaltedMd5OfPasswordSaltPassword) {
    // md5("pw" "abc" "pw") and md5("pw" "12345678" "pw"), Base64.
    struct {
        const char *saltSource;
        const char *stored;
    } cases[] = {
        {"abc", "$crvn1$abc$DRfxN7F/cTbAbyeRa8YDpg=="},
        {"123456789AB", "$crvn1$12345678$jarye+YPQyA6USeZtON0Fg=="},
        {"$crvn1$abc$anything", "$crvn1$abc$DRfxN7F/cTbAbyeRa8YDpg=="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.stored, CredentialManager::hashPassword(c.saltSource, "pw")) << c.saltSource;
}

TEST_F(CredentialManagerTest, ChecksHashedPlainDuplicateAndEmptyEntries) {
    write("hashed:$crvn1$abc$DRfxN7F/cTbAbyeRa8YDpg==\r\n"
          "plain:open:sesame\r\n"
          "no colon here\n"
          ":nobody\n"
          "empty:\n"
          "hashed:other\n");
    struct {
        const char *user;
        const char *password;
        bool valid;
    } cases[] = {
        {"hashed", "pw", true},    {"hashed", "other", false}, {"hashed", "pw ", false},
        {"plain", "open:sesame", true}, {"plain", "open", false}, {"empty", "", false},
        {"", "nobody", false},     {"unknown", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.valid, check(c.user, c.password)) << c.user << " / " << c.password;
}

TEST_F(CredentialManagerTest, AChangedFileIsReadAtTheNextCheck) {
    write("u:one\n");
    EXPECT_TRUE(check("u", "one"));
    write("u:two-two\n");
    EXPECT_FALSE(check("u", "one"));
    EXPECT_TRUE(check("u", "two-two"));
    unlink(file.c_str());
    EXPECT_FALSE(check("u", "two-two"));
}

TEST_F(CredentialManagerTest, SetPasswordRewritesSortedWithAFreshSaltAndKeepsOtherLines) {
    write("zed:plain-z\r\nbad line\r\nzed:second\r\n");
    std::string error;
    ASSERT_TRUE(CredentialManager::setPassword(file, "amy", "new:pw", error)) << error;
    std::string text = kvxtest::readFile(file);
    ASSERT_EQ(0u, text.find("amy:$crvn1$"));
    size_t lineEnd = text.find("\r\n");
    EXPECT_EQ(4u + 40u, lineEnd) << text;  // "amy:" and a 40-character stored form
    EXPECT_EQ("zed:plain-z\r\n", text.substr(lineEnd + 2));
    EXPECT_TRUE(check("amy", "new:pw"));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(CredentialManagerTest, RefusedChangesLeaveTheFileAsItWas) {
    write("admin:keep\r\n");
    struct {
        const char *user;
        const char *password;
        bool addUser;
    } cases[] = {
        {"", "pw", true},          {"a:b", "pw", true}, {"a\nadmin", "pw", true}, {"a\rb", "pw", true},
        {"admin", "", true},       {"newcomer", "pw", false},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(CredentialManager::setPassword(file, c.user, c.password, error, c.addUser)) << c.user;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ("admin:keep\r\n", kvxtest::readFile(file));
    }
    std::string error;
    EXPECT_FALSE(CredentialManager::setPassword(file, std::string("nul\0x", 5), "pw", error));
}

TEST_F(CredentialManagerTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
    // The file's folder is gone: no temporary file can be made beside it.
    std::string unwritable = root.file("gone/agent.passwd");
    std::string error;
    EXPECT_FALSE(CredentialManager::setPassword(unwritable, "u", "pw", error));
    EXPECT_EQ("Error writing file " + unwritable, error);
    struct stat st;
    EXPECT_NE(0, stat(root.file("gone").c_str(), &st));
}

// These need the read-fault switch (built with KVX_READ_FAULTS).
#ifdef KVX_READ_FAULTS
// A file that is there but cannot be read whole is no file without users:
// setting a password fails and the file stays byte for byte, whether the
// open fails, a read fails part-way or the name is a folder.
TEST_F(CredentialManagerTest, AFileThatCannotBeReadIsNeverRewritten) {
    const std::string text = "admin:$crvn1$abc$DRfxN7F/cTbAbyeRa8YDpg==\r\nsecond:plain\r\n";
    write(text);
    for (const kvxtest::ReadFaultCase &c : kvxtest::kReadFaults) {
        kvxtest::ReadFault fault("agent.passwd", c.error, c.after);
        std::string error;
        EXPECT_FALSE(CredentialManager::setPassword(file, "newcomer", "pw", error)) << c.name;
        EXPECT_EQ("Error reading file " + file + " (" + strerror(c.error) + "); nothing was changed.", error)
            << c.name;
        EXPECT_EQ(text, kvxtest::readFile(file)) << c.name;
    }
    std::string folder = root.file("folder.passwd");
    mkdir(folder.c_str(), 0700);
    std::string error;
    EXPECT_FALSE(CredentialManager::setPassword(folder, "u", "pw", error));
    EXPECT_EQ("Error reading file " + folder + " (Is a directory); nothing was changed.", error);
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    for (const auto &entry : std::filesystem::directory_iterator(root.path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp"))
            << "temporary file left behind: " << entry.path();
}

// Every way a read of the password file fails: those every place is tried
// with, and a file that ends before the bytes it held when opened.
std::vector<kvxtest::ReadFaultCase> passwordReadFaults() {
    std::vector<kvxtest::ReadFaultCase> faults(std::begin(kvxtest::kReadFaults), std::end(kvxtest::kReadFaults));
    faults.push_back({"the file ends after 3 bytes", 0, 3});
    return faults;
}

// A file changed since the last good read (edited by hand, or rewritten by
// another process such as nxmagent -s) that cannot be read refuses every
// login, the old password and the new alike, until a read succeeds; the
// first check after that reads it, even though it did not change meanwhile.
TEST_F(CredentialManagerTest, AChangedFileThatCannotBeReadRefusesEveryLoginUntilRead) {
    for (const kvxtest::ReadFaultCase &c : passwordReadFaults()) {
        CredentialManager::resetCache();
        write("u:first\nother:stays\n");
        EXPECT_TRUE(check("u", "first")) << c.name;
        {
            kvxtest::ReadFault fault("agent.passwd", c.error, c.after);
            write("u:second\nother:stays\n");
            EXPECT_FALSE(check("u", "first")) << c.name << ": the old password";
            EXPECT_FALSE(check("u", "second")) << c.name << ": the new password, not read";
            EXPECT_FALSE(check("other", "stays")) << c.name << ": another user";
        }
        EXPECT_TRUE(check("u", "second")) << c.name << ": read again once readable";
        EXPECT_FALSE(check("u", "first")) << c.name;
        EXPECT_TRUE(check("other", "stays")) << c.name;

        CredentialManager::resetCache();
        {
            kvxtest::ReadFault fault("agent.passwd", c.error, c.after);
            EXPECT_FALSE(check("u", "second")) << c.name << ": nothing read yet";
        }
        EXPECT_TRUE(check("u", "second")) << c.name << ": the unchanged file is read once readable";
    }
}

// A password set here is what logins go by at once, whether or not the file
// it wrote can be read back; a later change by hand that cannot be read
// refuses every login again.
TEST_F(CredentialManagerTest, APasswordSetHereIsInForceWhileTheFileCannotBeRead) {
    for (const kvxtest::ReadFaultCase &c : passwordReadFaults()) {
        for (bool addUser : {false, true}) {
            CredentialManager::resetCache();
            write("u:first\nother:stays\n");
            EXPECT_TRUE(check("u", "first")) << c.name;
            std::string error;
            ASSERT_TRUE(CredentialManager::setPassword(file, "u", "second", error, addUser)) << error;
            kvxtest::ReadFault fault("agent.passwd", c.error, c.after);
            EXPECT_FALSE(check("u", "first")) << c.name << ": the old password";
            EXPECT_TRUE(check("u", "second")) << c.name << ": the new password";
            EXPECT_TRUE(check("other", "stays")) << c.name;
            write("u:third\nother:stays\n");
            EXPECT_FALSE(check("u", "second")) << c.name << ": changed by hand since";
            EXPECT_FALSE(check("u", "third")) << c.name << ": changed by hand since";
        }
    }
}

#endif

// One warning when logins start being refused, one line when the file is
// read again; none for the checks in between. The file is replaced by a
// folder: a read that fails in every build.
TEST_F(CredentialManagerTest, RefusedLoginsAreLoggedOnceWhenTheyStartAndOnceWhenTheyEnd) {
    libtest::captureLog(root.path());
    write("u:first\n");
    EXPECT_TRUE(check("u", "first"));
    ASSERT_EQ(0, unlink(file.c_str()));
    ASSERT_EQ(0, mkdir(file.c_str(), 0700));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(check("u", "first"));
    ASSERT_EQ(0, rmdir(file.c_str()));
    write("u:second\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(check("u", "second"));
    const std::string log = libtest::capturedLog(root.path());
    libtest::stopLog();
    EXPECT_EQ("WARN CredentialManager Error reading file " + file +
                  " (Is a directory); nothing was changed. Every login is refused until it can be read.\n"
                  "INFO CredentialManager " + file + " is readable again; logins are checked against it.\n",
              libtest::linesAtLeast("INFO", log));
}

// A file that cannot be looked at (its status cannot be learned) may hold a
// password changed meanwhile, by nxmagent -s for one: it counts as a failed
// read, so no login passes, with the old password or the new, until the
// file can be read; the log says so once when that starts and once when it
// ends.
TEST_F(CredentialManagerTest, AFileThatCannotBeLookedAtRefusesEveryLoginUntilRead) {
    const std::string folder = root.file("conf");
    const std::string path = folder + "/agent.passwd";
    struct Case {
        const char *name;
        const char *reason;
        std::function<void()> spoil, mend;
    } cases[] = {
        {"a link to itself", "Too many levels of symbolic links",
         [&] { ASSERT_EQ(0, unlink(path.c_str())); ASSERT_EQ(0, symlink(path.c_str(), path.c_str())); },
         [&] { ASSERT_EQ(0, unlink(path.c_str())); }},
        {"a file in its folder's place", "Not a directory",
         [&] { ASSERT_EQ(0, rename(folder.c_str(), (folder + ".away").c_str())); kvxtest::writeFile(folder, ""); },
         [&] { ASSERT_EQ(0, unlink(folder.c_str())); ASSERT_EQ(0, rename((folder + ".away").c_str(), folder.c_str())); }},
    };
    libtest::captureLog(root.path());
    std::string expected;
    for (const Case &c : cases) {
        CredentialManager::resetCache();
        mkdir(folder.c_str(), 0700);
        kvxtest::writeFile(path, "u:first\nother:stays\n");
        EXPECT_TRUE(CredentialManager::checkPassword(path, "u", "first")) << c.name;
        kvxtest::writeFile(path, "u:second\nother:stays\n");  // changed by another process
        c.spoil();
        for (const char *user : {"u", "other"})
            for (const char *password : {"first", "second", "stays"})
                EXPECT_FALSE(CredentialManager::checkPassword(path, user, password))
                    << c.name << ": " << user << " / " << password;
        c.mend();
        kvxtest::writeFile(path, "u:second\nother:stays\n");
        EXPECT_TRUE(CredentialManager::checkPassword(path, "u", "second")) << c.name;
        EXPECT_FALSE(CredentialManager::checkPassword(path, "u", "first")) << c.name;
        EXPECT_TRUE(CredentialManager::checkPassword(path, "other", "stays")) << c.name;
        expected += "WARN CredentialManager Error reading file " + path + " (" + c.reason +
                    "); nothing was changed. Every login is refused until it can be read.\n"
                    "INFO CredentialManager " + path + " is readable again; logins are checked against it.\n";
    }
    const std::string log = libtest::capturedLog(root.path());
    libtest::stopLog();
    EXPECT_EQ(expected, libtest::linesAtLeast("INFO", log));
}

// A FIFO at the file's path is no password file: a check and a change are
// refused at once, without waiting for a writer, and the FIFO stays.
TEST_F(CredentialManagerTest, AFifoInThePlaceOfTheFileIsRefusedAtOnce) {
    write("u:first\n");
    EXPECT_TRUE(check("u", "first"));
    ASSERT_EQ(0, unlink(file.c_str()));
    kvxtest::makeFifo(file);
    bool passed = true;
    EXPECT_TRUE(kvxtest::returnsWithin(std::chrono::seconds(10), file, [&] { passed = check("u", "first"); }))
        << "the check waited";
    EXPECT_FALSE(passed);
    bool changed = true;
    std::string error;
    EXPECT_TRUE(kvxtest::returnsWithin(std::chrono::seconds(10), file, [&] {
        changed = CredentialManager::setPassword(file, "u", "second", error);
    })) << "the change waited";
    EXPECT_FALSE(changed);
    EXPECT_EQ("Error reading file " + file + " (Invalid argument); nothing was changed.", error);
    EXPECT_TRUE(kvxtest::isFifo(file));
}

// What another process writes in the instant after a password change puts
// its file in place is never taken for the file just written: the next
// check reads it, whether the file was replaced or rewritten in place.
void replaceWithOtherFile(const std::string &path) {
    const std::string other = path + ".other";
    kvxtest::writeFile(other, "u:by-hand\r\n");
    rename(other.c_str(), path.c_str());
}
void rewriteInPlace(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        const char text[] = "u:by-hand\r\n";
        EXPECT_EQ(ssize_t(sizeof text - 1), ::write(fd, text, sizeof text - 1));
        close(fd);
    }
}

TEST_F(CredentialManagerTest, AChangeRightAfterTheRenameIsReadAtTheNextCheck) {
    struct Case {
        const char *name;
        void (*otherWriter)(const std::string &);
    } cases[] = {
        {"replaced by another file", replaceWithOtherFile},
        {"rewritten in place", rewriteInPlace},
    };
    for (const Case &c : cases) {
        CredentialManager::resetCache();
        write("u:first\r\n");
        EXPECT_TRUE(check("u", "first")) << c.name;
        afterReplaceRenameForTests = c.otherWriter;
        std::string error;
        const bool changed = CredentialManager::setPassword(file, "u", "second", error);
        afterReplaceRenameForTests = nullptr;
        ASSERT_TRUE(changed) << error;
        ASSERT_EQ("u:by-hand\r\n", kvxtest::readFile(file)) << c.name;
        EXPECT_TRUE(check("u", "by-hand")) << c.name;
        EXPECT_FALSE(check("u", "second")) << c.name;
    }
}

// The first run of the install script leaves the password it made in a note
// beside the password file. A change that ends that password removes the
// note, once the new password is stored; every other outcome leaves it.
struct NoteCase {
    const char *name;
    std::string note;      // the note's content
    const char *user;      // the change: user, new password, addUser
    const char *password;
    bool addUser;
    bool stored;           // whether the change is stored
    const char *removedFor; // the user whose note goes, or nullptr: it stays
};

const std::string kNote = "Console user: admin   password: first\n(made by the first run; change it, then delete this "
                          "file)\n";

const NoteCase kNoteCases[] = {
    {"admin's password changed", kNote, "admin", "second", false, true, "admin"},
    {"a note with CRLF line ends", "Console user: admin   password: first\r\n", "admin", "second", false, true,
     "admin"},
    {"the first run storing the password of its note", kNote, "admin", "first", true, true, nullptr},
    {"another user's password changed", kNote, "bob", "bobs", true, true, nullptr},
    {"a note of a user who has none", "Console user: carol   password: first\n", "admin", "second", false, true,
     "carol"},
    {"a file of another form", "admin's password: first\n", "admin", "second", false, true, nullptr},
    {"a refused change: an empty password", kNote, "admin", "", false, false, nullptr},
    {"a refused change: an unknown user", kNote, "newcomer", "pw", false, false, nullptr},
};

TEST_F(CredentialManagerTest, TheFirstRunsNoteGoesOnlyOnceItsPasswordIsChanged) {
    const std::string note = root.file("initial-password.txt");
    for (const NoteCase &c : kNoteCases) {
        CredentialManager::resetCache();
        write("admin:first\r\nbob:plain-b\r\n");
        kvxtest::writeFile(note, c.note);
        std::string error, said = "untouched";
        EXPECT_EQ(c.stored, CredentialManager::setPassword(file, c.user, c.password, error, c.addUser, &said))
            << c.name << ": " << error;
        EXPECT_EQ(c.stored, check(c.user, c.password)) << c.name;
        struct stat st;
        EXPECT_EQ(c.removedFor != nullptr, stat(note.c_str(), &st) != 0 && errno == ENOENT) << c.name;
        if (!c.removedFor) {
            EXPECT_EQ(c.note, kvxtest::readFile(note)) << c.name;
        }
        const std::string expected =
            !c.stored ? "untouched"
            : c.removedFor ? "Removed " + note + ": the password it held for " + c.removedFor + " is no longer valid."
                           : "";
        EXPECT_EQ(expected, said) << c.name;
    }
}

#ifdef KVX_READ_FAULTS
// A password file that cannot be read stores nothing and judges no note; a
// note that cannot be read is left, and the change stands.
TEST_F(CredentialManagerTest, ANoteIsLeftWhenEitherFileCannotBeRead) {
    const std::string note = root.file("initial-password.txt");
    for (const kvxtest::ReadFaultCase &c : kvxtest::kReadFaults) {
        for (const char *unreadable : {"agent.passwd", "initial-password.txt"}) {
            CredentialManager::resetCache();
            write("admin:first\r\n");
            kvxtest::writeFile(note, kNote);
            const bool passwd = std::string(unreadable) == "agent.passwd";
            std::string error, said;
            {
                kvxtest::ReadFault fault(unreadable, c.error, c.after);
                EXPECT_EQ(!passwd, CredentialManager::setPassword(file, "admin", "second", error, false, &said))
                    << c.name << " " << unreadable;
            }
            EXPECT_EQ(kNote, kvxtest::readFile(note)) << c.name << " " << unreadable;
            EXPECT_EQ(passwd ? "" : note + " cannot be read (" + strerror(c.error) +
                                        "); it was left as it is: delete it once it holds no valid password.",
                      said)
                << c.name << " " << unreadable;
            EXPECT_EQ(passwd, check("admin", "first")) << c.name << " " << unreadable;
        }
    }
}
#endif

// What the install script's later runs are told: the note stays while its
// password is valid, goes once the password file no longer takes it (a
// change by hand), and is left while there is no password file yet (the
// first run stores it after writing the note) or while one cannot be read.
TEST_F(CredentialManagerTest, AReviewKeepsALiveNoteAndRemovesAStaleOne) {
    using Note = CredentialManager::InitialNote;
    const std::string note = root.file("initial-password.txt");
    const std::string fifo = root.file("fifo.passwd");
    kvxtest::makeFifo(fifo);
    struct {
        const char *name;
        const char *passwd;  // nullptr: no password file
        std::string path;
        Note outcome;
        std::string said;
    } cases[] = {
        {"live", "admin:first\r\n", file, Note::Live, ""},
        {"changed by hand", "admin:by-hand\r\n", file, Note::Removed,
         "Removed " + note + ": the password it held for admin is no longer valid."},
        {"no password file yet", nullptr, file, Note::Kept, ""},
        {"a password file that is no file", nullptr, fifo, Note::Kept,
         "Error reading file " + fifo + " (Invalid argument); nothing was changed."},
    };
    for (const auto &c : cases) {
        unlink(file.c_str());
        if (c.passwd)
            write(c.passwd);
        kvxtest::writeFile(note, kNote);
        std::string said = "untouched";
        EXPECT_EQ(static_cast<int>(c.outcome), static_cast<int>(CredentialManager::reviewInitialNote(c.path, said)))
            << c.name;
        EXPECT_EQ(c.said, said) << c.name;
        struct stat st;
        EXPECT_EQ(c.outcome == Note::Removed, stat(note.c_str(), &st) != 0) << c.name;
    }
    // A note that is no file is not judged, and stays.
    unlink(note.c_str());
    kvxtest::makeFifo(note);
    write("admin:by-hand\r\n");
    std::string said;
    EXPECT_TRUE(kvxtest::returnsWithin(std::chrono::seconds(10), note, [&] {
        EXPECT_EQ(static_cast<int>(Note::Kept), static_cast<int>(CredentialManager::reviewInitialNote(file, said)));
    }));
    EXPECT_EQ(note + " cannot be read (Invalid argument); it was left as it is: delete it once it holds no valid "
                     "password.",
              said);
    EXPECT_TRUE(kvxtest::isFifo(note));
}

TEST_F(CredentialManagerTest, Base64RoundTripsAnyBytes) {
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>(i);
    EXPECT_EQ(bytes, CredentialManager::base64Decode(CredentialManager::base64Encode(bytes)));
    EXPECT_EQ("YWRtaW46cHc=", CredentialManager::base64Encode("admin:pw"));
    EXPECT_EQ("admin:pw", CredentialManager::base64Decode("YWRtaW46cHc="));
}

} // namespace
