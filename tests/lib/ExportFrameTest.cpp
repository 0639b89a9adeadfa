// The frame of the exported JSON functions on its own: the strict key
// readers, the identifier rules, the bounded failure lines and the
// statistics runner's failure policies.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <functional>
#include <string>
#include <thread>

#include "AgtLibExport.h"
#include "AgtLibLog.h"
#include "common/ListElementLog.h"
#include "LibLog.hpp"
#include "TempRoot.hpp"

namespace {

// A text that does not parse marks the running test as failed but does not stop it, since
// EXPECT_TRUE is not fatal; the caller then gets whatever was parsed.
Json::Value parse(const std::string &text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text << errs;
    return v;
}

// ---- readers ----

struct TextCase {
    const char *request;
    const char *expected; // nullptr: the conversion throws
};

TEST(ExportReaders, TextKeyTakesStringsAndBooleansOnly) {
    // JsonCpp's own asString would turn 5 into "5", so the numeric rows show that readText is
    // stricter than the library. An absent key and an explicit null both read as empty text, and a
    // boolean is spelled out.
    const TextCase cases[] = {
        {R"({"k": "10:00:00:05:1E:00:00:01"})", "10:00:00:05:1E:00:00:01"},
        {R"({})", ""},
        {R"({"k": null})", ""},
        {R"({"k": true})", "true"},
        {R"({"k": false})", "false"},
        {R"({"k": 5})", nullptr},
        {R"({"k": -5})", nullptr},
        {R"({"k": 1.5})", nullptr},
        {R"({"k": []})", nullptr},
        {R"({"k": {}})", nullptr},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.request);
        Json::Value request = parse(c.request);
        if (c.expected != nullptr) {
            EXPECT_EQ(c.expected, agt::readText(request, "k"));
            continue;
        }
        // The exact text is compared because it is JsonCpp's own conversion message, so callers
        // can't tell this refusal from one made by the library.
        try {
            agt::readText(request, "k");
            ADD_FAILURE() << "no exception";
        } catch (const Json::RuntimeError &e) {
            EXPECT_STREQ("Type is not convertible to string", e.what());
        }
    }
}

