// The manager's request processing, with methods of the test's own that
// answer, throw each kind of error, or write part of a result first.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdexcept>

#include "AdapterLibraryApi.hpp"
#include "JsonRpcManager.hpp"
#include "TempRoot.hpp"
#include "common/RorOvedeError.h"

namespace {

// Copies params straight into the result, so a reply shows exactly what the manager passed in. For
// a request without params that is null.
void echo(const Json::Value &params, Json::Value &result) { result = params; }
// Fills part of the result before throwing. The expected reply for id 2 has an error and no result
// member, so what was written before the throw must not reach the caller.
void throwsFamily(const Json::Value &, Json::Value &result) {
    result["partial"] = 1;
    throw errorWithMessage<ErrorFetchPortStats>("Unable to fetch Port Statistics.[a,b]");
}
void throwsStandard(const Json::Value &, Json::Value &result) {
    result = "partial";
    throw std::runtime_error("Type is not convertible to string");
}
// An int has no what() to report, so the expected reply carries the fixed text "Unknown error"
// with code 200.
void throwsOther(const Json::Value &, Json::Value &) { throw 42; }
void first(const Json::Value &, Json::Value &result) { result = "first"; }
void second(const Json::Value &, Json::Value &result) { result = "second"; }

const JsonRpcMethod kTestMethods[] = {
    {"test.echo", echo},
    {"test.family", throwsFamily},
    {"test.standard", throwsStandard},
    {"test.other", throwsOther},
    {"test.replaced", first},
};

// Error replies from methods also come with status 200, hence the default. EXPECT is used because
// gtest's ASSERT macros need a function returning void, so a value is returned even after a failed
// check.
Json::Value processed(const std::string &text, int expectedStatus = 200) {
    JsonRpcReply reply;
    JsonRpcManager::getInstance().process(text, reply);
    EXPECT_EQ(expectedStatus, reply.status) << text;
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(reply.text, value)) << reply.text;
    return value;
}

class JsonRpcManagerTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The single registration of test.replaced must
    // follow the table, which binds that name to first: case id 5 expects "second", the later of
    // the two.
    static void SetUpTestSuite() {
        JsonRpcManager::registerMethods(kTestMethods, sizeof kTestMethods / sizeof kTestMethods[0]);
        JsonRpcManager::registerMethod("test.replaced", second);
    }
};

struct Case {
    const char *request;
    const char *reply;  // compact form of the whole reply
};

// The id comes back as sent, null included, and is left out when the request had none. A method of
// true counts as an unknown procedure (105), while an array as method, or as the whole request, is
// an invalid request (200).
const Case kCases[] = {
    {R"({"id":1,"method":"test.echo","params":[1,"a"]})", R"({"id":1,"result":[1,"a"],"version":"1.1"})"},
    {R"({"id":null,"method":"test.echo"})", R"({"id":null,"result":null,"version":"1.1"})"},
    {R"({"method":"test.echo","params":{"k":true}})", R"({"result":{"k":true},"version":"1.1"})"},
    {R"({"id":2,"method":"test.family"})",
     R"({"error":{"code":1107,"message":"Unable to fetch Port Statistics.[a,b]","name":"USERDEFINEDError"},"id":2,"version":"1.1"})"},
    {R"({"id":3,"method":"test.standard"})",
     R"({"error":{"code":200,"message":"Type is not convertible to string","name":"JSONRPCError"},"id":3,"version":"1.1"})"},
    {R"({"id":4,"method":"test.other"})",
     R"({"error":{"code":200,"message":"Unknown error","name":"JSONRPCError"},"id":4,"version":"1.1"})"},
    {R"({"id":5,"method":"test.replaced"})", R"({"id":5,"result":"second","version":"1.1"})"},
    {R"({"id":6,"method":"Test.echo"})",
     R"({"error":{"code":105,"message":"Procedure not found","name":"JSONRPCError"},"id":6,"version":"1.1"})"},
    {R"({"id":7,"method":true})",
     R"({"error":{"code":105,"message":"Procedure not found","name":"JSONRPCError"},"id":7,"version":"1.1"})"},
    {R"({"id":8,"method":["test.echo"]})",
     R"({"error":{"code":200,"message":"Invalid request","name":"JSONRPCError"},"id":8,"version":"1.1"})"},
    {R"(["test.echo"])", R"({"error":{"code":200,"message":"Invalid request","name":"JSONRPCError"},"version":"1.1"})"},
    {R"(null)", R"({"error":{"code":105,"message":"Procedure not found","name":"JSONRPCError"},"version":"1.1"})"},
};

TEST_F(JsonRpcManagerTest, EachRequestGetsItsReply) {
    for (const Case &c : kCases) {
        Json::Value expected;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(c.reply, expected)) << c.reply;
        // Compares parsed values, so member order and spacing in the reply do not matter, but a
        // missing id still differs from a null one.
        EXPECT_EQ(expected, processed(c.request)) << c.request;
    }
}

