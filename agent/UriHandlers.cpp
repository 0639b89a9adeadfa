// Registration, the authentication check, the guard, the JSON-RPC endpoint
// and the support-save download.
#include "UriHandlers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <strings.h>

#include "AdapterLibraryApi.hpp"
#include "AgentPaths.hpp"
#include "AuthThrottle.hpp"
#include "CredentialManager.hpp"
#include "JsonRpcManager.hpp"
#include "MemoryTrim.hpp"
#include "web/FileHandler.hpp"

const char *const kAgentRealm = "Agent";

namespace {

const char kJsonRpcPath[] = "/JSONRPCServiceApp/JSON-RPC";
const char kSupportSavePath[] = "/JSONRPCServiceApp/SupportSaveController.do";
const char kArchiveName[] = "/supportsave.zip";
// Every URI that acts on the system (JSON-RPC, uploads, support save) lies
// below this folder.
const char kServicePrefix[] = "/JSONRPCServiceApp/";
// A request body from this size on is followed by returning the memory its
// parse freed to the system: some 30,000 values, whose trees (the call's and
// the library's) take a few megabytes.
const size_t kTrimAfterBytes = 64 * 1024;

// One support save at a time, from the archive's creation until it is sent:
// a second request would otherwise rewrite the file under the first one's
// transfer.
std::mutex &supportSaveLock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

uint16_t defaultPort(const std::string &scheme) { return scheme == "https" ? 443 : 80; }

// "scheme://host[:port]" as a browser serialises an origin; false for
// anything else ("null" included).
bool parseOrigin(const char *text, std::string &scheme, std::string &host, uint16_t &port) {
    const char *separator = strstr(text, "://");
    if (!separator)
        return false;
    scheme.assign(text, separator);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    if (scheme != "http" && scheme != "https")
        return false;
    const char *start = separator + 3;
    const char *end = *start == '[' ? strchr(start, ']') : start + strcspn(start, ":");
    if (!end)
        return false;
    if (*end == ']')
        ++end;
    host.assign(start, end);
    if (host.empty())
        return false;
    if (*end == '\0') {
        port = defaultPort(scheme);
        return true;
    }
    if (*end != ':' || end[1] == '\0')
        return false;
    uint32_t value = 0;
    for (const char *p = end + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || (value = value * 10 + static_cast<uint32_t>(*p - '0')) > 65535)
            return false;
    }
    port = static_cast<uint16_t>(value);
    return value != 0;
}

// Whether an Origin names this server: its scheme, the host the client asked
// for, and the port the Host header names (without one, the scheme's default
// port or the port this server listens on).
bool isOwnOrigin(WebRequest *request, const char *origin) {
    std::string scheme, host;
    uint16_t port = 0;
    if (!parseOrigin(origin, scheme, host, port))
        return false;
    if (scheme != (request->server->secureServer ? "https" : "http"))
        return false;
    std::string ownHost;
    uint16_t ownPort = 0;
    if (!requestHost(request, ownHost, ownPort) || strcasecmp(host.c_str(), ownHost.c_str()) != 0)
        return false;
    if (ownPort != 0)
        return port == ownPort;
    return port == defaultPort(scheme) || port == NetSocket::localPort(&request->server->listener);
}

} // namespace

void registerUriHandlers(WebServer *server) {
    WebServer::addHandler(server, guardServedFiles);
    WebServer::addHandler(server, handleJsonRpc);
    WebServer::addHandler(server, handleSupportSave);
    WebServer::addHandler(server, handleWebStart);
    WebServer::addHandler(server, handleFileUpload);
    WebServer::addHandler(server, refuseForeignOrigin);
}

std::string supportSaveArchive(const WebServer *server) { return server->filesPath + kArchiveName; }

bool requestHost(const WebRequest *request, std::string &host, uint16_t &port) {
    const char *header = WebRequest::getHeader(request, "host");
    if (!header || !request->host)
        return false;
    // The reader has cut the host part off at the port's colon and read the
    // port as a number; the header table keeps the whole value.
    host = request->host;
    port = strlen(header) != host.size() ? request->port : 0;
    return true;
}

int refuseForeignOrigin(WebRequest *request) {
    if (request->method != METHOD_POST && request->method != METHOD_PUT)
        return 0;
    if (strncmp(request->uri, kServicePrefix, sizeof kServicePrefix - 1) != 0)
        return 0;
    // A browser names the page a request comes from; one from another
    // site's page must not act with the credentials the browser holds for
    // this agent. Clients that send no Origin (the console, scripts) are
    // not browsers on someone else's page.
    const char *origin = WebRequest::getHeader(request, "origin");
    if (!origin || isOwnOrigin(request, origin))
        return 0;
    // The body stays unread: the server sends the answer before it drops
    // what the client still sends.
    WebRequest::setStatus(request, 403);
    return 1;
}

namespace {

// The address failed logins are counted against, and the server's limit.
const NetAddress *clientOf(const WebRequest *request) {
    return request->connection ? &request->connection->peer : nullptr;
}
AuthLimits authLimits(const WebRequest *request) {
    return AuthLimits{request->server->authFailureLimit, request->server->authFailureWindow};
}

} // namespace

