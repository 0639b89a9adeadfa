// Registry behaviour seen through the plat_reg_ interface: exact value
// round trips through the hive file, names, size probing, deletion, access.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Fifo.hpp"
#include "RegistryFixture.hpp"

using namespace std::string_literals;

namespace {

// One value to store. The bytes are a std::string built from s-suffixed literals, so embedded and
// trailing NULs count: "hello\0"s is 6 bytes, "abc"s is 3. The label doubles as the value's name
// in the registry and as the suffix of the test name, so labels must be unique and hold just
// letters, digits and underscores.
struct ValueCase {
    const char *label;
    uint32_t type;
    std::string bytes;
};

// Every type, plus the byte layouts that do not fit the type's usual shape:
// those must come back exactly as given, not "repaired".
const ValueCase kValueCases[] = {
    {"sz", PLAT_REG_SZ, "hello\0"s},
    {"sz_utf8", PLAT_REG_SZ, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\0"s},
    {"sz_unterminated", PLAT_REG_SZ, "abc"s},
    {"sz_empty_bytes", PLAT_REG_SZ, ""s},
    {"sz_invalid_utf8", PLAT_REG_SZ, "\xff\xfe\0"s},
    {"sz_inner_nul", PLAT_REG_SZ, "ab\0cd\0"s},
    {"sz_line_format_forgery", PLAT_REG_SZ, "alias\"}]\n[HKLM\\Evil]\n\"x\"=dword:1\0"s},
    {"expand_sz", PLAT_REG_EXPAND_SZ, "%SystemRoot%\\system32\0"s},
    {"multi_sz", PLAT_REG_MULTI_SZ, "one\0two\0\0"s},
    {"multi_sz_empty_list", PLAT_REG_MULTI_SZ, "\0"s},
    {"multi_sz_empty_item", PLAT_REG_MULTI_SZ, "\0\0"s},
    {"multi_sz_unterminated", PLAT_REG_MULTI_SZ, "one\0two"s},
    {"dword", PLAT_REG_DWORD, "\x78\x56\x34\x12"s},
    {"dword_max", PLAT_REG_DWORD, "\xff\xff\xff\xff"s},
    {"dword_short", PLAT_REG_DWORD, "\x01\x02\x03"s},
    {"qword_high", PLAT_REG_QWORD, "\x01\0\0\0\0\0\0\x80"s},
    {"binary", PLAT_REG_BINARY, "\0\x01\xff\x7f\x80\0"s},
    {"none_empty", PLAT_REG_NONE, ""s},
    {"unknown_type", 0x1234u, "xyz"s},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase. Failures then show the label instead of a dump of the struct's memory.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.label; }

// WithParamInterface adds the parameter to the existing fixture, so each case starts with the
// fixture's own root and its open key_.
class ValueRoundTrip : public RegistryTest, public ::testing::WithParamInterface<ValueCase> {};

// Writes one value, forgets the loaded hive and reads the value back; without the reset in
// between, the test would pass even if the file held something else.
TEST_P(ValueRoundTrip, ComesBackWithItsTypeAndExactBytesFromTheFile) {
    const ValueCase &c = GetParam();
    // The length comes from the string, not from a search for a terminator: sz_inner_nul passes
    // all 6 bytes of "ab\0cd\0", and the empty cases pass length 0 with a pointer that is not
    // null.
    ASSERT_EQ(0u, plat_reg_set_value(key_, c.label, c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
    // Drop the in-memory hive so the value has to come back from the file.
    plat_root_reset();
    uint32_t type = 0;
    std::string bytes;
    ASSERT_EQ(0u, read(key_, c.label, type, bytes));
    EXPECT_EQ(c.type, type);
    // std::string compares length and embedded NULs too. For sz_unterminated, a terminator added
    // on the way would give 4 bytes instead of 3 and fail here.
    EXPECT_EQ(c.bytes, bytes) << c.label;
}

// The generator turns each label into the test's suffix, so a failing case can be picked by name
// with a test filter.
INSTANTIATE_TEST_SUITE_P(AllTypes, ValueRoundTrip, ::testing::ValuesIn(kValueCases),
                         [](const auto &info) { return std::string(info.param.label); });

// Looks at the file's text itself, since a round trip alone would also pass with every value
// stored as hex.
TEST_F(RegistryTest, HiveIsReadableJsonWithHexOnlyWhereTextWouldNotRoundTrip) {
    // 11 bytes are the ten characters and their terminator, the usual shape of a string, so the
    // text is expected in the file as it is.
    ASSERT_EQ(0u, plat_reg_set_value(key_, "Name", PLAT_REG_SZ, "port alias\0", 11));
    // Three bytes without a terminator: written as plain text they would look the same as a
    // terminated "abc". The hive therefore has to hold them as hex, 61 62 63 for a, b and c.
    ASSERT_EQ(0u, plat_reg_set_value(key_, "Raw", PLAT_REG_SZ, "abc", 3));
    const uint32_t dword = 300;
    ASSERT_EQ(0u, plat_reg_set_value(key_, "Count", PLAT_REG_DWORD, &dword, 4));
    std::string text = kvxtest::readFile(hiveFile());
    EXPECT_NE(std::string::npos, text.find("\"port alias\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"616263\"")) << text;
    EXPECT_NE(std::string::npos, text.find("300")) << text;
}

// Checks the same rule for keys and for values: lookup ignores case, while the name shown is the
// one given when the entry was first created.
TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirCaseInSortedEnumeration) {
    // Created out of order and in mixed case on purpose. Plain byte order would list GAMMA before
    // beta, because capitals sort first; the expected list further down needs an order that
    // ignores case.
    for (const char *name : {"zeta", "Alpha", "beta", "GAMMA"}) {
        plat_hkey sub;
        ASSERT_EQ(0u, plat_reg_create_key(key_, name, PLAT_KEY_ALL_ACCESS, &sub, nullptr));
        plat_reg_close_key(sub);
    }
    // A second create with other case opens the existing key and keeps its name.
    plat_hkey again;
    // Starts at 0 so that the value compared below has to come from the call.
    uint32_t disposition = 0;
    ASSERT_EQ(0u, plat_reg_create_key(key_, "ALPHA", PLAT_KEY_ALL_ACCESS, &again, &disposition));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_REG_OPENED_EXISTING_KEY), disposition);
    plat_reg_close_key(again);

    plat_root_reset();
    plat_hkey upper;
    // Both parts of the path differ in case from the ones used elsewhere, and the reset above
    // means the match is made on names read back from the file.
    ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "software\\KVXTEST", PLAT_KEY_READ, &upper));
    std::vector<std::string> names;
    char name[256];
    for (uint32_t i = 0;; ++i) {
        // The length goes in as the buffer's capacity and comes out as the name's length, so it is
        // set afresh in each round. Left alone it would be 5 after Alpha and 4 after beta, and
        // GAMMA, which needs 6 with its terminator, would no longer fit.
        uint32_t len = sizeof name;
        uint32_t err = plat_reg_enum_key(upper, i, name, &len);
        if (err == PLAT_ERROR_NO_MORE_ITEMS)
            break;
        // Any other error ends the test here; the loop has no other bound, so ignoring it could
        // run forever.
        ASSERT_EQ(0u, err);
        EXPECT_EQ(std::strlen(name), len);
        names.emplace_back(name);
    }
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "GAMMA", "zeta"}), names);
    plat_reg_close_key(upper);

    ASSERT_EQ(0u, plat_reg_set_value(key_, "MixedValue", PLAT_REG_DWORD, "\x01\0\0\0", 4));
    // Same value under another spelling: the data is replaced, no second value appears, and the
    // first spelling stays. That is why the read gives 2 while enumeration at index 0 still says
    // MixedValue.
    ASSERT_EQ(0u, plat_reg_set_value(key_, "MIXEDVALUE", PLAT_REG_DWORD, "\x02\0\0\0", 4));
    uint32_t type;
    std::string bytes;
    ASSERT_EQ(0u, read(key_, "mixedvalue", type, bytes));
    EXPECT_EQ("\x02\0\0\0"s, bytes);
    uint32_t len = sizeof name;
    ASSERT_EQ(0u, plat_reg_enum_value(key_, 0, name, &len, nullptr, nullptr, nullptr));
    EXPECT_STREQ("MixedValue", name);
}

