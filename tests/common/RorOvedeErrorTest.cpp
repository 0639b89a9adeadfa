// The error family: every class with its code and exact text, the message
// forms throwers build, and copy semantics.
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/RorOvedeError.h"
#include "common/StringList.h"

namespace {

// One expected class of the family. The table feeds both parameterised tests, and its codes serve
// the lookup test as the set to compare with the library's table.
struct ErrorRow {
    int32_t code;
    const char *className;
    const char *text;
    // A plain function pointer suffices because the lambda in ROW captures nothing. It returns the
    // base by value, so the derived object is cut down to the base part, whose code and message
    // are what the tests read.
    RorOvedeError (*make)();
};

// Kept apart from the list file on purpose: a slip in either shows up here.
// Each row constructs its class by name, so a renamed class fails to build.
#define ROW(code, cls, text) ErrorRow{code, #cls, text, []() -> RorOvedeError { return cls(); }}
// Each code may stand here once: the lookup test puts the codes in a set, where a repeated one
// would be merged unnoticed. Class names must differ as well, since they become the test names.
// The order of the rows does not matter to the tests here.
const ErrorRow kFamily[] = {
    ROW(50, ErrorBadValue, "Bad Value."),
    ROW(51, ErrorParamMismatch, "Mismatch in number of parameters."),
    ROW(52, ErrorBadWwn, "Invalid WWN format."),
    ROW(54, ErrorBadJsonArray, "Not a JSON array format."),
    ROW(55, ErrorBadJsonObject, "Not a JSON Object format."),
    ROW(56, ErrorBadMac, "Invalid MAC format."),
    ROW(100, ErrorHost, "Host not found."),
    ROW(101, ErrorAgentAuth, "Agent authentication is failed."),
    ROW(102, ErrorAliasSet, "Set Alias failed in agent."),
    ROW(200, ErrorLog4cxxCfgFileHandling, "Error while handling log4j.properties file."),
    ROW(1001, ErrorAdapter, "Host Bus Adapter not found."),
    ROW(1002, ErrorAdapterAliasSet, "Set Alias failed for Adapter."),
    ROW(1003, ErrorAdapterStatusSet, "Set status failed for Adapter."),
    ROW(1004, ErrorFcTrunkingStatusSet, "Set FC Trunking status failed for Adapter."),
    ROW(1101, ErrorPort, "Port not found."),
    ROW(1102, ErrorPortSet, "Port set failed."),
    ROW(1104, ErrorPortAuthSet, "Set Port Authentication failed."),
    ROW(1105, ErrorPortAuthGet, "Get Port Authentication failed."),
    ROW(1106, ErrorPortAuthReset, "Reset Port Authentication failed."),
    ROW(1107, ErrorFetchPortStats, "Unable to fetch Port Statistics."),
    ROW(1108, ErrorResetPortStats, "Unable to reset Port Statistics."),
    ROW(1109, ErrorFetchLPortStats, "Unable to fetch Logical Port Statistics."),
    ROW(1110, ErrorResetLPortStats, "Unable to reset Logical Port Statistics."),
    ROW(1111, ErrorFetchVPortStats, "Unable to fetch Virtual Port Statistics."),
    ROW(1112, ErrorResetVPortStats, "Unable to reset Virtual Port Statistics."),
    ROW(1113, ErrorPortAuthStats, "Unable to fetch Port Authentication Statistics."),
    ROW(1114, ErrorResetPortAuthStats, "Unable to reset Port Authentication Statistics."),
    ROW(1115, ErrorPortAliasSet, "Port Alias set failed."),
    ROW(1116, ErrorBootOverSan, "Unable to fetch Boot Over SAN information"),
    ROW(1118, ErrorFetchAdvPortData, "Unable to fetch Advanced Port Data."),
    ROW(1119, ErrorClearPortLog, "Clear Port log operation failed for one or more ports."),
    ROW(1202, ErrorVportCreate, "Unable to create vport."),
    ROW(1203, ErrorVportDelete, "Unable to delete vport."),
    ROW(1302, ErrorFetchRPort, "Unable to fetch remote port info."),
    ROW(1303, ErrorFetchRPortStats, "Unable to fetch remote port statistics."),
    ROW(1304, ErrorResetRPortStats, "Unable to reset remote port statistics."),
    ROW(1305, ErrorFetchFcpimStats, "Unable to fetch fcpim statistics."),
    ROW(1306, ErrorResetFcpimStats, "Unable to reset fcpim statistics."),
    ROW(1401, ErrorPBind, "Persistent binding info not found."),
    ROW(1402, ErrorFetchLUN, "Unable to fetch LUN info."),
    ROW(1404, ErrorSetPBindStatus, "Unable to set persistent binding status."),
    ROW(1501, ErrorEvent, "Event not found."),
    ROW(1701, ErrorDiagTooManyTests, "Too many tests."),
    ROW(1702, ErrorDiagInvalidFunction, "Unknown diagnostic function."),
    ROW(1703, ErrorDiagInvalidRequestId, "Invalid request id."),
    ROW(1704, ErrorDiagInvalidStatus, "Invalid test status."),
    ROW(1706, ErrorDiagTestStarted, "Test already started."),
    ROW(1707, ErrorDiagTestCancelled, "Test was cancelled."),
    ROW(1708, ErrorDiagTestNotFound, "Test not found."),
    ROW(1709, ErrorDiagTestNotReady, "Test not ready."),
    ROW(1710, ErrorDiagOpticsPOM, "GetOpticsPOM failed."),
    ROW(1711, ErrorDiagOpticsSFP, "GetOpticsSFP failed."),
    ROW(1712, ErrorDiagOpticsSFPUnSupp, "Unsupported SFP."),
    ROW(1801, ErrorFetchIocStats, "Unable to fetch Ioc Statistics."),
    ROW(1802, ErrorResetIocStats, "Unable to reset Ioc Statistics."),
    ROW(1901, ErrorFetchFabricStats, "Unable to fetch Fabric Statistics."),
    ROW(1902, ErrorResetFabricStats, "Unable to reset Fabric Statistics."),
    ROW(2001, ErrorFetchQosStats, "Unable to fetch Qos Statistics."),
    ROW(2002, ErrorResetQosStats, "Unable to reset Qos Statistics."),
    ROW(2100, ErrorResetLldpStats, "Reset LLDP Statistics failed."),
    ROW(2201, ErrorEthPort, "EthPort not found."),
    ROW(2202, ErrorSetEthPort, "EthPort set failed."),
    ROW(2203, ErrorFetchEthPort, "Unable to fetch EthPort info."),
    ROW(2204, ErrorFetchIocEthStats, "Unable to fetch IocEthernet Statistics."),
    ROW(2205, ErrorResetIocEthStats, "Unable to reset IocEthernet Statistics."),
    ROW(2206, ErrorFetchEthPortStats, "Unable to fetch Ethernet Port Statistics."),
    ROW(2207, ErrorResetEthPortStats, "Unable to reset Ethernet Port Statistics."),
    ROW(2208, ErrorLldp, "Unable to fetch LLDP information."),
    ROW(2209, ErrorCee, "Unable to fetch CEE information."),
    ROW(2210, ErrorFetchCeeStats, "Unable to fetch CEE Statistics."),
    ROW(2301, ErrorTeam, "Team not found."),
    ROW(2302, ErrorAddTeam, "Unable to add Team."),
    ROW(2303, ErrorModifyTeam, "Unable to modify Team."),
    ROW(2304, ErrorRemoveTeam, "Unable to remove Team."),
    ROW(2306, ErrorFetchTeamStats, "Unable to fetch Team statistics."),
    ROW(2402, ErrorVlanForPort, "Vlan not found for Port."),
    ROW(2403, ErrorVlanForTeam, "Vlan not found for Team."),
    ROW(2406, ErrorSetVlanForPort, "Unable to set Vlan info for Port."),
    ROW(2414, ErrorRestoreForVlanAndTeam, "Restore failed for Vlan and Team."),
    ROW(2502, ErrorFetchFcoeStats, "Unable to fetch Fcoe statistics."),
    ROW(2503, ErrorResetFcoeStats, "Unable to reset Fcoe statistics."),
    ROW(2504, ErrorSetFcoePort, "Fcoe port set failed."),
    ROW(2601, ErrorFetchvhbaStats, "Unable to fetch vHBA Statistics"),
    ROW(2602, ErrorResetvhbaStats, "Unable to reset vHBA Statistics"),
    ROW(2603, ErrorSetvHBA, "Unable to set vHBA info"),
    ROW(2701, ErrorFetchvNICStats, "Unable to fetch vNIC Statistics."),
    ROW(2702, ErrorResetvNICStats, "Unable to reset vNIC Statistics."),
};
#undef ROW

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorRow. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ErrorRow &row, std::ostream *os) { *os << row.code << " " << row.className; }