TEST(ExportReaders, FlagKeyIsTrueForAnythingNonEmptyOrNonZero) {
    // The value decides, not the word: the string "false" is true because it is not empty, and [0]
    // is true because it has an element, while 0.0, "" and empty containers are false.
    const std::pair<const char *, bool> cases[] = {
        {R"({})", false},           {R"({"k": null})", false},  {R"({"k": true})", true},
        {R"({"k": false})", false}, {R"({"k": 0})", false},     {R"({"k": 2})", true},
        {R"({"k": -1})", true},     {R"({"k": 0.0})", false},   {R"({"k": 0.5})", true},
        {R"({"k": ""})", false},    {R"({"k": "false"})", true}, {R"({"k": []})", false},
        {R"({"k": [0]})", true},    {R"({"k": {}})", false},    {R"({"k": {"a": 0}})", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.second, agt::readFlag(parse(c.first), "k")) << c.first;
}

TEST(ExportReaders, IntegerKeysUseTheJsonLibraryConversionsAndVfIdKeepsLow16Bits) {
    EXPECT_EQ(0, agt::readInt(parse("{}"), "k"));
    EXPECT_EQ(-3, agt::readInt(parse(R"({"k": -3})"), "k"));
    // 65537 is 0x10001, whose low 16 bits are 1, and -1 has all bits set, which leaves 65535.
    // Neither value is refused.
    EXPECT_EQ(1, agt::readVfId(parse(R"({"k": 65537})"), "k"));
    EXPECT_EQ(65535, agt::readVfId(parse(R"({"k": -1})"), "k"));
    EXPECT_THROW(agt::readInt(parse(R"({"k": "3"})"), "k"), Json::Exception);
    // 4294967296 is 2 to the power 32. Cut to 32 bits it would read as 0, so the exception shows
    // that readInt checks the range, unlike readVfId.
    EXPECT_THROW(agt::readInt(parse(R"({"k": 4294967296})"), "k"), Json::Exception);
    EXPECT_THROW(agt::readUInt(parse(R"({"k": -1})"), "k"), Json::Exception);
}

TEST(ExportReaders, MemberOfAnythingButAnObjectIsAbsent) {
    // JsonCpp itself raises an error when an array or a string is indexed with a key, so member
    // has to look at the type before it looks for the key.
    EXPECT_TRUE(agt::member(parse("[1, 2]"), "k").isNull());
    EXPECT_TRUE(agt::member(parse("\"text\""), "k").isNull());
    EXPECT_EQ("", agt::readText(parse("7"), "k"));
}

// ---- identifier rules and failure lines ----

class ExportFrameLog : public ::testing::Test {
protected:
    void SetUp() override { libtest::captureLog(root_.path()); }
    // Runs before the fixture's members are destroyed, so the capture ends while root_ still
    // exists.
    void TearDown() override { libtest::stopLog(); }
    std::string log() const { return libtest::capturedLog(root_.path()); }
    // The code the call threw (0: none).
    static int codeOf(const std::function<void()> &call) {
        // Only the family error is turned into a code. A Json::Exception passes through, which
        // lets a test wrap the same call in EXPECT_THROW.
        try {
            call();
        } catch (const RorOvedeError &e) {
            return e.code;
        }
        return 0;
    }
    kvxtest::TempRoot root_;
};

const std::string kWwn = "10:00:00:05:1E:00:00:01";
const std::string kMac = "00:05:1E:00:00:01";

struct IdCase {
    agt::IdRule rule;
    std::string id;
    int code; // 0: accepted
    agt::IdKind kind;
};

TEST_F(ExportFrameLog, IdentifierRulesTellWwnFromMacByLengthOrByTheRule) {
    using agt::IdKind;
    using agt::IdRule;
    // Length picks the check: 16 hex digits with 7 colons make 23 characters for a WWN, 12 digits
    // with 5 colons make 17 for a MAC. Under Either, another length is refused as a WWN with 52,
    // while a bad MAC gives 56. WwnIf23 checks only texts of 23 characters and lets the others
    // through as Unchecked.
    const IdCase cases[] = {
        {IdRule::Either, kWwn, 0, IdKind::Wwn},
        {IdRule::Either, "10:00:00:05:1e:00:00:01", 0, IdKind::Wwn}, // either case passes the check
        {IdRule::Either, "1000:0005:1E00:0001::::", 0, IdKind::Wwn}, // colon positions are not checked
        {IdRule::Either, kMac, 0, IdKind::Mac},
        {IdRule::Either, "10:00:00:05:1E:0:", 56, IdKind::Mac},      // any 17 characters are checked as a MAC
        {IdRule::Either, "", 52, IdKind::Wwn},
        {IdRule::Either, kWwn + "0", 52, IdKind::Wwn},
        {IdRule::WwnOnly, kMac, 52, IdKind::Wwn},
        {IdRule::WwnOnly, "10:00:00:05:1E:00:00:0G", 52, IdKind::Wwn},
        {IdRule::MacOnly, kWwn, 56, IdKind::Mac},
        {IdRule::MacOnly, kMac, 0, IdKind::Mac},
        {IdRule::WwnIf23, kMac, 0, IdKind::Unchecked},
        {IdRule::WwnIf23, "anything", 0, IdKind::Unchecked},
        {IdRule::WwnIf23, "10:00:00:05:1E:00:00:0G", 52, IdKind::Wwn},
        {IdRule::WwnIf23, kWwn, 0, IdKind::Wwn},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.id);
        agt::IdKind kind = agt::IdKind::Unchecked;
        int code = codeOf([&] { kind = agt::checkIdentifier(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), c.rule, c.id); });
        EXPECT_EQ(c.code, code);
        // A refused identifier threw before a kind was returned, so the kind column of those rows
        // is not compared.
        if (code == 0) {
            EXPECT_EQ(c.kind, kind);
        }
    }
}

TEST_F(ExportFrameLog, FailureLineIsCutToTheMessageBufferAndNamesEveryText) {
    std::string longId(200, 'Z');
    EXPECT_EQ(52, codeOf([&] {
                  agt::checkIdentifier(AGT_EXPORT_SITE(agt::hbaTargetLogger(), 130), agt::IdRule::Either, longId);
              }));
    // "wwn " takes 4 of the 129 characters, which leaves room for 125 of the 200 Z's. The newline
    // in the searched text proves the cut, because without it a longer line would match as well.
    std::string line = "WARN HbaTarget wwn " + std::string(125, 'Z') + "\n"; // 129 characters of text
    EXPECT_NE(std::string::npos, log().find(line)) << log();

    std::string good = kWwn, bad = "abc";
    // One bad identifier among several is enough to refuse the call, and the line still prints the
    // good one, so the format needs a placeholder for each text in the order of the list.
    EXPECT_EQ(52, codeOf([&] {
                  agt::checkWwns(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), {&good, &bad},
                                 "pwwn: %s or lpwwn: %s is not in proper format ");
              }));
    EXPECT_NE(std::string::npos,
              log().find("WARN HbaPort pwwn: " + kWwn + " or lpwwn: abc is not in proper format \n"));
    // The template argument replaces the error that is thrown: the same bad text gives 50 here and
    // 52 by default. A format without placeholders is accepted too.
    EXPECT_EQ(50, codeOf([&] {
                  agt::checkWwns<ErrorBadValue>(AGT_EXPORT_SITE(agt::hbaTargetLogger(), 130), {&bad},
                                                "wwn is not in proper format");
              }));
    EXPECT_EQ(0, codeOf([&] { agt::checkWwns(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), {&good, &good}, "x"); }));
}

