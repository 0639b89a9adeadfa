// The intermediate driver's registry configuration as the library reads and
// writes it, on entries prepared the way the driver keeps them.
#include <cstring>

#include "KviTestSupport.hpp"
#include "platform/registry.h"

using namespace kvitest;

namespace {

// The helpers go to the registry directly instead of through the library. What the library reads
// was thus not written by it, and what it writes is examined as raw bytes.
class KviRegTest : public KviTest {
protected:
    // A KviList entry as the driver writes it.
    void entry(const char *id, uint32_t mode, const char *teamName = nullptr,
               const std::vector<std::string> &ports = {}) {
        // A failed ASSERT leaves only this helper, not the calling test, which then runs on
        // without the entry.
        plat_hkey k = nullptr;
        ASSERT_EQ(plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, (std::string(KVI_REG_KVILIST) + "\\" + id).c_str(),
                                      PLAT_KEY_ALL_ACCESS, &k, nullptr),
                  0u);
        plat_reg_set_value(k, "Mode", PLAT_REG_DWORD, &mode, sizeof mode);
        // The stored length includes the terminator. A null teamName or an empty port list leaves
        // the value out altogether instead of storing an empty one.
        if (teamName)
            plat_reg_set_value(k, "TeamName", PLAT_REG_SZ, teamName, static_cast<uint32_t>(std::strlen(teamName) + 1));
        if (!ports.empty()) {
            // Each string gets its own terminator and one more ends the list, so two ports are
            // stored as A, 0, B, 0, 0. The zeros are added as characters because appending the
            // literal "\0" would add nothing.
            std::string multi;
            for (const auto &p : ports)
                multi += p + std::string(1, '\0');
            multi += '\0';
            plat_reg_set_value(k, "PortList", PLAT_REG_MULTI_SZ, multi.data(), static_cast<uint32_t>(multi.size()));
        }
        plat_reg_close_key(k);
    }
    std::vector<uint8_t> actionBlock() {
        plat_hkey k = nullptr;
        // The buffer is 8 bytes longer than the block, so a value that is slightly too long comes
        // back with its real size and fails the size check. If the key or the value cannot be
        // read, the result is empty.
        std::vector<uint8_t> b(KVI_SHARED_MEM_LEN + 8);
        uint32_t size = static_cast<uint32_t>(b.size());
        if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, KVI_REG_PARAMETERS, PLAT_KEY_READ, &k) != 0 ||
            plat_reg_query_value(k, "KviInfo", nullptr, b.data(), &size) != 0)
            size = 0;
        if (k)
            plat_reg_close_key(k);
        b.resize(size);
        return b;
    }
};

const char kTeam1[] = "{11111111-0000-0000-0000-000000000001}";
const char kPortish[] = "{11111111-0000-0000-0000-000000000002}";