int checkBasicAuth(WebRequest *request, const char *realm, std::string *userOut) {
    // The scheme word is not examined; the credentials follow the blank, the
    // first ':' parts user and password.
    std::string user, password;
    bool given = false;
    if (const char *header = WebRequest::getHeader(request, "authorization")) {
        if (const char *blank = strchr(header, ' ')) {
            std::string decoded = CredentialManager::base64Decode(blank + 1);
            size_t colon = decoded.find(':');
            if (colon != std::string::npos) {
                user = decoded.substr(0, colon);
                password = decoded.substr(colon + 1);
                given = true;
            }
            std::fill(decoded.begin(), decoded.end(), '\0');
        }
    }
    std::function<bool()> compare;  // none: no credentials to compare
    if (given)
        compare = [&] { return CredentialManager::checkPassword(kPasswordFile, user, password); };
    uint32_t retryAfter = 0;
    const AuthVerdict verdict = AuthThrottle::judge(clientOf(request), authLimits(request), compare, &retryAfter);
    std::fill(password.begin(), password.end(), '\0');
    if (verdict == AuthVerdict::Valid) {
        if (userOut)
            *userOut = user;
        return 1;
    }
    if (verdict == AuthVerdict::Throttled || verdict == AuthVerdict::Crowded) {
        // The client learns why, and for how long: retrying sooner, even with
        // the right password, only meets the same page.
        const std::string seconds = std::to_string(retryAfter);
        WebRequest::addHeader(request, "Retry-After", seconds.c_str());
        WebRequest::setStatus(request, 429);
        request->errorNote = verdict == AuthVerdict::Throttled
                                 ? "failed logins from this address are refused for the next " + seconds +
                                       " seconds (Retry-After), whatever the password."
                                 : "many addresses are failing to log in, so clients without a recent valid login "
                                   "are refused for the next " + seconds +
                                       " seconds (Retry-After), whatever the password; try again after that.";
        return 0;
    }
    std::string challenge = std::string("Basic realm=\"") + realm + "\"";
    WebRequest::addHeader(request, "WWW-Authenticate", challenge.c_str());
    WebRequest::setStatus(request, 401);
    return 0;
}

int guardServedFiles(WebRequest *request) { return checkBasicAuth(request, kAgentRealm) ? 0 : 1; }

int handleJsonRpc(WebRequest *request) {
    if (strcmp(request->uri, kJsonRpcPath) != 0)
        return 0;
    std::string user;
    if (!checkBasicAuth(request, kAgentRealm, &user))
        return 1;
    if (!WebRequest::readBody(request, JsonRpcManager::kMaxRequestBytes))
        return 1;
    if (request->contentLength == 0)
        return 1;  // GET, HEAD or an empty POST: the server's 500 page
    {
        JsonRpcReply reply;
        {
            JsonRpcCaller caller(user, clientOf(request), authLimits(request));
            JsonRpcManager::getInstance().process(request->query, request->contentLength, reply);
        }
        WebRequest::setContentType(request, "application/json");
        WebRequest::setStatus(request, static_cast<uint16_t>(reply.status));
        WebRequest::sendBody(request, reply.text.data(), reply.text.size());
    }
    // A large request's tree is freed by now, but the allocator keeps the
    // pages in its arenas: a few such requests at once would leave the
    // agent hundreds of megabytes large for good.
    if (request->contentLength >= kTrimAfterBytes)
        requestMemoryTrim();
    return 1;
}

int handleSupportSave(WebRequest *request) {
    if (strcmp(request->uri, kSupportSavePath) != 0)
        return 0;
    if (!checkBasicAuth(request, kAgentRealm))
        return 1;
    // Only a download makes an archive; other methods get the file
    // handler's answer (405 with Allow, or 200 for OPTIONS) without one.
    if (request->method != METHOD_GET && request->method != METHOD_HEAD) {
        WebRequest::setUri(request, kArchiveName);
        return defaultFileHandler(request);
    }
    const std::string archive = supportSaveArchive(request->server);
    // The archive is offered as a file of its own, by name and in ranges.
    const auto serveArchive = [request] {
        const std::string disposition = std::string("attachment; filename=\"") + (kArchiveName + 1) + "\"";
        WebRequest::addHeader(request, "Accept-Ranges", "bytes");
        WebRequest::addHeader(request, "Content-Disposition", disposition.c_str());
        WebRequest::setUri(request, kArchiveName);
        return defaultFileHandler(request);
    };
    // A resumed download (a Range, or an If-Range) continues the archive
    // already built: a new one differs in every byte, so its tail would
    // corrupt the download. A HEAD describes that archive too (wget asks
    // one before it resumes). The library replaces the archive by renaming,
    // so the file opened here is whole even while another request builds.
    struct stat built;
    const bool reuse = request->method == METHOD_HEAD || WebRequest::getHeader(request, "range") ||
                         WebRequest::getHeader(request, "if-range");
    if (reuse && ::stat(archive.c_str(), &built) == 0 && S_ISREG(built.st_mode))
        return serveArchive();
    std::lock_guard<std::mutex> lock(supportSaveLock());
    if (AdapterLibraryApi::create_support_save_file(archive.c_str()) != 0)
        return 1;  // no status: the server's 500 page
    return serveArchive();
}