TEST_F(ExportFrameLog, RequestThatIsNotAnObjectIsRefusedWithCode55) {
    for (const char *text : {"[]", "[\"a\"]", "3", "\"x\"", "true"})
        EXPECT_EQ(55, codeOf([&] { agt::requireObject(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), parse(text)); }))
            << text;
    // A default Json::Value is null, and null passes as an empty request, so requireObject refuses
    // only values that hold something other than an object.
    EXPECT_EQ(0, codeOf([&] { agt::requireObject(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), Json::Value()); }));
}

TEST(ExportFrame, CopyFieldIsBoundedAndTerminated) {
    char field[5];
    // Filling the field first makes a missing terminator visible. Five bytes hold "abcd" and the
    // terminator, so the rest of the longer text is dropped.
    memset(field, 'x', sizeof field);
    agt::copyField(field, "abcdefgh");
    EXPECT_STREQ("abcd", field);
    // A shorter text over a longer one must bring its own terminator, or the old "cd" would still
    // show behind it.
    agt::copyField(field, "ab");
    EXPECT_STREQ("ab", field);
}

// ---- the statistics runner ----

// A row whose lower call answers what the test sets, having appended the
// rows the test sets.
int gStatus = 0;
// fakeCall receives only the arguments and the reply, so the status and row count it should
// produce reach it through globals. They keep their values from one case to the next until they
// are set again.
int gRows = 0;
// Holds the arguments of the latest fakeCall and outlives a test, so a test that wants to show
// that no call was made has to clear it first.
agt::StatsArgs gSeen;

int fakeCall(const agt::StatsArgs &args, Json::Value &reply) {
    gSeen = args;
    // Rows go in before the status is returned, so a case can combine a failure with rows already
    // gathered. With gRows at 0 nothing is appended and the reply is left as it came.
    for (int i = 0; i < gRows; ++i) {
        Json::Value row;
        row["id"] = i;
        reply.append(row);
    }
    return gStatus;
}

// The vfId key stands between the two WWN keys and is also named on its own, so the runner has to
// keep it apart from the identifiers. Only the reset flag and the failure policy differ between
// the rows the tests build.
agt::StatsExport fakeRow(bool reset, agt::StatsPolicy policy) {
    return agt::StatsExport{"fake", reset, {"pPortWwn", "vfId", "lPortWwn", nullptr}, "vfId", false,
                            agt::IdRule::WwnOnly, "wwn %s or %s is not in proper format ", fakeCall, nullptr,
                            "fake ok", "fake failed: %d", agt::Lvl::Warn, policy,
                            &agt::raiser<ErrorFetchVPortStats>};
}

struct PolicyCase {
    agt::StatsPolicy policy;
    int status;
    int rows;
    int code;       // thrown, 0 for none
    int replyRows;  // rows answered when nothing was thrown (-1: null)
};

