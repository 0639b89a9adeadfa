#include "JsonRpcManager.hpp"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <json/reader.h>
#include <json/writer.h>

#include "AdapterLibraryApi.hpp"
#include "CredentialManager.hpp"
#include "common/RorOvedeError.h"

const size_t JsonRpcManager::kMaxRequestBytes = 4u * 1024 * 1024;
const size_t JsonRpcManager::kMaxRequestValues = 100000;

namespace {

typedef std::map<std::string, JsonRpcHandler> MethodMap;

// The map is filled by one thread at start-up, before the server accepts a
// connection, and read without a lock afterwards.
MethodMap &methods() {
    static MethodMap *map = new MethodMap;  // lives until the process ends
    return *map;
}

JsonRpcManager *g_instance = nullptr;
std::once_flag g_initialised;

thread_local const JsonRpcCaller *t_caller = nullptr;

Json::Value errorObject(const char *name, int code, const std::string &message) {
    Json::Value error(Json::objectValue);
    error["name"] = name;
    error["code"] = code;
    error["message"] = message;
    return error;
}

// "version" and "method" may be text, null or a boolean; anything else
// makes the request unreadable as one call.
bool readableMember(const Json::Value &request, const char *name) {
    const Json::Value *member = request.find(name, name + strlen(name));
    return !member || member->isNull() || member->isString() || member->isBool();
}

std::string methodName(const Json::Value &request) {
    const Json::Value &method = request["method"];
    if (method.isString())
        return method.asString();
    if (method.isBool())
        return method.asBool() ? "true" : "false";
    return std::string();
}

bool isWordCharacter(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.'; }

// Counts the values of a request text without building them: every object,
// array, string, number and literal, less one string per ":" (a member's
// name is no value). Strings and comments are skipped whole, so what they
// hold is not counted. Stops at the first value beyond `limit` and gives
// its offset; the text's size when the count stays within the limit.
size_t offsetBeyondValueLimit(const char *text, size_t length, size_t limit) {
    // Signed: a stray ":" ahead of any value is a syntax error the reader
    // reports at once, and must not wrap the count.
    long long values = 0;
    bool inWord = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        size_t start = i;
        if (isWordCharacter(c)) {
            if (inWord)
                continue;
            inWord = true;
            ++values;
        } else {
            inWord = false;
            if (c == '"') {
                for (++i; i < length && text[i] != '"'; ++i)
                    if (text[i] == '\\')
                        ++i;
                ++values;
            } else if (c == '{' || c == '[') {
                ++values;
            } else if (c == ':') {
                --values;
            } else if (c == '/' && i + 1 < length && text[i + 1] == '/') {
                while (i < length && text[i] != '\n')
                    ++i;
            } else if (c == '/' && i + 1 < length && text[i + 1] == '*') {
                const char *end = static_cast<const char *>(memmem(text + i + 2, length - i - 2, "*/", 2));
                i = end ? static_cast<size_t>(end - text) + 1 : length;
            }
        }
        if (values > static_cast<long long>(limit))
            return start;
    }
    return length;
}

// The reader's way of naming a place in the text: "Line L, Column C".
std::string placeOf(const char *text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "Line " + std::to_string(line) + ", Column " + std::to_string(column);
}

} // namespace

JsonRpcManager &JsonRpcManager::instanceWithoutInitialising(bool &created) {
    created = false;
    if (!g_instance) {
        g_instance = new JsonRpcManager;
        created = true;
    }
    return *g_instance;
}

JsonRpcManager &JsonRpcManager::getInstance() {
    bool created = false;
    JsonRpcManager &manager = instanceWithoutInitialising(created);
    std::call_once(g_initialised, [&manager] { manager.initialize(); });
    return manager;
}

void JsonRpcManager::registerMethod(const std::string &name, JsonRpcHandler handler) {
    // A table registering from inside initialize() finds the instance
    // already there; anyone else gets it created and initialised first.
    if (!g_instance)
        getInstance();
    methods()[name] = handler;
}

void JsonRpcManager::registerMethods(const JsonRpcMethod *rows, size_t count) {
    for (size_t i = 0; i < count; ++i)
        registerMethod(rows[i].name, rows[i].handler);
}

void JsonRpcManager::initialize() {
    DiscoveryMethods::registerMethods(*this);
    methods()["os.version"] = osVersion;
    methods()["system.describe"] = describe;
    methods()["system.changePassword"] = CredentialManager::changePassword;
    // The library ends the process itself when it cannot start, so the
    // result tells nothing more.
    if (AdapterLibraryApi::init_hba_lib)
        AdapterLibraryApi::init_hba_lib();
}