// Walks through the protocol callers use to size their buffers, first for a query by name, then
// for enumeration of values and of keys, and ends with the maxima a caller can allocate from at
// once.
TEST_F(RegistryTest, SizeProbingGivesTheSizeThenMoreDataThenTheBytes) {
    const std::string text = "0123456789\0"s;
    ASSERT_EQ(0u, plat_reg_set_value(key_, "Text", PLAT_REG_SZ, text.data(), static_cast<uint32_t>(text.size())));

    uint32_t type = 0, size = 0;
    // A null data pointer asks for the size alone and succeeds; it is not reported as a short
    // buffer. The 11 bytes are ten digits plus the stored terminator.
    ASSERT_EQ(0u, plat_reg_query_value(key_, "Text", &type, nullptr, &size));
    EXPECT_EQ(11u, size);
    EXPECT_EQ(static_cast<uint32_t>(PLAT_REG_SZ), type);

    char buf[32] = {};
    // A buffer that is too short gives an error, yet the size still comes back as the full 11, so
    // a caller can allocate and try again without a separate probe.
    size = 4;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_MORE_DATA), plat_reg_query_value(key_, "Text", &type, buf, &size));
    EXPECT_EQ(11u, size);
    // The size is both input and output, so it is set to the real capacity before the call; 32
    // goes in and 11 comes out.
    size = sizeof buf;
    ASSERT_EQ(0u, plat_reg_query_value(key_, "Text", &type, buf, &size));
    EXPECT_EQ(11u, size);
    EXPECT_STREQ("0123456789", buf);

    // Enumeration: data size, short data, short name, end of list.
    char name[16];
    uint32_t nameLen = sizeof name;
    size = 0;
    // The two lengths count differently: the data size includes the terminator that was stored as
    // part of the value, the name length leaves its terminator out, so "Text" gives 4.
    ASSERT_EQ(0u, plat_reg_enum_value(key_, 0, name, &nameLen, &type, nullptr, &size));
    EXPECT_EQ(11u, size);
    EXPECT_EQ(4u, nameLen);
    nameLen = sizeof name;
    // The name fits and just the data does not. The full data size is still reported, as with the
    // query by name.
    size = 2;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_MORE_DATA),
              plat_reg_enum_value(key_, 0, name, &nameLen, &type, buf, &size));
    EXPECT_EQ(11u, size);
    nameLen = 4; // "Text" needs 5 with its terminator
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_MORE_DATA),
              plat_reg_enum_value(key_, 0, name, &nameLen, &type, nullptr, nullptr));
    nameLen = sizeof name;
    // The key holds a single value, so index 1 is past the end. The end of the list has its own
    // code, which lets a loop tell it from a buffer that is too small.
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_NO_MORE_ITEMS),
              plat_reg_enum_value(key_, 1, name, &nameLen, &type, nullptr, nullptr));

    plat_hkey sub;
    ASSERT_EQ(0u, plat_reg_create_key(key_, "LongerName", PLAT_KEY_ALL_ACCESS, &sub, nullptr));
    plat_reg_close_key(sub);
    // "LongerName" has ten characters, so a capacity of 10 lacks room for the terminator and 11 is
    // the smallest that works. The length returned is then 10 again, without the terminator.
    nameLen = 10;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_MORE_DATA), plat_reg_enum_key(key_, 0, name, &nameLen));
    nameLen = 11;
    EXPECT_EQ(0u, plat_reg_enum_key(key_, 0, name, &nameLen));
    EXPECT_EQ(10u, nameLen);
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_NO_MORE_ITEMS), plat_reg_enum_key(key_, 1, name, &nameLen));

    // The maxima follow the same counting as enumeration: 10 and 4 are name lengths without
    // terminators, so a name buffer needs one more byte, while 11 is the full data size.
    uint32_t subkeys, maxSub, values, maxName, maxData;
    ASSERT_EQ(0u, plat_reg_query_info_key(key_, &subkeys, &maxSub, &values, &maxName, &maxData));
    EXPECT_EQ(1u, subkeys);
    EXPECT_EQ(10u, maxSub);
    EXPECT_EQ(1u, values);
    EXPECT_EQ(4u, maxName);
    EXPECT_EQ(11u, maxData);
}