TEST_F(KviRegTest, TeamsAreFoundByNameWithoutRegardToCaseAndOnlyByTeamModes) {
    // Both entries carry the same name and differ in mode, so the lookup has to pass over the mode
    // 1 entry to return kTeam1.
    entry(kPortish, 1, "Team1");
    entry(kTeam1, 3, "Team1", {kPortA, kPortB, kPortC});
    kvi_guid_s id{};
    ASSERT_EQ(kvi_reg_get_team_id("TEAM1", &id), 0u);
    EXPECT_EQ(text(id), kTeam1);
    int exists = 0;
    EXPECT_EQ(kvi_reg_is_team_exist("team1", &exists), 0u);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(kvi_reg_get_team_id("Team2", &id), 2u);
    kvxl_team_list_s list[4];
    uint32_t filled = 0;
    ASSERT_EQ(kvi_reg_get_team_list(list, 4, &filled), 0u);
    ASSERT_EQ(filled, 1u); // the port entry is no team, whatever its name
    EXPECT_EQ(list[0].mode, 3u);
    EXPECT_EQ(kvi_reg_get_team_list(nullptr, 4, &filled), 87u);

    // The ports come back in the order in which the entry lists them.
    kvi_guid_s ports[8];
    uint32_t count = 0;
    kvi_guid_s team = guid(kTeam1);
    ASSERT_EQ(kvi_reg_get_team_info(&team, ports, 8, &count), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(text(ports[0]), kPortA);
    EXPECT_EQ(text(ports[1]), kPortB);
    EXPECT_EQ(text(ports[2]), kPortC);
    // Room for fewer: no more than the room is copied.
    ASSERT_EQ(kvi_reg_get_team_info(&team, ports, 2, &count), 0u);
    EXPECT_EQ(count, 2u);
}

TEST_F(KviRegTest, TeamCountAppearsAtOneAndGoesAtZero) {
    // The 99 shows that the call stores a 0 when there is no count yet, rather than leaving the
    // variable alone.
    uint32_t count = 99;
    EXPECT_EQ(kvi_reg_get_team_count(&count), 0u);
    EXPECT_EQ(count, 0u);
    // The argument is a direction, not a count: 1 raises the stored number and 2 lowers it. Two
    // raises and two lowers bring it back to zero, where the value disappears, and one more lower
    // must not bring it back.
    EXPECT_EQ(kvi_reg_set_team_count(1), 0u);
    EXPECT_EQ(entryDword("", "TeamCnt"), 1u);
    EXPECT_EQ(kvi_reg_set_team_count(1), 0u);
    EXPECT_EQ(entryDword("", "TeamCnt"), 2u);
    kvi_reg_set_team_count(2);
    kvi_reg_set_team_count(2);
    EXPECT_EQ(entryDword("", "TeamCnt"), 0xFFFFFFFFu);
    kvi_reg_set_team_count(2);
    EXPECT_EQ(entryDword("", "TeamCnt"), 0xFFFFFFFFu);
}

TEST_F(KviRegTest, ActionBlockCarriesEachActionsFields) {
    kvi_shared_mem_s *b = nullptr;
    uint32_t second = 1;
    ASSERT_EQ(create_shared_memory(&b, &second), 0u);
    EXPECT_EQ(second, 0u);
    const kvi_guid_s team = guid(kTeam1), port = guid(kPortA);
    // The action is set before the fields are filled in, because it decides where they go. The
    // name starts at byte 26 for this action but at byte 40 for a team creation.
    kvi_shared_mem_set_action(b, KVI_SHARED_MEM_ACTION_VLAN_ADD_ON_TEAM);
    initialize_shared_mem(b, &team, 0, "anything", 2, nullptr);
    std::vector<uint8_t> v = actionBlock();
    ASSERT_EQ(v.size(), KVI_SHARED_MEM_LEN);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[4], 10);
    EXPECT_EQ(0, std::memcmp(&v[8], &team, 16));
    // The name field holds 32 units of 16 bits, 64 bytes in all, and is copied out of the byte
    // vector before it is converted.
    uint16_t name[32];
    std::memcpy(name, &v[26], sizeof name);
    EXPECT_EQ(utf8(name, 32), "PASSTHRU VLAN"); // VLAN 0, whatever the name given

    kvi_shared_mem_set_action(b, KVI_SHARED_MEM_ACTION_TEAM_CREATE);
    initialize_shared_mem(b, &team, 0, "Red", 4, &port);
    v = actionBlock();
    // Port id, name and what follows are adjacent: 16 bytes from 24, then 64 bytes from 40, which
    // ends at 104.
    EXPECT_EQ(0, std::memcmp(&v[24], &port, 16));
    std::memcpy(name, &v[40], sizeof name);
    EXPECT_EQ(utf8(name, 32), "Red");
    EXPECT_EQ(v[104], 1);
    EXPECT_EQ(v[108], 1);

    kvi_shared_mem_set_action(b, KVI_SHARED_MEM_ACTION_TEAM_CREATE);
    initialize_shared_mem(b, &team, 0, "Red", 2, &port);
    v = actionBlock();
    // With 2 instead of 4 as the fifth argument, the bytes from 104 on hold the port id and not
    // the two values checked before.
    EXPECT_EQ(0, std::memcmp(&v[104], &port, 16));

    // After closing with these arguments the KviInfo value can no longer be read, so the helper
    // returns an empty vector.
    close_shared_mem(b, 0, 1);
    EXPECT_TRUE(actionBlock().empty());
}

TEST_F(KviRegTest, TraceIsWrittenOnlyWhileSwitchedOn) {
    // No level has been set at this point, so this covers the default as well as the explicit 0
    // that follows.
    kvi_trace("first %d\n", 1);
    setTraceLevel(0);
    kvi_trace("second %d\n", 2);
    setTraceLevel(0x101); // the low-order byte counts
    kvi_trace("third %d\n", 3);
    const std::string log = debugLog();
    EXPECT_EQ(log.find("first"), std::string::npos);
    EXPECT_EQ(log.find("second"), std::string::npos);
    EXPECT_NE(log.find("third 3"), std::string::npos);
}

TEST_F(KviRegTest, TextsAreCutToTheCallersRoom) {
    entry(kTeam1, 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop", {kPortA});
    kvi_guid_s team = guid(kTeam1);
    char small[8];
    // The fill makes a missing terminator visible. Of the 42 characters stored, 7 fit in front of
    // the terminator, and the call still reports success although the text was cut.
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(kvi_reg_get_regsz_value(&team, "TeamName", small, sizeof small), 0u);
    EXPECT_STREQ(small, "ABCDEFG");
}

} // namespace