std::vector<std::string> JsonRpcManager::getMethodNames() const {
    std::vector<std::string> names;
    for (const auto &entry : methods())
        names.push_back(entry.first);
    return names;
}

void JsonRpcManager::process(const std::string &requestText, JsonRpcReply &reply) const {
    process(requestText.data(), requestText.size(), reply);
}

void JsonRpcManager::process(const char *text, size_t length, JsonRpcReply &reply) const {
    static const char kParseError[] = "There was an error parsing the JSON text comprising the Procedure Call:\n";
    // The tree costs about a hundred times the text for a list of small
    // numbers: a text of more values than any method takes is refused
    // before one is built.
    size_t beyond = offsetBeyondValueLimit(text, length, kMaxRequestValues);
    if (beyond < length) {
        reply.status = 500;
        reply.text = std::string(kParseError) + "* " + placeOf(text, beyond) + "\n  More than " +
                     std::to_string(kMaxRequestValues) + " values in one request.\n";
        return;
    }
    Json::Value request;
    Json::Reader reader;
    // Comments are accepted but not kept: a comment attached to the "id"
    // would be written into the reply, which then is no longer JSON.
    bool parsed = false;
    try {
        parsed = reader.parse(text, text + length, request, false);
    } catch (const std::exception &e) {
        // The reader throws instead of reporting for nesting beyond its
        // depth limit; that is unparsable text all the same.
        reply.status = 500;
        reply.text = std::string(kParseError) + "* " + e.what() + "\n";
        return;
    }
    if (!parsed) {
        reply.status = 500;
        reply.text = kParseError + reader.getFormattedErrorMessages();
        return;
    }
    Json::Value answer(Json::objectValue);
    if (request.isNull())
        request = Json::Value(Json::objectValue);  // no method: answered as not found
    if (!request.isObject() || !readableMember(request, "version") || !readableMember(request, "method")) {
        // A batch, a bare value or a call whose method is not a name: one
        // reply that says so, instead of an exception out of the worker.
        if (request.isObject() && request.isMember("id"))
            answer["id"] = request["id"];
        answer["version"] = "1.1";
        answer["error"] = errorObject("JSONRPCError", 200, "Invalid request");
    } else {
        if (request.isMember("id"))
            answer["id"] = request["id"];
        answer["version"] = "1.1";
        std::string name = methodName(request);
        Json::Value params = request.isMember("params") ? request["params"] : Json::Value();
        auto found = methods().find(name);
        if (found == methods().end()) {
            answer["error"] = errorObject("JSONRPCError", 105, "Procedure not found");
        } else {
            Json::Value &result = answer["result"];
            try {
                found->second(params, result);
            } catch (const RorOvedeError &e) {
                answer.removeMember("result");
                answer["error"] = errorObject("USERDEFINEDError", e.code, e.getMessage());
            } catch (const std::exception &e) {
                answer.removeMember("result");
                answer["error"] = errorObject("JSONRPCError", 200, e.what());
            } catch (...) {
                answer.removeMember("result");
                answer["error"] = errorObject("JSONRPCError", 200, "Unknown error");
            }
        }
    }
    reply.status = 200;
    Json::StyledWriter writer;
    reply.text = writer.write(answer);
}

void JsonRpcManager::osVersion(const Json::Value &, Json::Value &result) {
    std::ifstream in("/proc/version");
    if (!in)
        throw std::runtime_error("Could not open '/proc/version'");
    std::string line;
    std::getline(in, line);
    result = Json::Value(Json::objectValue);
    result["version"] = line;
}

void JsonRpcManager::describe(const Json::Value &, Json::Value &result) {
    Json::Value procs(Json::arrayValue);
    for (const std::string &name : getInstance().getMethodNames()) {
        Json::Value proc(Json::objectValue);
        proc["name"] = name;
        proc["idempotent"] = false;
        procs.append(proc);
    }
    result = Json::Value(Json::objectValue);
    result["procs"] = procs;
}

JsonRpcCaller::JsonRpcCaller(const std::string &user, const NetAddress *client, AuthLimits limits)
    : previous_(t_caller), user_(user), client_(client), limits_(limits) {
    t_caller = this;
}

JsonRpcCaller::~JsonRpcCaller() { t_caller = previous_; }

const std::string *JsonRpcCaller::current() { return t_caller ? &t_caller->user_ : nullptr; }

bool JsonRpcCaller::checkPassword(const std::function<bool()> &compare) {
    uint32_t retryAfter = 0;
    const AuthLimits none{0, 0};
    return AuthThrottle::judge(t_caller ? t_caller->client_ : nullptr, t_caller ? t_caller->limits_ : none, compare,
                               &retryAfter) == AuthVerdict::Valid;
}
