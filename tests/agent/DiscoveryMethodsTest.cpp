// The console's 118 methods in process, against the recording library: every
// method from the shared case list (methods/method_cases.json) with a valid
// call, a wrong parameter count and a failing export, then the conversions,
// shapes and per-element behaviour of particular methods.
#include <gtest/gtest.h>
#include <fstream>
#include <json/json.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <set>
#include <sstream>
#include <unistd.h>

#include "AdapterLibraryApi.hpp"
#include "CredentialManager.hpp"
#include "JsonRpcManager.hpp"
#include "TempRoot.hpp"

namespace {

// A text that does not parse marks the running test as failed but does not stop it: ADD_FAILURE is
// not fatal, and the caller goes on with whatever value was built so far. The expectations after
// it may then fail too, so read the "not JSON" message first.
Json::Value parse(const std::string &text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors))
        ADD_FAILURE() << "not JSON: " << text << "\n" << errors;
    return value;
}

// An empty indentation makes jsoncpp write the whole value on one line. Requests, script files and
// failure messages go through here.
std::string compact(const Json::Value &value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// The list is parsed at the first call and kept for the life of the process. That first call comes
// before the tests run, because gtest needs the number of methods to register the EveryMethod
// tests, so this function must not depend on MethodsEnvironment.
const Json::Value &caseFile() {
    static const Json::Value all = parse(kvxtest::readFile(METHOD_CASES));
    return all;
}

// A method's case by its position in the list (the parameter of the tests,
// so that test names stay short).
const Json::Value &methodCase(int index) { return caseFile()["methods"][index]; }

// It is recognised by its address, not by its value. Pass this object itself, or a reference to
// it, to leave "params" out of the request; a copy has another address and is sent as "params":
// null.
const Json::Value kAbsent;  // marks a call without "params"

// One process-wide set-up: the recording library bound, the manager with
// its methods, and an install tree (conf/) as the working folder.
class MethodsEnvironment {
public:
    // The environment is built at the first use by a fixture or test, not while tests are
    // registered. From then on the whole process has the changed working folder and environment
    // variables, so relative paths such as conf/agent.passwd resolve inside the temporary install
    // tree.
    static MethodsEnvironment &get() {
        static MethodsEnvironment instance;  // its folder goes when the test program ends
        return instance;
    }

    // Three files tie the tests to the code under test: log holds the calls the recording library
    // received, script holds the answers it is to give, and logging is the agent's own log4cxx
    // output. All three outlive a single test, so each test has to reset or measure what it
    // depends on.
    std::string log, script, logging;

    // The file is replaced whole, so answers from an earlier script are gone unless the caller
    // puts them in again, as MethodBehaviour::also does.
    void setScript(const Json::Value &actions) { kvxtest::writeFile(script, compact(actions)); }
    void setBaseScript() { setScript(caseFile()["script"]); }
    void clearCalls() { kvxtest::writeFile(log, ""); }

    // Reads the recorder's log as one JSON value per line, in the order the calls were made.
    // Reading does not empty it: calls add up until clearCalls, which is why tests that count
    // calls after several requests clear it in between. An empty log gives an empty list.
    std::vector<Json::Value> calls() {
        std::vector<Json::Value> out;
        std::istringstream in(kvxtest::readFile(log));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                out.push_back(parse(line));
        return out;
    }

    // Sends the request through the manager as text, so parsing and serialising are tested along
    // with the method. The status must be 200 even when the method fails, since a failure is told
    // by the "error" member of the reply and not by the status.
    Json::Value call(const std::string &method, const Json::Value &params) {
        Json::Value request(Json::objectValue);
        request["id"] = 1;
        request["method"] = method;
        // The comparison is of addresses, so a null value other than kAbsent itself still puts a
        // "params" member into the request.
        if (&params != &kAbsent)
            request["params"] = params;
        JsonRpcReply reply;
        JsonRpcManager::getInstance().process(compact(request), reply);
        EXPECT_EQ(200, reply.status) << reply.text;
        return parse(reply.text);
    }

private:
    kvxtest::TempRoot root_;

    // The order matters. The variables naming the library and its two files are set before the
    // library is loaded, the configuration is written before log4cxx reads it, and the folder is
    // changed before the first relative path is used. Failures are reported without stopping, as a
    // constructor cannot use the fatal ASSERT macros.
    MethodsEnvironment() {
        log = root_.file("recorder.log");
        script = root_.file("recorder-script.json");
        logging = root_.file("log/agent.log");
        setenv("KVX_ADAPTER_LIBRARY", kvxtest::binPath("libdkvxl_recorder.so").c_str(), 1);
        setenv("KVX_RECORDER_LOG", log.c_str(), 1);
        setenv("KVX_RECORDER_SCRIPT", script.c_str(), 1);
        // TRACE lets every level through, and the pattern has no time or thread, so tests can
        // compare logged lines exactly as level, logger and message. Only appender F is attached
        // to the root logger; the AppenderSyslog line is there for the tests that read and change
        // the syslog host, which expect to find localhost.
        kvxtest::writeFile(root_.file("conf/log4j.properties"),
                           "log4j.rootLogger=TRACE, F\n"
                           "log4j.appender.F=org.apache.log4j.FileAppender\n"
                           "log4j.appender.F.File=" + logging + "\n"
                           "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                           "log4j.appender.F.layout.ConversionPattern=%p %c %m%n\n"
                           "log4j.appender.AppenderSyslog.SyslogHost=localhost\n");
        if (chdir(root_.path().c_str()) != 0)
            ADD_FAILURE() << "chdir " << root_.path();
        log4cxx::PropertyConfigurator::configure("conf/log4j.properties");
        std::string error;
        // The file does not exist yet in the fresh folder, so this call creates it with admin as
        // its only user. The password comes from the case list because the listed calls and the
        // changeAgentPassword test have to agree on it.
        if (!CredentialManager::setPassword("conf/agent.passwd", "admin", caseFile()["password"].asString(), error))
            ADD_FAILURE() << error;
        if (!loadAdapterLibrary(error))
            ADD_FAILURE() << error;
        JsonRpcManager::getInstance();
    }
};

// Builds a complete error object. Compared with ==, it also fails a reply whose error has a
// different name or an extra member, which is stricter than comparing code and message alone.
Json::Value errorOf(const char *name, int code, const std::string &message) {
    Json::Value error(Json::objectValue);
    error["name"] = name;
    error["code"] = code;
    error["message"] = message;
    return error;
}

// Without a scripted answer the recorder echoes the export's name and the request it received. The
// expected result can therefore be worked out from the logged call: {"export": "getHbaByWwn",
// "request": {"wwn": "W"}} is both the call and its reply. A logged call without a request gives a
// null one here.
Json::Value recorderReply(const Json::Value &call) {
    Json::Value reply(Json::objectValue);
    reply["export"] = call["export"];
    reply["request"] = call["request"];
    return reply;
}

// The parameter is an index into the case list. The base script is written again before each test
// because the export-error test leaves its own failing script in the file.
class EveryMethod : public ::testing::TestWithParam<int> {
protected:
    MethodsEnvironment &env = MethodsEnvironment::get();
    void SetUp() override {
        env.setBaseScript();
        env.clearCalls();
    }
};

// Checks both directions of one valid call: what reached the library, and what came back. The
// expected result comes from the first rule that applies: a result given in the case, a list of
// replies, or the reply to the last call. A method that makes no call and has no stated result
// must answer null.
TEST_P(EveryMethod, AValidCallReachesItsExportWithTheRequestAndAnswersTheReply) {
    const Json::Value &c = methodCase(GetParam());
    Json::Value reply = env.call(c["method"].asString(), c["params"]);
    ASSERT_FALSE(reply.isMember("error")) << compact(reply);
    std::vector<Json::Value> calls = env.calls();
    // This has to start as an array. In jsoncpp a null value and an empty array are not equal, so
    // a method that makes no calls would otherwise not match an expected [].
    Json::Value received(Json::arrayValue);
    for (const Json::Value &call : calls)
        received.append(call);
    EXPECT_EQ(c["calls"], received) << "expected " << compact(c["calls"]) << "\n     got " << compact(received);
    Json::Value expected;
    if (c.isMember("result")) {
        // The word "integer" stands for a result whose value cannot be fixed beforehand; only its
        // type is checked. A case can therefore not ask for the literal text "integer" as its
        // result.
        if (c["result"] == "integer") {
            EXPECT_TRUE(reply["result"].isInt()) << compact(reply);
            return;
        }
        expected = c["result"];
    } else if (c.get("appended", false).asBool()) {
        // Methods that work through a list answer with one reply per element, in call order. Calls
        // logged without a request are left out, as they add no element to the answer. If none
        // remain, expected stays null.
        for (const Json::Value &call : calls)
            if (call.isMember("request"))
                expected.append(recorderReply(call));
    } else if (!calls.empty()) {
        // When a method makes several calls, the earlier ones only gather what the last one needs,
        // so the reply to the last call is the answer.
        expected = recorderReply(calls.back());
    }
    EXPECT_EQ(expected, reply["result"]) << compact(reply);
}

TEST_P(EveryMethod, AWrongParameterCountIsError51AndReachesNoExport) {
    const Json::Value &c = methodCase(GetParam());
    int count = c["count"].asInt();
    // A negative count in the case list marks a method that accepts any number of parameters, so
    // no count can be wrong for it and the test turns round: an extra parameter and no parameters
    // at all must both succeed.
    if (count < 0) {
        // A method that takes any parameters answers with more, or none.
        for (const Json::Value *params : {&c["params"], &kAbsent}) {
            Json::Value more = *params;
            if (params != &kAbsent)
                more.append(Json::Value());
            // Both branches are existing objects, so the conditional yields a reference and
            // kAbsent keeps the address that call() looks for. Replacing one branch by a temporary
            // would turn the result into a copy, and "params" would be sent as null.
            Json::Value reply = env.call(c["method"].asString(), params == &kAbsent ? kAbsent : more);
            EXPECT_FALSE(reply.isMember("error")) << compact(reply);
        }
        return;
    }
    // One null is added after the valid parameters, so only the count is wrong. The mismatch must
    // be found before the types are looked at, or the error would be another one than 51.
    Json::Value more = c["params"];
    more.append(Json::Value());
    // A method with no parameters cannot be given fewer, so for a count of 0 the second wrong call
    // has one parameter instead.
    Json::Value fewer = count > 0 ? kAbsent : parse("[1]");
    for (const Json::Value *params : {&more, &fewer}) {
        Json::Value reply = env.call(c["method"].asString(), *params);
        EXPECT_EQ(errorOf("USERDEFINEDError", 51, "Mismatch in number of parameters."), reply["error"])
            << compact(*params);
        EXPECT_FALSE(reply.isMember("result"));
    }
    // Checked after both calls, so it covers the call with too many parameters and the other one
    // together.
    EXPECT_TRUE(env.calls().empty());
}

// The case's "failing" member chooses the export that fails. Null means the method has no export
// that can fail and the test is skipped, a name picks that export, and a missing member means the
// first export the valid call reaches.
TEST_P(EveryMethod, AnExportErrorComesBackWithItsCodeAndMessage) {
    const Json::Value &c = methodCase(GetParam());
    if (c.isMember("failing") && c["failing"].isNull())
        GTEST_SKIP() << "no export that can fail";
    std::string failing = c.get("failing", c["calls"][0]["export"]).asString();
    Json::Value script = caseFile()["script"];
    // Only this export gets a "throw"; the rest of the base script stays, so a method that first
    // needs another answer, such as the summary, still gets as far as the failing export.
    script[failing]["throw"] = parse(R"({"code": 4321, "message": "scripted failure"})");
    env.setScript(script);
    Json::Value reply = env.call(c["method"].asString(), c["params"]);
    // By default the export's code and message come through unchanged. Methods that turn an
    // export's failure into an error of their own state that error in the case.
    Json::Value expected = c.isMember("error") ? c["error"] : errorOf("USERDEFINEDError", 4321, "scripted failure");
    EXPECT_EQ(expected, reply["error"]) << compact(reply);
    EXPECT_FALSE(reply.isMember("result"));
}

// Range excludes its end, so the indexes run from 0 to the size minus 1. The last argument names
// each test after its method, for example discovery.getHost becomes discovery_getHost. gtest
// accepts only letters, digits and underscores there, and only the first dot is replaced, so each
// method name in the list needs exactly one dot.
INSTANTIATE_TEST_SUITE_P(Console, EveryMethod, ::testing::Range(0, static_cast<int>(caseFile()["methods"].size())),
                         [](const ::testing::TestParamInfo<int> &info) {
                             std::string name = methodCase(info.param)["method"].asString();
                             name[name.find('.')] = '_';
                             return name;
                         });

// One call and what it must do: the one request the library receives, or
// the error (then nothing reaches the library), or the calls it makes.
struct RequestCase {
    const char *method;
    const char *params;
    const char *expected;  // {"request": ...} | {"error": [code, message]} | {"calls": [...]}
};

// Both JSON columns are parsed before use, so their spacing and line breaks do not matter. The
// integer cases sit just past the limits: 4294967296 is 2^32 and 2147483648 is 2^31. In the LED
// test 2.9 is cut to 2, true becomes 1, null becomes 0 and -3 is kept. Where two parameters are
// wrong, the error shows which is checked first: setPortByWwn with [] and 5 must give 55 for the
// object, not 54 for the array.
const RequestCase kRequestCases[] = {
    // Identifier by length: 17 characters are a MAC, any other length a WWN.
    {"discovery.getHbaByWwn", R"(["00:05:1e:00:00:0a"])", R"({"request": {"mac": "00:05:1e:00:00:0a"}})"},
    {"discovery.getHbaByWwn", R"([""])", R"({"request": {"wwn": ""}})"},
    {"discovery.getPortByWwn", R"(["10:00"])", R"({"request": {"wwn": "10:00"}})"},
    // Text conversion: null is "", a boolean its word, anything else refused.
    {"discovery.getFcByFcWwn", R"([null])", R"({"request": {"wwn": ""}})"},
    {"discovery.getFcByFcWwn", R"([true])", R"({"request": {"wwn": "true"}})"},
    {"discovery.getFcByFcWwn", R"([1000])", R"({"error": [200, "Type is not convertible to string"]})"},
    {"discovery.getFcByFcWwn", R"([["a"]])", R"({"error": [200, "Type is not convertible to string"]})"},
    {"diagnostics.cancelTests", R"([4])", R"({"error": [200, "Type is not convertible to string"]})"},
    // Booleans: any non-empty text is true, numbers by zero, null false.
    {"configuration.setHbaStatus", R"(["w", "false"])", R"({"request": {"indexStr": "w", "enableState": true}})"},
    {"configuration.setHbaStatus", R"(["w", false])", R"({"request": {"indexStr": "w", "enableState": false}})"},
    {"diagnostics.startTests", R"(["1", 0])", R"({"request": {"requestID": "1", "stopOnError": false}})"},
    {"diagnostics.startTests", R"(["1", "no"])", R"({"request": {"requestID": "1", "stopOnError": true}})"},
    {"diagnostics.startTests", R"(["1", null])", R"({"request": {"requestID": "1", "stopOnError": false}})"},
    {"discovery.setPersistentBindingStatus", R"([[]])", R"({"request": {"enable": false}})"},
    // Integers.
    {"event.getEventLog", R"([-1])",
     R"({"error": [200, "Negative integer can not be converted to unsigned integer"]})"},
    {"event.getEventLog", R"(["5"])", R"({"error": [200, "Type is not convertible to uint"]})"},
    {"event.getEventLog", R"([4294967296])", R"({"error": [200, "integer out of unsigned integer range"]})"},
    {"event.getEventLogByTimestamp", R"([null])", R"({"request": {"timestamp": 0}})"},
    {"diagnostics.doLEDTest", R"(["1", "h", "p", "x", 0, 0, 0])", R"({"error": [200, "Type is not convertible to int"]})"},
    {"diagnostics.doLEDTest", R"(["1", "h", "p", 2147483648, 0, 0, 0])",
     R"({"error": [200, "integer out of signed integer range"]})"},
    {"diagnostics.doLEDTest", R"(["1", "h", "p", 2.9, true, null, -3])",
     R"({"request": {"function": "LEDTest", "requestID": "1", "hbaWwn": "h", "portWwn": "p", "ledBitmap": 2,
                     "command": 1, "color": 0, "frequency": -3}})"},
    // Named parameters are not positional ones.
    {"discovery.getFcByFcWwn", R"({"wwn": "w"})", R"({"error": [51, "Mismatch in number of parameters."]})"},
    // Shapes: null passes; the wrong kind is 54 or 55 before the export.
    {"configuration.deleteVPort", R"(["p", "v"])", R"({"error": [54, "Not a JSON array format."]})"},
    {"configuration.deleteVPort", R"(["p", null])", R"({"request": {"pwwn": "p", "vfId": 0, "vportArray": null}})"},
    {"configuration.setPortByWwn", R"(["p", [], 5])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"configuration.setPortByWwn", R"(["p", {}, 5])", R"({"error": [54, "Not a JSON array format."]})"},
    {"configuration.clearLogsForPort", R"([{}])", R"({"error": [54, "Not a JSON array format."]})"},
    {"discovery.getDynamicVlanStatisticsForPort", R"(["m", 5])", R"({"error": [54, "Not a JSON array format."]})"},
    {"discovery.getDynamicVlanStatisticsForTeam", R"(["t", 5])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"discovery.getDynamicTeamStatistics", R"(["t"])", R"({"error": [54, "Not a JSON array format."]})"},
    {"configuration.modifyTeam", R"(["t", {}, {}, {}, {}])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"configuration.modifyTeam", R"(["t", [], {}, {}, 7])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"configuration.setSyslogHostNames", R"(["host"])", R"({"error": [54, "Not a JSON array format."]})"},
    // Members of an object parameter: absent members are null; no object at all is 55.
    {"configuration.setVlansForPort", R"(["m", {}])",
     R"({"request": {"mac": "m", "newVlanArray": null, "removeVlanArray": null, "modifyVlanArray": null}})"},
    {"configuration.setVlansForPort", R"(["m", {"addedVlans": 1}])", R"({"error": [54, "Not a JSON array format."]})"},
    {"configuration.setVlansForPort", R"(["m", "vlans"])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"configuration.setLunMaskDataForPort", R"(["p", {"addedLunMaskData": [1]}])",
     R"({"request": {"indexStr": "p", "removedLunMaskData": null, "addedLunMaskData": [1], "clearLunMaskData": false}})"},
    {"configuration.setLunMaskDataForPort", R"(["p", 3])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"configuration.addTeam", R"([{"teamId": "t"}])", R"({"request": null})"},
    {"configuration.addTeam", R"(["t"])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"configuration.removeTeams", R"([["a"], ["b"]])", R"({"error": [51, "Mismatch in number of parameters."]})"},
    {"configuration.setAlias", R"(["w"])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"configuration.setAlias", R"([{"type": 5}])", R"({"error": [200, "Type is not convertible to string"]})"},
    // Pass-through methods take any parameters, or none.
    {"discovery.getHost", nullptr, R"({"request": null})"},
    {"configuration.restoreVlanAndTeamConfigurations", R"({"a": 1})", R"({"request": {"a": 1}})"},
    {"discovery.getPersistentBinding", R"(["p"])", R"({"request": {"pPortWwn": "p", "lPortWwn": "p", "vfId": 0}})"},
    // Alias export by type: exactly "Node" or "CNA" is an adapter.
    {"configuration.setAlias", R"([{"type": "CNA"}])", R"({"calls": [{"export": "setAdapterAlias", "request": {"type": "CNA"}}]})"},
    {"configuration.setAlias", R"([{"type": "node"}])", R"({"calls": [{"export": "setPortAlias", "request": {"type": "node"}}]})"},
    {"configuration.setAlias", R"([{"type": "HBA"}])", R"({"calls": [{"export": "setPortAlias", "request": {"type": "HBA"}}]})"},
    {"configuration.setAliases", R"([[]])", R"({"calls": []})"},
    // Per-target tests: none for an empty list, vfID below 0 sent as 0.
    {"diagnostics.doFCPingTest", R"(["1", "h", [], 2])", R"({"calls": []})"},
    {"diagnostics.doEchoTest", R"(["1", "h", null, 2])", R"({"calls": []})"},
    {"diagnostics.doEchoTest", R"(["1", "h", [{"vfID": -1, "portWwn": "p"}], 2])",
     R"({"request": {"function": "EchoTest", "requestID": "1", "hbaWwn": "h", "numCycles": 2, "vfID": 0,
                     "portWwn": "p", "localPortWwn": "", "remotePortWwn": ""}})"},
    // A malformed target fails the call before any test is posted.
    {"diagnostics.doEchoTest", R"(["1", "h", [{"portWwn": "p"}, "q"], 2])", R"({"error": [55, "Not a JSON Object format."]})"},
    {"diagnostics.doEchoTest", R"(["1", "h", "p", 2])", R"({"error": [54, "Not a JSON array format."]})"},
    {"configuration.resetStatisticsForPorts", R"(["p"])", R"({"error": [54, "Not a JSON array format."]})"},
    {"configuration.resetStatisticsForPorts", R"([["p", 5]])", R"({"error": [200, "Type is not convertible to string"]})"},
    {"configuration.resetStatisticsForPorts", R"([[]])", R"({"error": [200, "Couldnt reset any of the port statistics"]})"},
    {"discovery.getSyslogHostNames", R"(["x"])", R"({"error": [51, "Mismatch in number of parameters."]})"},
};

// gtest finds this overload by the type's namespace and uses it to show the parameter in listings
// and failures; without it the struct would be shown as raw bytes. A null params pointer is
// printed as "-", because streaming a null char pointer is undefined.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.method << " " << (c.params ? c.params : "-"); }

class MethodRequests : public ::testing::TestWithParam<RequestCase> {};

// The member present in the expected JSON picks the check: an error, one request, or the full list
// of calls.
TEST_P(MethodRequests, SendTheRequestOrFailBeforeTheLibrary) {
    MethodsEnvironment &env = MethodsEnvironment::get();
    const RequestCase &c = GetParam();
    env.setBaseScript();
    env.clearCalls();
    Json::Value reply = env.call(c.method, c.params ? parse(c.params) : kAbsent);
    Json::Value expected = parse(c.expected);
    std::vector<Json::Value> calls = env.calls();
    std::string context = std::string(c.method) + " " + (c.params ? c.params : "(no params)") + "\n" + compact(reply);
    if (expected.isMember("error")) {
        // Only code and message are compared, since the table does not give the error's name,
        // which differs between errors: 51 comes as USERDEFINEDError and some with code 200 as
        // JSONRPCError.
        Json::Value error = reply["error"];
        EXPECT_EQ(expected["error"][0].asInt(), error["code"].asInt()) << context;
        EXPECT_EQ(expected["error"][1].asString(), error["message"].asString()) << context;
        EXPECT_TRUE(calls.empty()) << context;
    } else if (expected.isMember("request")) {
        // This has to be fatal: with no call logged, calls[0] below would read past the end of an
        // empty vector.
        ASSERT_EQ(1u, calls.size()) << context;
        EXPECT_EQ(expected["request"], calls[0]["request"]) << context << "\n got " << compact(calls[0]);
    } else {
        Json::Value received(Json::arrayValue);
        for (const Json::Value &call : calls)
            received.append(call);
        EXPECT_EQ(expected["calls"], received) << context << "\n got " << compact(received);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MethodRequests, ::testing::ValuesIn(kRequestCases));

// Unlike EveryMethod, SetUp leaves the script as the previous test wrote it. A test that depends
// on the library's answers must therefore set its own script before its first call.
class MethodBehaviour : public ::testing::Test {
protected:
    MethodsEnvironment &env = MethodsEnvironment::get();
    void SetUp() override { env.clearCalls(); }

    // The summary with these adapters (JSON text of the "adapters" list and
    // extra summary members).
    void summary(const std::string &adapters, const std::string &extra = "") {
        // The extra members are pasted in just before "adapters", so a non-empty text must end
        // with a comma, as in "adapterCount": 40, . The whole script is replaced, so also() has to
        // come after summary(), not before it.
        env.setScript(parse(R"({"hba_getGlobalInfo": {"info": {"osName": "Linux", "osType": "Server",
                            "hostName": "host1", )" + extra + R"("adapters": )" + adapters + "}}}"));
    }
    // Adds scripted answers for exports to the current script.
    void also(const std::string &actions) {
        // The current script is read back from its file. An export named in both is replaced as a
        // whole, not merged, so its earlier cases are lost; the answers for other exports stay.
        Json::Value script = parse(kvxtest::readFile(env.script));
        Json::Value more = parse(actions);
        for (const std::string &name : more.getMemberNames())
            script[name] = more[name];
        env.setScript(script);
    }
};

TEST_F(MethodBehaviour, GlobalInfoHasOneMemberPerAdapterWwnAndTheLaterOfTwoEqualOnesWins) {
    summary(R"([{"id": 1, "wwn": "A", "ports": [{"wwn": "A0"}, {"wwn": "A1"}, {"wwn": "A2"}]},
                {"id": 2, "wwn": "B", "ports": [{"eth": true, "wwn": "B0"}]},
                {"id": 3, "wwn": "A", "ports": [{"wwn": "X0"}, {"wwn": "X1"}]}])");
    Json::Value reply = env.call("discovery.getGlobalInfo", parse("[1, 2]"));
    // Adapters 1 and 3 share the WWN "A" and so share one member. The later one overwrites index,
    // numOfPorts, port0 and port1, but it has no third port, so port2 still holds "A2" from the
    // first. numOfAdapters counts the adapters, 3, and not the 2 members.
    EXPECT_EQ(parse(R"({"osName": "Linux", "osType": "Server", "hostName": "host1", "numOfAdapters": 3,
                        "A": {"index": 3, "numOfPorts": 2, "port0": "X0", "port1": "X1", "port2": "A2"},
                        "B": {"index": 2, "numOfPorts": 1, "port0": "B0"}})"),
              reply["result"])
        << compact(reply);
}