// Every lookup or deletion of something absent gives the same code; deleting what is not there
// counts as an error, not as success.
TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
    plat_hkey h;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND), plat_reg_open_key(key_, "Nope", PLAT_KEY_READ, &h));
    // The path exists below the local machine root, where the fixture's key lives, but the current
    // user root is a separate tree and must not show it.
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND),
              plat_reg_open_key(PLAT_HKEY_CURRENT_USER, "SOFTWARE\\KvxTest", PLAT_KEY_READ, &h));
    uint32_t size = 0;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND),
              plat_reg_query_value(key_, "Nope", nullptr, nullptr, &size));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND), plat_reg_delete_value(key_, "Nope"));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND), plat_reg_delete_key(key_, "Nope"));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND), plat_reg_delete_tree(key_, "Nope"));
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysWhileDeleteTreeTakesThemAll) {
    plat_hkey leaf;
    // One call creates the whole path, including the missing Parent and Child above the leaf.
    ASSERT_EQ(0u, plat_reg_create_key(key_, "Parent\\Child\\Leaf", PLAT_KEY_ALL_ACCESS, &leaf, nullptr));
    ASSERT_EQ(0u, plat_reg_set_value(leaf, "v", PLAT_REG_SZ, "x\0", 2));
    plat_reg_close_key(leaf);

    // Parent still holds Child, so the plain delete refuses and leaves the tree as it is; the next
    // lines depend on that.
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_ACCESS_DENIED), plat_reg_delete_key(key_, "Parent"));
    // The name may be a path and is matched without case. Only its last part goes: Parent\Child
    // must still open afterwards.
    EXPECT_EQ(0u, plat_reg_delete_key(key_, "parent\\child\\leaf"));
    plat_hkey h;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND),
              plat_reg_open_key(key_, "Parent\\Child\\Leaf", PLAT_KEY_READ, &h));
    ASSERT_EQ(0u, plat_reg_open_key(key_, "Parent\\Child", PLAT_KEY_READ, &h));
    plat_reg_close_key(h);

    // With a named subkey the tree goes together with the named key itself, unlike the null form
    // further down, which keeps the key.
    EXPECT_EQ(0u, plat_reg_delete_tree(key_, "Parent"));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND), plat_reg_open_key(key_, "Parent", PLAT_KEY_READ, &h));

    // Without a subkey, delete-tree empties the key itself and keeps it.
    ASSERT_EQ(0u, plat_reg_create_key(key_, "A\\B", PLAT_KEY_ALL_ACCESS, &h, nullptr));
    plat_reg_close_key(h);
    ASSERT_EQ(0u, plat_reg_set_value(key_, "v", PLAT_REG_DWORD, "\0\0\0\0", 4));
    EXPECT_EQ(0u, plat_reg_delete_tree(key_, nullptr));
    // Both start at 9 so that a zero below has to come from the call and not from the initial
    // value.
    uint32_t subkeys = 9, values = 9;
    ASSERT_EQ(0u, plat_reg_query_info_key(key_, &subkeys, nullptr, &values, nullptr, nullptr));
    EXPECT_EQ(0u, subkeys);
    EXPECT_EQ(0u, values);

    ASSERT_EQ(0u, plat_reg_set_value(key_, "gone", PLAT_REG_DWORD, "\0\0\0\0", 4));
    // Deletion matches names without case as well, so GONE removes the value written as gone.
    EXPECT_EQ(0u, plat_reg_delete_value(key_, "GONE"));
    uint32_t size;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND),
              plat_reg_query_value(key_, "gone", nullptr, nullptr, &size));
}