// Gives the suffix of the test name, as in ConstructsWithItsCodeAndText/ErrorBadValue. GoogleTest
// accepts letters, digits and underscores here and wants no duplicates, which class names meet as
// long as each class has one row.
std::string PrintRow(const ::testing::TestParamInfo<ErrorRow> &info) { return info.param.className; }

class ErrorFamilyTest : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorFamilyTest, ConstructsWithItsCodeAndText) {
    const ErrorRow &row = GetParam();
    RorOvedeError e = row.make();
    EXPECT_EQ(e.code, row.code) << row.className;
    EXPECT_EQ(e.message, row.text) << row.className;
    EXPECT_EQ(e.getMessage(), row.text) << row.className;
}

TEST_P(ErrorFamilyTest, LookupByCodeGivesClassAndText) {
    const ErrorRow &row = GetParam();
    const RorOvedeErrorInfo *info = findRorOvedeError(row.code);
    // Must be an ASSERT: it leaves the test on a null result, before the lines below dereference
    // it.
    ASSERT_NE(info, nullptr) << row.code;
    EXPECT_STREQ(info->className, row.className) << row.code;
    EXPECT_STREQ(info->text, row.text) << row.code;
}

INSTANTIATE_TEST_SUITE_P(EveryClass, ErrorFamilyTest, ::testing::ValuesIn(kFamily), PrintRow);