TEST_F(MethodBehaviour, SummaryCountsBeyondTheRecordAreCutTo16AdaptersOf4Ports) {
    std::string adapters = "[";
    for (int i = 0; i < 16; ++i)
        adapters += std::string(i ? "," : "") + R"({"id": )" + std::to_string(i) + R"(, "wwn": "W)" +
                    std::to_string(i) + R"(", "fc": true, "portCount": 9, "ports": [{"fc": true, "wwn": "P"}]})";
    // The summary claims more than it lists: 40 adapters with 16 given, and 9 ports each with one
    // given. The counts must be cut to 16 and 4, and a port within the limit but not listed has an
    // empty WWN, as port3 of W15 shows.
    summary(adapters + "]", R"("adapterCount": 40, )");
    Json::Value info = env.call("discovery.getGlobalInfo", kAbsent)["result"];
    EXPECT_EQ(16u, info["numOfAdapters"].asUInt());
    EXPECT_EQ(4u, info["W15"]["numOfPorts"].asUInt());
    EXPECT_EQ(Json::Value(""), info["W15"]["port3"]);
    env.clearCalls();
    Json::Value all = env.call("discovery.getAllHbasByHost", kAbsent)["result"];
    EXPECT_EQ(16u, all.size());
    env.clearCalls();
    // The summary stays in force and each port query now fails. The lower-case w15 still finds
    // adapter W15, its four ports are asked in turn, and because none answers the method itself
    // fails.
    also(R"({"getPortByWwn": {"throw": {"code": 1101, "message": "Port not found."}}})");
    Json::Value ports = env.call("discovery.getAllPortsByHba", parse(R"(["w15"])"));
    EXPECT_EQ(5u, env.calls().size()) << "the summary and four ports";
    EXPECT_EQ("Unable to find any Port attributes", ports["error"]["message"].asString());
    EXPECT_NE(std::string::npos, kvxtest::readFile(env.logging).find("reports 40 adapters"));
}