// Access is fixed when a handle is opened, not by the key: the same key is reached through a full,
// a read-only and a write-only handle, and each allows just its own kind of call.
TEST_F(RegistryTest, ReadOnlyHandleRefusesEveryWrite) {
    plat_hkey sub;
    ASSERT_EQ(0u, plat_reg_create_key(key_, "Existing", PLAT_KEY_ALL_ACCESS, &sub, nullptr));
    plat_reg_close_key(sub);
    ASSERT_EQ(0u, plat_reg_set_value(key_, "v", PLAT_REG_DWORD, "\x07\0\0\0", 4));

    plat_hkey ro;
    ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\KvxTest", PLAT_KEY_READ, &ro));
    const auto denied = static_cast<uint32_t>(PLAT_ERROR_ACCESS_DENIED);
    // This and the deletes below aim at entries that exist, so the refusal cannot be mistaken for
    // a lookup that found nothing.
    EXPECT_EQ(denied, plat_reg_set_value(ro, "v", PLAT_REG_DWORD, "\x08\0\0\0", 4));
    EXPECT_EQ(denied, plat_reg_delete_value(ro, "v"));
    EXPECT_EQ(denied, plat_reg_delete_key(ro, "Existing"));
    EXPECT_EQ(denied, plat_reg_delete_tree(ro, "Existing"));
    plat_hkey created;
    EXPECT_EQ(denied, plat_reg_create_key(ro, "New", PLAT_KEY_ALL_ACCESS, &created, nullptr));
    // Opening what exists through create is still a read.
    ASSERT_EQ(0u, plat_reg_create_key(ro, "Existing", PLAT_KEY_READ, &created, nullptr));
    plat_reg_close_key(created);

    uint32_t type;
    std::string bytes;
    // The value is still 7, so neither the refused write of 8 nor the refused delete had an
    // effect.
    ASSERT_EQ(0u, read(ro, "v", type, bytes));
    EXPECT_EQ("\x07\0\0\0"s, bytes);
    plat_reg_close_key(ro);

    plat_hkey wo;
    // A null subkey opens the same key once more with other rights. Write access does not include
    // reading, so the read below is denied too.
    ASSERT_EQ(0u, plat_reg_open_key(key_, nullptr, PLAT_KEY_WRITE, &wo));
    EXPECT_EQ(denied, read(wo, "v", type, bytes));
    plat_reg_close_key(wo);
}