// Three checks together show that table and family hold the same codes: each table code is known,
// the codes rise strictly, which rules out duplicates, and the counts match, so none is lacking.
TEST(ErrorFamilyLookup, HoldsNoClassBeyondTheFamilyInCodeOrder) {
    std::set<int32_t> known;
    for (const ErrorRow &row : kFamily)
        known.insert(row.code);
    const std::vector<RorOvedeErrorInfo> &table = rorOvedeErrorTable();
    // Starting at 0 also demands that the first code is positive. A second 50 after a 50 fails
    // below, because 50 is not greater than 50.
    int32_t previous = 0;
    for (const RorOvedeErrorInfo &info : table) {
        EXPECT_TRUE(known.count(info.code)) << info.code << " " << info.className << " is not in the family";
        EXPECT_GT(info.code, previous) << info.className << " out of code order or duplicated";
        previous = info.code;
    }
    // With the checks above passed, an equal count means that no family code is absent from the
    // table; a table lacking one row would come out one short.
    EXPECT_EQ(table.size(), known.size());
}

// Tries 0 and a negative code, gaps such as 53 between 52 and 54 or 1103 between 1102 and 1104,
// and a value past the last code, 2702. A lookup that returned the nearest entry instead of an
// exact match would fail on the gaps.
TEST(ErrorFamilyLookup, UnusedCodesHaveNoClass) {
    for (int32_t code : {0, -1, 49, 53, 57, 1103, 1117, 1705, 2415, 9999})
        EXPECT_EQ(findRorOvedeError(code), nullptr) << code;
}

struct MessageCase {
    const char *name;
    // Kept by value as the base type, so that results for different classes fit in one table. The
    // derived type is lost in the copy, but code and message remain; BuildersKeepTheThrownType
    // covers the type.
    RorOvedeError error;
    int32_t code;
    std::string message;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class ErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessageTest, BuildsTheMessageAndKeepsTheCode) {
    const MessageCase &c = GetParam();
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.getMessage(), c.message);
}

const std::string kWwn = "10:00:00:05:1E:AB:CD:EF";