TEST_F(MethodBehaviour, AllHbasAsksConvergedAndPureEthernetAdaptersByMac) {
    summary(R"([{"wwn": "W1", "mac": "M1", "converged": true, "fc": true},
                {"wwn": "W2", "mac": "M2", "eth": true},
                {"wwn": "W3", "mac": "M3", "eth": true, "fcoe": true},
                {"wwn": "W4", "mac": "M4", "fc": true}])");
    env.call("discovery.getAllHbasByHost", kAbsent);
    std::vector<Json::Value> calls = env.calls();
    // The first call is the summary, followed by one query per adapter in summary order. W1 is
    // asked by MAC for being converged, and W2 for being Ethernet without FCoE. W3 has FCoE as
    // well and W4 is plain FC, so both are asked by WWN.
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ(parse(R"({"export": "getHbaByMac", "request": {"mac": "M1"}})"), calls[1]);
    EXPECT_EQ(parse(R"({"export": "getHbaByMac", "request": {"mac": "M2"}})"), calls[2]);
    EXPECT_EQ(parse(R"({"export": "getHbaByWwn", "request": {"wwn": "W3"}})"), calls[3]);
    EXPECT_EQ(parse(R"({"export": "getHbaByWwn", "request": {"wwn": "W4"}})"), calls[4]);
}