// A handle can outlive its key. Calls through it then report a code of their own, distinct both
// from a missing value and from a handle that was closed.
TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted) {
    plat_hkey child;
    ASSERT_EQ(0u, plat_reg_create_key(key_, "Doomed\\Child", PLAT_KEY_ALL_ACCESS, &child, nullptr));
    ASSERT_EQ(0u, plat_reg_delete_tree(key_, "Doomed"));
    const auto deleted = static_cast<uint32_t>(PLAT_ERROR_KEY_DELETED);
    uint32_t size;
    char name[16];
    uint32_t nameLen = sizeof name;
    plat_hkey h;
    EXPECT_EQ(deleted, plat_reg_query_value(child, "v", nullptr, nullptr, &size));
    EXPECT_EQ(deleted, plat_reg_set_value(child, "v", PLAT_REG_DWORD, "\0\0\0\0", 4));
    EXPECT_EQ(deleted, plat_reg_enum_key(child, 0, name, &nameLen));
    // A create below a deleted key has to fail as well; otherwise it would bring back part of a
    // tree that was just removed.
    EXPECT_EQ(deleted, plat_reg_create_key(child, "Sub", PLAT_KEY_ALL_ACCESS, &h, nullptr));
    // The handle remains the caller's to close even though its key is gone. After that it is an
    // invalid handle, and a second close or a query says so instead of still reporting the deleted
    // key.
    EXPECT_EQ(0u, plat_reg_close_key(child));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INVALID_HANDLE), plat_reg_close_key(child));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INVALID_HANDLE),
              plat_reg_query_value(child, "v", nullptr, nullptr, &size));
}