TEST_F(JsonRpcManagerTest, TextThatIsNotJsonGets500AndTheParserMessage) {
    // One text is cut off inside an object, the other is 5000 arrays deep and never closed. Both
    // stay far below the value limit, so that limit is not what refuses them.
    for (const std::string &text : {std::string("{\"id\": 1,"), std::string(5000, '[')}) {
        JsonRpcReply reply;
        JsonRpcManager::getInstance().process(text, reply);
        EXPECT_EQ(500, reply.status);
        EXPECT_EQ(0u, reply.text.find("There was an error parsing the JSON text comprising the Procedure Call:\n* "))
            << reply.text;
    }
}

// {"method":"test.echo","params":[...]} holding `total` values in all: the
// object, the method's name, the list and total - 3 numbers in it.
std::string echoWithValues(size_t total, const std::string &separator = ",") {
    std::string text = R"({"method":"test.echo","params":[)";
    // Written as i + 3 < total because total - 3 would wrap around for a total below 3. A total of
    // 5 gives two numbers, [7,7], beside the object, the name and the list.
    for (size_t i = 0; i + 3 < total; ++i)
        text += i == 0 ? "7" : separator + "7";
    return text + "]}";
}

TEST_F(JsonRpcManagerTest, TextOfMoreValuesThanTheLimitIsRefusedUnparsed) {
    const size_t limit = JsonRpcManager::kMaxRequestValues;
    struct ValueCase {
        std::string text;
        bool refused;
    };
    // Names of members, and what strings and comments hold, are no values.
    std::string names = R"({"method":"test.echo","params":{)";
    // The outer object, the method's name and the params object are three values, so limit - 3
    // numbers reach the limit exactly. Counting member names too would push this text over it.
    for (size_t i = 0; i < limit - 3; ++i)
        names += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":-1.5e+3";
    names += "}}";
    // The accepted texts sit at or below the limit but hold extra commas and brackets in comments
    // or in a string, where the escaped quote must not end the string early. The refused ones are
    // a single value over.
    const ValueCase cases[] = {
        {echoWithValues(limit), false},
        {echoWithValues(limit + 1), true},
        {echoWithValues(limit, " /* ,1,2,[3] */ , // ,4,5\n"), false},
        {names, false},
        {R"({"method":"test.echo","params":[")" + std::string(3 * limit, ',') + std::string(limit, '[') + R"(\"{"]})",
         false},
        {std::string(limit + 1, '['), true},
    };
    for (const ValueCase &c : cases) {
        JsonRpcReply reply;
        JsonRpcManager::getInstance().process(c.text, reply);
        if (c.refused) {
            EXPECT_EQ(500, reply.status) << c.text.substr(0, 60);
            EXPECT_EQ(0u, reply.text.find("There was an error parsing the JSON text comprising the Procedure Call:\n"
                                          "* Line 1, Column "))
                << reply.text;
            // The number is spelled out here, so a change to kMaxRequestValues needs a change to
            // this text too.
            EXPECT_NE(std::string::npos, reply.text.find("More than 100000 values")) << reply.text;
        } else {
            EXPECT_EQ(200, reply.status) << c.text.substr(0, 60) << ": " << reply.text.substr(0, 200);
        }
    }
}

TEST_F(JsonRpcManagerTest, DescribeListsEveryRegisteredNameInByteOrder) {
    Json::Value reply = processed(R"({"method":"system.describe"})");
    std::vector<std::string> names;
    for (const Json::Value &proc : reply["result"]["procs"]) {
        EXPECT_FALSE(proc["idempotent"].asBool());
        names.push_back(proc["name"].asString());
    }
    // Compared before sorting, so the reply must match getMethodNames in order as well as in
    // content.
    EXPECT_EQ(JsonRpcManager::getInstance().getMethodNames(), names);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, names);
    for (const char *name : {"os.version", "system.changePassword", "system.describe", "test.echo"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
}

TEST_F(JsonRpcManagerTest, ChangePasswordOutsideAnAuthenticatedCallIsRefused) {
    kvxtest::TempRoot root;
    Json::Value reply = processed(R"({"method":"system.changePassword","params":["admin","pw"]})");
    EXPECT_EQ(101, reply["error"]["code"].asInt());
    {
        // The caller exists only inside this block. Being admin does not help here, as the request
        // names another user, "other", and is still refused.
        JsonRpcCaller caller("admin");
        reply = processed(R"({"method":"system.changePassword","params":["other","pw"]})");
    }
    EXPECT_EQ("Agent authentication is failed.", reply["error"]["message"].asString());
}

} // namespace
