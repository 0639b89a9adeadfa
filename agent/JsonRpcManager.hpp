// The agent's JSON-RPC 1.1 dispatcher: one process-wide map from method name
// to handler, filled at start-up (the console's methods, then the three
// system methods) and only read afterwards, by the web server's workers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

#include "AuthThrottle.hpp"

// A method: reads its parameters, writes its answer into `result` (null on
// entry) and reports failure only by throwing an RorOvedeError subclass or a
// standard exception.
typedef void (*JsonRpcHandler)(const Json::Value &params, Json::Value &result);

// What process() gives the HTTP endpoint: the body and the HTTP status.
struct JsonRpcReply {
    std::string text;
    int status = 200;
};

// One row of a method table: the method's name and its handler.
struct JsonRpcMethod {
    const char *name;
    JsonRpcHandler handler;
};

class JsonRpcManager {
public:
    // The instance, created and initialised on the first call (methods
    // registered, then the adapter library started).
    static JsonRpcManager &getInstance();

    // Registers (or silently replaces) one method.
    static void registerMethod(const std::string &name, JsonRpcHandler handler);
    // Registers every row of a method table, in order.
    static void registerMethods(const JsonRpcMethod *rows, size_t count);

    // Registered names in byte order.
    std::vector<std::string> getMethodNames() const;

    // Parses one request text and answers it; never throws. A text of more
    // than kMaxRequestValues values is answered as unparsable (500) without
    // being parsed.
    void process(const std::string &requestText, JsonRpcReply &reply) const;
    void process(const char *text, size_t length, JsonRpcReply &reply) const;

    // Largest request body the endpoint reads (bytes).
    static const size_t kMaxRequestBytes;
    // Most values (objects, arrays, strings, numbers, literals; member
    // names not counted) one request may hold.
    static const size_t kMaxRequestValues;

    // System methods.
    static void osVersion(const Json::Value &params, Json::Value &result);
    static void describe(const Json::Value &params, Json::Value &result);

private:
    JsonRpcManager() = default;
    void initialize();
    static JsonRpcManager &instanceWithoutInitialising(bool &created);
};

// The authenticated user on whose behalf the current thread runs a request,
// for the methods that act on the caller's own account, and the client
// address it came from. Set by the HTTP endpoint for the length of one call.
class JsonRpcCaller {
public:
    // client: the request's address (nullptr: none), with the server's limit
    // of failed authentications.
    explicit JsonRpcCaller(const std::string &user, const NetAddress *client = nullptr,
                           AuthLimits limits = AuthLimits{0, 0});
    ~JsonRpcCaller();
    JsonRpcCaller(const JsonRpcCaller &) = delete;
    JsonRpcCaller &operator=(const JsonRpcCaller &) = delete;

    // nullptr outside a call.
    static const std::string *current();

    // A password check a method makes (an old password before a change):
    // counted against the calling address as a login is, so that it is no
    // way around the limit; false when wrong, and without comparing once
    // the address is past its limit.
    static bool checkPassword(const std::function<bool()> &compare);

private:
    const JsonRpcCaller *previous_;
    std::string user_;
    const NetAddress *client_;
    AuthLimits limits_;
};

// The console's method table registers itself here (it runs first, before
// the system methods).
namespace DiscoveryMethods {
void registerMethods(JsonRpcManager &manager);
}