TEST_F(RegistryTest, OverlongNamesAreRejected) {
    plat_hkey h;
    // Key names may have up to 255 bytes: 256 is refused and 255, tried next, is accepted.
    const std::string longKey(256, 'k');
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INVALID_PARAMETER),
              plat_reg_create_key(key_, longKey.c_str(), PLAT_KEY_ALL_ACCESS, &h, nullptr));
    const std::string okKey(255, 'k');
    ASSERT_EQ(0u, plat_reg_create_key(key_, okKey.c_str(), PLAT_KEY_ALL_ACCESS, &h, nullptr));
    plat_reg_close_key(h);
    // A value name of 16384 bytes is refused with the same code as the overlong key name.
    const std::string longValue(16384, 'v');
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INVALID_PARAMETER),
              plat_reg_set_value(key_, longValue.c_str(), PLAT_REG_DWORD, "\0\0\0\0", 4));
}

// Several values in one update: in order, all or none.
TEST_F(RegistryTest, SetValuesWritesAllInOrderOrNone) {
    // The entries hold pointers to these variables, so they must stay alive until the calls that
    // use them return.
    const uint32_t one = 1, two = 2;
    const plat_reg_value twice[] = {
        {"dup", PLAT_REG_DWORD, &one, 4},
        {"DUP", PLAT_REG_DWORD, &two, 4},
        {"text", PLAT_REG_SZ, "x", 2},
    };
    // With no flags each entry is applied in turn: dup becomes 1, then DUP, the same value without
    // case, makes it 2, stored as 02 00 00 00.
    ASSERT_EQ(0u, plat_reg_set_values(key_, twice, 3, 0));
    plat_root_reset();
    uint32_t type;
    std::string bytes;
    ASSERT_EQ(0u, read(key_, "dup", type, bytes));
    EXPECT_EQ(std::string("\x02\0\0\0", 4), bytes) << "the later entry wins";
    ASSERT_EQ(0u, read(key_, "text", type, bytes));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_REG_SZ), type);

    // Kept: the existing value, and of two new entries the first.
    const plat_reg_value kept[] = {
        {"dup", PLAT_REG_DWORD, &one, 4},
        {"fresh", PLAT_REG_DWORD, &one, 4},
        {"Fresh", PLAT_REG_DWORD, &two, 4},
    };
    // The flag also looks at what this very call has already added. dup stays 2 from before, fresh
    // is written as 1, and Fresh then finds it present and is skipped.
    ASSERT_EQ(0u, plat_reg_set_values(key_, kept, 3, PLAT_REG_KEEP_EXISTING));
    ASSERT_EQ(0u, read(key_, "dup", type, bytes));
    EXPECT_EQ(std::string("\x02\0\0\0", 4), bytes);
    ASSERT_EQ(0u, read(key_, "fresh", type, bytes));
    EXPECT_EQ(std::string("\x01\0\0\0", 4), bytes);

    // One bad entry anywhere: nothing is written.
    const std::string longName(16384, 'v');
    // Each pair starts with a valid entry, so an update applied entry by entry would leave "first"
    // behind. The second entries are refused for a name that is too long, a name that is not valid
    // UTF-8, and a null pointer with a size of 4.
    const plat_reg_value bad[][2] = {
        {{"first", PLAT_REG_DWORD, &one, 4}, {longName.c_str(), PLAT_REG_DWORD, &one, 4}},
        {{"first", PLAT_REG_DWORD, &one, 4}, {"bad\xff", PLAT_REG_DWORD, &one, 4}},
        {{"first", PLAT_REG_DWORD, &one, 4}, {"nodata", PLAT_REG_BINARY, nullptr, 4}},
    };
    const std::string before = kvxtest::readFile(hiveFile());
    for (const auto &pair : bad)
        EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INVALID_PARAMETER), plat_reg_set_values(key_, pair, 2, 0));
    // Two separate checks: the query asks the registry for a trace of the refused update, the
    // comparison below looks for one in the file on disk.
    uint32_t size = 0;
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND),
              plat_reg_query_value(key_, "first", nullptr, nullptr, &size));
    EXPECT_EQ(before, kvxtest::readFile(hiveFile()));

    plat_hkey readOnly;
    ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\KvxTest", PLAT_KEY_READ, &readOnly));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_ACCESS_DENIED), plat_reg_set_values(readOnly, kept, 3, 0));
    plat_reg_close_key(readOnly);
}