TEST_F(MethodBehaviour, AHostWithoutAdaptersHasNullForItsListAndZeroInItsSummary) {
    summary("[]");
    // A host without adapters answers null here, not an empty array.
    EXPECT_TRUE(env.call("discovery.getAllHbasByHost", kAbsent)["result"].isNull());
    EXPECT_EQ(parse(R"({"osName": "Linux", "osType": "Server", "hostName": "host1", "numOfAdapters": 0})"),
              env.call("discovery.getGlobalInfo", kAbsent)["result"]);
    // A failed summary is a host without adapters for these two.
    env.setScript(parse(R"({"hba_getGlobalInfo": {"status": -3}})"));
    // The failed summary yields empty texts and a zero count, not an error. Asking for the ports
    // of one adapter is different: it cannot look the adapter up and reports the status, -3, in
    // its message.
    EXPECT_EQ(parse(R"({"osName": "", "osType": "", "hostName": "", "numOfAdapters": 0})"),
              env.call("discovery.getGlobalInfo", kAbsent)["result"]);
    Json::Value reply = env.call("discovery.getAllPortsByHba", parse(R"(["W1"])"));
    EXPECT_EQ(errorOf("JSONRPCError", 200, "Could not find Global Info. Ret=-3"), reply["error"]);
}

TEST_F(MethodBehaviour, AllPortsByHbaFindsTheAdapterWhateverTheCaseAndKeepsThePortsThatAnswer) {
    // The ports cover each way of choosing the identifier to ask with. An FC port goes by its WWN,
    // P0. An Ethernet port goes by its Ethernet MAC, E1, even though it has an FCoE MAC too. A
    // port with FCoE alone goes by F2, and a port without any of these is asked with a null
    // request.
    summary(R"([{"wwn": "W0", "mac": ""},
                {"wwn": "10:00:00:05:1E:00:00:01", "mac": "00:05:1E:00:00:0A",
                 "ports": [{"fc": true, "wwn": "P0", "ethMac": "E0"}, {"eth": true, "fcoe": true, "ethMac": "E1",
                           "fcoeMac": "F1"}, {"fcoe": true, "fcoeMac": "F2"}, {}]}])");
    also(R"({"getPortByWwn": {"cases": [{"match": {"mac": "E1"}, "throw": {"class": "ErrorPort"}},
                                        {"match": {"wwn": "P0"}, "throw": {"class": "ErrorBadWwn"}}]}})");
    Json::Value reply = env.call("discovery.getAllPortsByHba", parse(R"(["00:05:1e:00:00:0a"])"));
    std::vector<Json::Value> calls = env.calls();
    ASSERT_EQ(5u, calls.size()) << compact(reply);
    EXPECT_EQ(parse(R"({"wwn": "P0"})"), calls[1]["request"]);
    EXPECT_EQ(parse(R"({"mac": "E1"})"), calls[2]["request"]);
    EXPECT_EQ(parse(R"({"mac": "F2"})"), calls[3]["request"]);
    EXPECT_TRUE(calls[4]["request"].isNull());
    // P0 and E1 were scripted to fail, so only the replies for the last two ports remain, in port
    // order. One port that answers is enough for the call to succeed.
    EXPECT_EQ(parse(R"([{"export": "getPortByWwn", "request": {"mac": "F2"}},
                        {"export": "getPortByWwn", "request": null}])"),
              reply["result"]);
    // By WWN too, in any case; an identifier of no adapter is null, and the
    // empty text does not match an adapter whose MAC text is empty.
    EXPECT_EQ(2u, env.call("discovery.getAllPortsByHba", parse(R"(["10:00:00:05:1e:00:00:01"])"))["result"].size());
    // An unknown adapter gives a null result and no error. The member must really be present,
    // since reading a missing one would look like null as well. This differs from a known adapter
    // without ports, which is an error.
    for (const char *id : {R"(["nothing"])", R"([""])"}) {
        Json::Value none = env.call("discovery.getAllPortsByHba", parse(id));
        EXPECT_TRUE(none.isMember("result") && none["result"].isNull()) << id << compact(none);
    }
}