// errorWithList adds the bracketed list to the class text, so an empty list still gives [].
// errorWithFirstItem adds the first item with no separator, ignores the rest, and adds nothing for
// an empty list. errorWithMessage drops the class text altogether, even for an empty string, while
// the code stays that of the class.
INSTANTIATE_TEST_SUITE_P(
    Forms, ErrorMessageTest,
    ::testing::Values(
        MessageCase{"ListOfTwo", errorWithList<ErrorTeam>({"a", "b"}), 2301, "Team not found.[a,b]"},
        MessageCase{"ListOfOne", errorWithList<ErrorPortSet>({"a"}), 1102, "Port set failed.[a]"},
        MessageCase{"EmptyList", errorWithList<ErrorSetFcoePort>({}), 2504, "Fcoe port set failed.[]"},
        MessageCase{"ListWithoutFullStop", errorWithList<ErrorResetvNICStats>({"x"}), 2702,
                    "Unable to reset vNIC Statistics.[x]"},
        MessageCase{"FirstItemOnly", errorWithFirstItem<ErrorVportCreate>({"Invalid port", "later"}), 1202,
                    "Unable to create vport.Invalid port"},
        MessageCase{"FirstItemOfNone", errorWithFirstItem<ErrorVportCreate>({}), 1202, "Unable to create vport."},
        MessageCase{"Wwn", errorTooManyTests(kWwn), 1701, "Too many tests. Wwn = " + kWwn},
        MessageCase{"ReplacedRestore", errorWithMessage<ErrorRestoreForVlanAndTeam>("Restore Already in Progress.."),
                    2414, "Restore Already in Progress.."},
        MessageCase{"ReplacedAlias", errorWithMessage<ErrorAliasSet>("Adapter: [a] Port: [b]"), 102,
                    "Adapter: [a] Port: [b]"},
        MessageCase{"ReplacedByEmpty", errorWithMessage<ErrorAdapterStatusSet>(""), 1003, ""}),
    [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

// A builder that returned the base class would still pass the message cases but fail here, because
// EXPECT_THROW catches by the named type and a handler for ErrorTeam does not match a thrown
// RorOvedeError.
TEST(ErrorMessageTest, BuildersKeepTheThrownType) {
    EXPECT_THROW(throw errorWithList<ErrorTeam>({"a"}), ErrorTeam);
    EXPECT_THROW(throw errorWithFirstItem<ErrorVportCreate>({"a"}), ErrorVportCreate);
    EXPECT_THROW(throw errorWithMessage<ErrorLog4cxxCfgFileHandling>("x"), ErrorLog4cxxCfgFileHandling);
    EXPECT_THROW(throw errorTooManyTests(kWwn), ErrorDiagTooManyTests);
}

TEST(JoinStringList, FormatsAndEmptiesTheList) {
    // Empty items keep their place: two empty strings give [,], which differs from the [] of an
    // empty list.
    struct {
        std::vector<std::string> items;
        std::string expected;
    } cases[] = {
        {{"a", "b"}, "[a,b]"},
        {{"a"}, "[a]"},
        {{}, "[]"},
        {{"", ""}, "[,]"},
        {{"10:00:00:05:1E:00:00:01", "Port not found."}, "[10:00:00:05:1E:00:00:01,Port not found.]"},
    };
    for (auto &c : cases) {
        // A fresh copy, because joinStringList empties its argument and c.items is still needed
        // for the comparison below. formatStringList has to run first, while the items are there.
        std::vector<std::string> items = c.items;
        EXPECT_EQ(formatStringList(items), c.expected);
        EXPECT_EQ(items, c.items) << "formatStringList must leave its input alone";
        EXPECT_EQ(joinStringList(items), c.expected);
        EXPECT_TRUE(items.empty()) << c.expected;
        // Asks for more than clear(), which leaves a vector's capacity as it was; the storage
        // itself has to be given up.
        EXPECT_EQ(items.capacity(), 0u) << c.expected;
    }
}

TEST(ErrorCopy, CopiesAreEqualAndIndependent) {
    ErrorPortSet original = errorWithList<ErrorPortSet>({std::string(64, 'w')});  // beyond any small-string buffer

    ErrorPortSet copy(original);
    EXPECT_EQ(copy.code, original.code);
    EXPECT_EQ(copy.message, original.message);
    // A string that shared its buffer until the next write would fail this check; the append below
    // then tests independence by content.
    EXPECT_NE(copy.message.data(), original.message.data());
    copy.message += "changed";
    EXPECT_EQ(original.message, "Port set failed.[" + std::string(64, 'w') + "]");

    RorOvedeError assigned = ErrorBadValue();
    // Assigning to a base object copies the base part over the code 50 and text set above; the
    // 1102 below shows that the code is replaced along with the message.
    assigned = original;
    EXPECT_EQ(assigned.code, 1102);
    EXPECT_EQ(assigned.message, original.message);
}

// Throwing a named object copies it into a separate exception object, and the reference in the
// handler binds to that copy. Writing to caught.message therefore leaves original as it was.
TEST(ErrorCopy, ThrownCopyLeavesTheOriginalAlone) {
    ErrorTeam original = errorWithList<ErrorTeam>({"a", "b"});
    try {
        throw original;
    } catch (RorOvedeError &caught) {
        EXPECT_EQ(caught.code, 2301);
        EXPECT_EQ(caught.message, "Team not found.[a,b]");
        caught.message = "handled";
    }
    EXPECT_EQ(original.message, "Team not found.[a,b]");
}

} // namespace