// A broken hive as file text. The cases range from JSON that does not parse, through a wrong outer
// shape, to well-formed JSON with contents that contradict each other.
struct CorruptCase {
    const char *label;
    const char *content;
};

// duplicate_key counts as corrupt because names match without case, so "A" and "a" would be one
// key listed twice.
const CorruptCase kCorruptHives[] = {
    {"truncated", "{\"format\": 1, \"root\": {\"values\": ["},
    {"not_an_object", "[]"},
    {"empty_file", ""},
    {"unnamed_key", R"({"format": 1, "root": {"subkeys": [{"values": []}]}})"},
    {"bad_hex", R"({"format": 1, "root": {"values": [{"name": "x", "type": 3, "hex": "zz"}]}})"},
    {"two_data_forms", R"({"format": 1, "root": {"values": [{"name": "x", "type": 4, "dword": 1, "hex": "00"}]}})"},
    {"duplicate_key", R"({"format": 1, "root": {"subkeys": [{"name": "A"}, {"name": "a"}]}})"},
};

void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.label; }

// Has just a root and no key opened in advance, so the hive file can be put in place before the
// test's first registry call reads it.
class CorruptHive : public ::testing::TestWithParam<CorruptCase> {
protected:
    kvxtest::TempRoot root_;
};

TEST_P(CorruptHive, EndsTheProcessNamingTheFileAndLeavesItAlone) {
    // The fast style forks and runs the statement directly in the child, without starting the test
    // program again, so the child sees the root and the file prepared here.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string file = root_.file("registry/HKLM.json");
    kvxtest::writeFile(file, GetParam().content);
    // The death test takes this as a regular expression and searches the child's error output for
    // it; dots in the path also match themselves.
    const std::string expected = file + ": corrupt registry hive";
    // The statement runs in the child alone, so the test process survives. Exit code 1 means an
    // orderly exit, not an abort by signal, and a create call that returns normally fails the
    // test.
    EXPECT_EXIT(
        {
            plat_hkey h;
            plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\X", PLAT_KEY_ALL_ACCESS, &h, nullptr);
        },
        ::testing::ExitedWithCode(1), expected);
    // The bytes must be unchanged: a hive that cannot be parsed is kept for inspection, not
    // replaced by a new empty one.
    EXPECT_EQ(GetParam().content, kvxtest::readFile(file));
}

INSTANTIATE_TEST_SUITE_P(Shapes, CorruptHive, ::testing::ValuesIn(kCorruptHives),
                         [](const auto &info) { return std::string(info.param.label); });

// What can sit at a hive's path without being a hive, and how the line
// that names the hive gives the reason.
struct NotAHiveCase {
    const char *label;
    // Runs once per spell and expects a free path whose parent folder exists.
    std::function<void(const std::string &path)> make;
    // The text expected in parentheses at the end of the message.
    const char *reason;
};

// An ASSERT in one of these lambdas leaves just the lambda, not the test; the lstat that follows
// the call stops the test if nothing was created at the path.
const NotAHiveCase kNotAHive[] = {
    {"fifo", [](const std::string &path) { kvxtest::makeFifo(path); }, "not a regular file but a FIFO"},
    {"folder", [](const std::string &path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); },
     "not a regular file but a folder"},
};

void PrintTo(const NotAHiveCase &c, std::ostream *os) { *os << c.label; }

// Like CorruptHive it has a bare root, so that the path can be occupied before the registry is
// first used.
class NotAHive : public ::testing::TestWithParam<NotAHiveCase> {
protected:
    // The lines that name the hive: those on standard error and those in
    // the debugger output.
    static std::vector<std::string> linesNaming(const std::string &text, const std::string &file) {
        std::vector<std::string> found;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // A last line without a newline is taken as well. For "a\nb" the second search finds
            // nothing, end becomes 3, and the next start of 4 ends the loop.
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.find(file) != std::string::npos)
                found.push_back(line);
            at = end + 1;
        }
        return found;
    }

    kvxtest::TempRoot root_;
};