TEST_F(MethodBehaviour, AnAdapterWithoutPortsHasNoPortAttributes) {
    summary(R"([{"wwn": "W1"}])");
    EXPECT_EQ(errorOf("JSONRPCError", 200, "Unable to find any Port attributes"),
              env.call("discovery.getAllPortsByHba", parse(R"(["W1"])"))["error"]);
}

TEST_F(MethodBehaviour, SetAliasesAppliesEveryAliasAndReportsTheFailedOnesByKind) {
    env.setScript(parse(R"({
        "setAdapterAlias": {"cases": [{"match": {"wwn": "20:00:00:00:00:00:00:A1"}, "throw": {"class": "ErrorAdapterAliasSet"}},
                                      {"match": {"wwn": "20:00:00:00:00:00:00:A2"}, "throw": {"class": "ErrorAdapterAliasSet"}}]},
        "setPortAlias": {"cases": [{"match": {"alias": "m"}, "throw": {"class": "ErrorBadMac"}},
                                   {"match": {"wwn": "10:00:00:00:00:00:00:B1"}, "throw": {"class": "ErrorPortAliasSet"}},
                                   {"match": {"wwn": "10:00:00:00:00:00:00:C1"}, "throw": {"class": "ErrorPort"}}]}})"));
    // Malformed identifiers ("bad", a MAC with a non-hex digit) are refused
    // as the export refuses them, without a call.
    Json::Value reply = env.call("configuration.setAliases", parse(R"([[
        {"type": "Node", "wwn": "20:00:00:00:00:00:00:A1"}, {"type": "Port", "wwn": "10:00:00:00:00:00:00:01"},
        {"type": "CNA", "wwn": "20:00:00:00:00:00:00:A2"}, {"type": "Port", "wwn": "bad"},
        {"type": "Port", "wwn": "10:00:00:00:00:00:00:02", "alias": "m", "mac": "M"},
        {"type": "Port", "wwn": "10:00:00:00:00:00:00:B1"}, {"type": "Port", "wwn": "10:00:00:00:00:00:00:C1"},
        {"type": "Port", "wwn": "00:11:22:33:44:5X", "mac": "00:11:22:33:44:5X"}, {"type": "Port"}]])"));
    // The failures are grouped by kind, each group joined by commas and closed with a semicolon.
    // "M" is listed as invalid because its export call raised ErrorBadMac, and it is named by its
    // MAC, not its WWN. The comma before the semicolon in Invalid comes from the last element,
    // which has no identifier and adds an empty text.
    EXPECT_EQ(errorOf("USERDEFINEDError", 102,
                      "Adapter:20:00:00:00:00:00:00:A1,20:00:00:00:00:00:00:A2;Port:10:00:00:00:00:00:00:B1;"
                      "Invalid:bad,M,00:11:22:33:44:5X,;Unknown:10:00:00:00:00:00:00:C1;"),
              reply["error"])
        << compact(reply);
    // Of the nine elements, "bad", the one ending in 5X and the one without an identifier are
    // refused beforehand, which leaves six calls. A failure does not stop the elements after it.
    EXPECT_EQ(6u, env.calls().size()) << "every well-formed element is applied";
    env.clearCalls();
    // An empty script makes each export echo its request, so both aliases succeed and the result
    // is the list of replies in order. The second alias has no type and goes to the port export.
    env.setScript(Json::Value(Json::objectValue));
    reply = env.call("configuration.setAliases",
                     parse(R"([[{"type": "Node", "wwn": "20:00:00:00:00:00:00:0A"}, {"wwn": "00:11:22:33:44:55"}]])"));
    EXPECT_EQ(parse(R"([{"export": "setAdapterAlias", "request": {"type": "Node", "wwn": "20:00:00:00:00:00:00:0A"}},
                        {"export": "setPortAlias", "request": {"wwn": "00:11:22:33:44:55"}}])"),
              reply["result"]);
}

