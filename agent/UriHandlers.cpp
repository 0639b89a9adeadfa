// Registration, the authentication check, the guard, the JSON-RPC endpoint
// and the support-save download.
#include "UriHandlers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "AdapterLibraryApi.hpp"
#include "AgentPaths.hpp"
#include "CredentialManager.hpp"
#include "JsonRpcManager.hpp"
#include "web/FileHandler.hpp"

const char *const kAgentRealm = "Agent";

namespace {

const char kJsonRpcPath[] = "/JSONRPCServiceApp/JSON-RPC";
const char kSupportSavePath[] = "/JSONRPCServiceApp/SupportSaveController.do";
const char kArchiveName[] = "/supportsave.zip";

// One support save at a time, from the archive's creation until it is sent:
// a second request would otherwise rewrite the file under the first one's
// transfer.
std::mutex &supportSaveLock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

} // namespace

void registerUriHandlers(WebServer *server) {
    WebServer::addHandler(server, guardServedFiles);
    WebServer::addHandler(server, handleJsonRpc);
    WebServer::addHandler(server, handleSupportSave);
    WebServer::addHandler(server, handleWebStart);
    WebServer::addHandler(server, handleFileUpload);
}

int checkBasicAuth(WebRequest *request, const char *realm, std::string *userOut) {
    const char *header = WebRequest::getHeader(request, "authorization");
    if (header) {
        // The scheme word is not examined; the credentials follow the blank.
        if (const char *blank = strchr(header, ' ')) {
            std::string decoded = CredentialManager::base64Decode(blank + 1);
            size_t colon = decoded.find(':');
            if (colon != std::string::npos) {
                std::string user = decoded.substr(0, colon);
                std::string password = decoded.substr(colon + 1);
                bool valid = CredentialManager::checkPassword(kPasswordFile, user, password);
                std::fill(decoded.begin(), decoded.end(), '\0');
                std::fill(password.begin(), password.end(), '\0');
                if (valid) {
                    if (userOut)
                        *userOut = user;
                    return 1;
                }
            }
        }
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
    std::string text(request->query, request->contentLength);
    JsonRpcReply reply;
    {
        JsonRpcCaller caller(user);
        JsonRpcManager::getInstance().process(text, reply);
    }
    WebRequest::setContentType(request, "application/json");
    WebRequest::setStatus(request, static_cast<uint16_t>(reply.status));
    WebRequest::sendBody(request, reply.text.data(), reply.text.size());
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
    std::string archive = request->server->filesPath + kArchiveName;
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
    if (AdapterLibraryApi::create_support_save_file(&archive[0]) != 0)
        return 1;  // no status: the server's 500 page
    return serveArchive();
}