// Something else at the hive's path fails every call at once (a FIFO is
// never waited on), is named once with the reason while the failures last,
// and stays as it is: nothing is written over it. Once a hive can be read
// again, the next failure is named again.
TEST_P(NotAHive, FailsAtOnceIsNamedOnceWithItsReasonAndStays) {
    const NotAHiveCase &c = GetParam();
    // The registry has not been used yet in this root, so its folder is made by hand; the things
    // placed below need a parent.
    mkdir(root_.file("registry").c_str(), 0700);
    const std::string file = root_.file("registry/HKLM.json");
    const std::string expected = "registry hive " + file + " cannot be read (" + c.reason + ")";
    // A spell is one stretch of failures. Two are run with a working hive in between, to show that
    // the message is held back during a spell but comes again in the next one.
    for (int spell = 0; spell < 2; ++spell) {
        c.make(file);
        struct stat made {};
        // Remembers inode and mode of the entry itself, without following links, for the
        // comparison after the failing calls.
        ASSERT_EQ(0, lstat(file.c_str(), &made));
        ::testing::internal::CaptureStderr();
        // Three rounds of one read and one write make six failures, which together may produce a
        // single line.
        for (int call = 0; call < 3; ++call) {
            uint32_t read = 0, write = 0;
            plat_hkey key = nullptr;
            // An ordinary open of a FIFO for reading blocks until a writer appears, so the calls
            // run under a ten second limit, which turns a hang into a test failure.
            EXPECT_TRUE(kvxtest::returnsWithin(std::chrono::seconds(10), file, [&] {
                read = plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE", PLAT_KEY_READ, &key);
                if (read == 0)
                    plat_reg_close_key(key);
                write = plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\X", PLAT_KEY_ALL_ACCESS, &key,
                                            nullptr);
                if (write == 0)
                    plat_reg_close_key(key);
            })) << "the call waited";
            EXPECT_NE(0u, read) << call;
            EXPECT_NE(0u, write) << call;
        }
        // Standard error is captured anew in each spell, so one line is expected every time. The
        // debug log keeps growing in the same file, so it has to hold spell + 1 lines.
        const std::vector<std::string> said = linesNaming(::testing::internal::GetCapturedStderr(), file);
        ASSERT_EQ(1u, said.size()) << spell;
        // Being found at position 0 means the line starts with the text. Standard error carries a
        // prefix in front of the message, the debug log does not.
        EXPECT_EQ(0u, said[0].find("kvx platform: " + expected)) << said[0];
        const std::vector<std::string> logged = linesNaming(kvxtest::readFile(root_.file("debug.log")), file);
        ASSERT_EQ(static_cast<size_t>(spell + 1), logged.size());
        EXPECT_EQ(0u, logged.back().find(expected)) << logged.back();
        struct stat now {};
        ASSERT_EQ(0, lstat(file.c_str(), &now));
        // The same inode shows that the entry was not swapped for another, as a rename over it
        // would do, and the same mode shows that its type and permissions were left alone.
        EXPECT_EQ(made.st_ino, now.st_ino);
        EXPECT_EQ(made.st_mode, now.st_mode);

        // Taken away, the hive is an empty one again, which a change writes.
        ASSERT_EQ(0, remove(file.c_str()));
        plat_hkey key = nullptr;
        // Success here shows that the earlier failures do not stick: the path is looked at again.
        // It also ends the spell, so the next failure is named anew.
        ASSERT_EQ(0u, plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\X", PLAT_KEY_ALL_ACCESS, &key, nullptr));
        plat_reg_close_key(key);
        // Removes the hive just written so that the next spell can use the path. That spell
        // expects failures again although this process has just worked with a good hive, so the
        // change on disk has to be noticed.
        ASSERT_EQ(0, remove(file.c_str()));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAHive, ::testing::ValuesIn(kNotAHive),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