TEST_F(ExportFrameLog, RunnerAnswersRowsOrStatusAndAppliesTheFailurePolicy) {
    using agt::StatsPolicy;
    // ThrowOwn gives 1111 for both failing statuses, even when a row was gathered. The other two
    // policies turn status -4 into 1101. PartialRowsStay also forgives status 7 when rows exist: 3
    // rows are answered, whereas 0 rows still end in 1111.
    const PolicyCase cases[] = {
        {StatsPolicy::ThrowOwn, 0, 2, 0, 2},
        {StatsPolicy::ThrowOwn, 0, 0, 0, -1}, // no rows: null, not []
        {StatsPolicy::ThrowOwn, -4, 0, 1111, 0},
        {StatsPolicy::ThrowOwn, 7, 1, 1111, 0},
        {StatsPolicy::PortNotFoundFirst, -4, 0, 1101, 0},
        {StatsPolicy::PortNotFoundFirst, 7, 0, 1111, 0},
        {StatsPolicy::PartialRowsStay, -4, 0, 1101, 0},
        {StatsPolicy::PartialRowsStay, 7, 0, 1111, 0},
        {StatsPolicy::PartialRowsStay, 7, 3, 0, 3},
    };
    Json::Value request = parse(R"({"pPortWwn": ")" + kWwn + R"(", "lPortWwn": ")" + kWwn + R"(", "vfId": 65539})");
    for (const PolicyCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "policy " << int(c.policy) << " status " << c.status);
        gStatus = c.status;
        gRows = c.rows;
        Json::Value reply;
        agt::StatsExport row = fakeRow(false, c.policy);
        int code = codeOf([&] { reply = agt::runStats(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), row, request); });
        EXPECT_EQ(c.code, code);
        if (code == 0) {
            // size() is 0 for null and for an empty array alike, so the null reply needs a check
            // of its own.
            if (c.replyRows < 0)
                EXPECT_TRUE(reply.isNull());
            else
                EXPECT_EQ(unsigned(c.replyRows), reply.size());
        }
    }
    // 65539 is 65536 + 3, so the low 16 bits give 3.
    EXPECT_EQ(3, gSeen.vf);
    // Slot 1 holds a WWN although the row's second key is vfId, so the virtual fabric id takes up
    // no identifier slot.
    EXPECT_EQ(kWwn, gSeen.id[1]);
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort fake failed: 7\n"));
    EXPECT_NE(std::string::npos, log().find("TRACE HbaPort fake ok\n"));

    gStatus = 0;
    // gRows is still 3 from the last case, so this also shows that a reset row answers with the
    // status alone and not with gathered rows.
    Json::Value reply = agt::runStats(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), fakeRow(true, StatsPolicy::ThrowOwn),
                                      request);
    EXPECT_EQ(parse(R"({"status": 0})"), reply);
}

TEST_F(ExportFrameLog, RunnerChecksEveryIdentifierBeforeAnyCall) {
    // An earlier test in the same process may have left a WWN in gSeen, which would spoil the
    // check for an empty id below.
    gSeen = agt::StatsArgs();
    Json::Value request = parse(R"({"pPortWwn": ")" + kWwn + R"(", "lPortWwn": "short"})");
    EXPECT_EQ(52, codeOf([&] {
                  agt::runStats(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130),
                                fakeRow(false, agt::StatsPolicy::ThrowOwn), request);
              }));
    // The first identifier was valid, yet it never reached fakeCall: the bad second one stopped
    // the run before the lower call.
    EXPECT_EQ("", gSeen.id[0]);
    EXPECT_NE(std::string::npos, log().find("wwn " + kWwn + " or short is not in proper format \n"));
    // A virtual fabric id of the wrong type fails in the conversion, before the checks.
    request["vfId"] = "3";
    // lPortWwn is still "short", so a conversion error instead of code 52 proves that vfId is read
    // before the identifiers are checked.
    EXPECT_THROW(agt::runStats(AGT_EXPORT_SITE(agt::hbaPortLogger(), 130), fakeRow(false, agt::StatsPolicy::ThrowOwn),
                               request),
                 Json::Exception);
}

// The agent marks its thread while one element of a client's list runs
// through an export; the list is logged once, by the agent.
TEST_F(ExportFrameLog, WhileAListElementRunsTheThreadWritesOnlyErrorLines) {
    AGT_MODULE_LOGGER("FrameTest");
    const auto site = [] { return AGT_EXPORT_SITE(agt::hbaPortLogger(), 130); };
    {
        // The mark lasts as long as this object, so the closing brace of the block is what lets
        // "warning after" be written again.
        ListElementScope element;
        agt::log(site(), agt::Lvl::Warn, "warning inside");
        AGT_INFO("info inside");
        agt::log(site(), agt::Lvl::Error, "error inside");
        AGT_ERROR("module error inside");
        // The mark belongs to one thread, so a warning from another thread is written. Joining
        // inside the block makes sure that it is logged while this thread is still marked.
        std::thread([&site] { agt::log(site(), agt::Lvl::Warn, "warning beside"); }).join();
    }
    agt::log(site(), agt::Lvl::Warn, "warning after");
    // The whole log is compared, not searched, so the warning and the info line from inside the
    // scope are proved absent and the order is fixed too.
    EXPECT_EQ("ERROR HbaPort error inside\nERROR FrameTest module error inside\nWARN HbaPort warning beside\n"
              "WARN HbaPort warning after\n",
              log());
}

} // namespace