TEST_F(MethodBehaviour, AListOfFailingElementsIsLoggedOncePerCallWithItsCount) {
    env.setScript(parse(R"({"resetStatisticsForPort": {"cases": [{"match": {"indexStr": "10:00:00:00:00:00:00:99"},
                                                                   "throw": {"class": "ErrorPort"}}]},
                            "setPortAlias": {"cases": [{"match": {"wwn": "10:00:00:00:00:00:00:99"},
                                                        "throw": {"class": "ErrorPortAliasSet"}}]}})"));
    Json::Value ports(Json::arrayValue), aliases(Json::arrayValue);
    // Each malformed identifier contains a line break, which shows that the log writes it as \x0A
    // and keeps the entry on one line. The two lists get the same 1002 failing elements; the ports
    // also get one good element, so that reset has something to answer with.
    for (int i = 0; i < 1000; ++i) {
        ports.append("bad\n" + std::to_string(i));
        Json::Value alias;
        alias["wwn"] = ports[i];
        aliases.append(alias);
    }
    for (int i = 0; i < 2; ++i) {
        ports.append("10:00:00:00:00:00:00:99");
        aliases.append(parse(R"({"wwn": "10:00:00:00:00:00:00:99"})"));
    }
    ports.append("10:00:00:00:00:00:00:01");
    Json::Value portParams(Json::arrayValue), aliasParams(Json::arrayValue);
    portParams.append(ports);
    aliasParams.append(aliases);
    // The log is shared by the tests in this process and only grows. Cutting off its earlier
    // length leaves what these two calls wrote, so the exact comparison below also catches any
    // extra line, at whatever level.
    const std::string before = kvxtest::readFile(env.logging);
    Json::Value reply = env.call("configuration.resetStatisticsForPorts", portParams);
    EXPECT_EQ(1u, reply["result"].size()) << compact(reply);
    reply = env.call("configuration.setAliases", aliasParams);
    EXPECT_EQ(102, reply["error"]["code"].asInt()) << compact(reply);
    const std::string written = kvxtest::readFile(env.logging).substr(before.size());
    EXPECT_EQ(written,
              "WARN DiscoveryMethods resetStatisticsForPorts: 1000 of 1003 elements have a malformed identifier, the "
              "first: bad\\x0A0\n"
              "WARN DiscoveryMethods resetStatisticsForPorts: 2 of 1003 elements failed, the first "
              "(10:00:00:00:00:00:00:99): Port not found.\n"
              "WARN DiscoveryMethods setAliases: 1000 of 1002 elements have a malformed identifier, the first: "
              "bad\\x0A0\n"
              "WARN DiscoveryMethods setAliases: 2 of 1002 elements failed, the first (10:00:00:00:00:00:00:99): "
              "Port Alias set failed.\n");
}

TEST_F(MethodBehaviour, ResettingAListOfPortsKeepsTheRepliesOfThePortsThatWereReset) {
    env.setScript(parse(R"({"resetStatisticsForPort": {"cases": [{"match": {"indexStr": "10:00:00:00:00:00:00:99"},
                                                                   "throw": {"class": "ErrorPort"}}]}})"));
    Json::Value reply = env.call("configuration.resetStatisticsForPorts",
                                 parse(R"([["10:00:00:00:00:00:00:99", "bad", "00:11:22:33:44:55"]])"));
    // One reply is enough for success: the failing port and the malformed one are left out of the
    // result, not reported in it.
    EXPECT_EQ(parse(R"([{"export": "resetStatisticsForPort", "request": {"indexStr": "00:11:22:33:44:55"}}])"),
              reply["result"]);
    EXPECT_EQ(2u, env.calls().size()) << "the malformed identifier is refused without a call";
}

TEST_F(MethodBehaviour, EchoTestPostsOneTestPerTargetInOrderAndStopsAtAFailure) {
    env.setScript(parse(R"({"postDiagnostics": {"cases": [{"match": {"portWwn": "t2"},
                                                           "throw": {"class": "ErrorDiagTooManyTests"}}]}})"));
    Json::Value reply = env.call("diagnostics.doEchoTest",
                                 parse(R"(["9", "h", [{"portWwn": "t1"}, {"portWwn": "t2"}, {"portWwn": "t3"}], 1])"));
    EXPECT_EQ(1701, reply["error"]["code"].asInt()) << compact(reply);
    std::vector<Json::Value> calls = env.calls();
    // The failure at t2 ends the call, so t3 is not posted, while t1 already was. Both posted
    // tests carry the request ID of the call. A malformed target is handled differently: it is
    // found before anything is posted.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("t1", calls[0]["request"]["portWwn"].asString());
    EXPECT_EQ("9", calls[1]["request"]["requestID"].asString());
}

// The refused changes come first and are checked against the file's exact content, then one change
// is made and undone. The undoing is needed because the environment is shared: the listed cases
// use the original password.
TEST_F(MethodBehaviour, ChangeAgentPasswordNeedsTheOldPasswordAndAKnownUser) {
    const std::string password = caseFile()["password"].asString();
    const std::string before = kvxtest::readFile("conf/agent.passwd");
    struct Refused {
        const char *params;
        int code;
    } refused[] = {
        {R"(["admin", "wrong", "new"])", 101},
        {R"(["nobody", "", "new"])", 101},
        {R"(["admin"])", 51},
    };
    for (const Refused &r : refused) {
        Json::Value reply = env.call("configuration.changeAgentPassword", parse(r.params));
        EXPECT_EQ(r.code, reply["error"]["code"].asInt()) << r.params << compact(reply);
        EXPECT_EQ(before, kvxtest::readFile("conf/agent.passwd")) << r.params;
    }
    Json::Value params(Json::arrayValue);
    params.append("admin");
    params.append(password);
    params.append("");
    // The old password is right here, so the empty new one is the only reason to refuse, and it
    // has its own code, 50, apart from 101 for a wrong user or password.
    EXPECT_EQ(50, env.call("configuration.changeAgentPassword", params)["error"]["code"].asInt()) << "empty";
    params[2] = "n3w";
    Json::Value reply = env.call("configuration.changeAgentPassword", params);
    EXPECT_TRUE(reply.isMember("result") && reply["result"].isNull()) << compact(reply);
    EXPECT_TRUE(CredentialManager::checkPassword("conf/agent.passwd", "admin", "n3w"));
    EXPECT_FALSE(CredentialManager::checkPassword("conf/agent.passwd", "admin", password));
    // Puts the original password back for the tests that follow, which also proves that the new
    // one is accepted as the old password of a further change.
    params[1] = "n3w";
    params[2] = password;
    EXPECT_FALSE(env.call("configuration.changeAgentPassword", params).isMember("error"));
    EXPECT_EQ(std::string::npos, kvxtest::readFile(env.logging).find("n3w")) << "no password is logged";
}

TEST_F(MethodBehaviour, SyslogHostsAreReadAndWrittenInTheLoggingConfiguration) {
    const std::string before = kvxtest::readFile("conf/log4j.properties");
    EXPECT_EQ(parse(R"(["localhost"])"), env.call("discovery.getSyslogHostNames", parse("[]"))["result"]);
    // Written as it is, this host name would end its line in the properties file and add a second
    // one that turns the root logger off. The change must fail and the file must keep its content
    // byte for byte.
    EXPECT_EQ(200, env.call("configuration.setSyslogHostNames", parse(R"([["a\nlog4j.rootLogger=OFF"]])"))
                       ["error"]["code"].asInt());
    EXPECT_EQ(before, kvxtest::readFile("conf/log4j.properties"));
    EXPECT_EQ(parse(R"({"status": 0})"),
              env.call("configuration.setSyslogHostNames", parse(R"([["loghost.example"]])"))["result"]);
    EXPECT_EQ(parse(R"(["loghost.example"])"), env.call("discovery.getSyslogHostNames", kAbsent)["result"]);
    // The configuration file is shared by the whole process, so the host it started with is
    // restored for later tests.
    env.call("configuration.setSyslogHostNames", parse(R"([["localhost"]])"));
}

// The name in the logged line is that of the handler, which can serve several methods and need not
// match the method called: getFcoeByFcoeMac is logged as getFcoeByPort. The space before each line
// end is part of the message, so the texts here must keep it.
TEST_F(MethodBehaviour, ACountMismatchIsLoggedWithTheHandlerThatServesTheMethod) {
    struct Warned {
        const char *method;
        const char *params;
        const char *line;
    } warned[] = {
        {"discovery.getFcoeByFcoeMac", nullptr, "Expected : 1, Actual : 0, function : DiscoveryMethods::getFcoeByPort \n"},
        {"configuration.setFcoeByFcoeWwn", "[1]", "Expected : 3, Actual : 1, function : DiscoveryMethods::setFcByFcWwn \n"},
        {"discovery.getDynamicRemotePortStatistics", "[]",
         "Expected : 3, Actual : 0, function : DiscoveryMethods::getDynamicRPortStatistics \n"},
        {"configuration.setAliases", "[1, 2]", "Expected : 1, Actual : 2, function : DiscoveryMethods::setAliases \n"},
        {"discovery.getHbaByWwn", "[1, 2]", "WARN DiscoveryMethods No. of Params - Expected : 1, Actual : 2, "
                                            "function : DiscoveryMethods::getHbaByWwn \n"},
    };
    for (const Warned &w : warned) {
        env.call(w.method, w.params ? parse(w.params) : kAbsent);
        EXPECT_NE(std::string::npos, kvxtest::readFile(env.logging).find(w.line)) << w.method;
    }
}

TEST_F(MethodBehaviour, DescribeListsTheConsoleMethodsAndTheThreeSystemMethods) {
    Json::Value procs = env.call("system.describe", kAbsent)["result"]["procs"];
    // 121 is the 118 methods of the console and the three system methods. The exact number catches
    // a method that is registered but not in the shared list, while the loop below catches one
    // that is listed but not registered.
    EXPECT_EQ(121u, procs.size());
    std::set<std::string> names;
    for (const Json::Value &proc : procs)
        names.insert(proc["name"].asString());
    for (const Json::Value &c : caseFile()["methods"])
        EXPECT_EQ(1u, names.count(c["method"].asString())) << c["method"];
}

} // namespace
