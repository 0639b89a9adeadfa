// The agent's URI handlers on the embedded web server: the JSON-RPC endpoint,
// the driver and boot-image uploads, the support-save download, the
// console's launch document, and the guard that makes every other request
// (static files included) pass Basic authentication first.
#pragma once

#include <string>

#include "web/WebServer.hpp"

extern const char *const kAgentRealm;  // "Agent"

// Adds the handlers in the order the server needs (it tries the last added
// first): guard, JSON-RPC, support save, launch document, uploads, and the
// origin check before all of them.
void registerUriHandlers(WebServer *server);

// Where the support-save download builds its archive: "supportsave.zip" in
// the files path.
std::string supportSaveArchive(const WebServer *server);

// The Host header's host part (an IPv6 address in its brackets) and the
// port it names, 0 when it names none; false without a Host header.
bool requestHost(const WebRequest *request, std::string &host, uint16_t &port);

// A POST or PUT below "/JSONRPCServiceApp/" whose Origin header is present
// and names another scheme, host or port than this server's: 403, and
// nothing is processed.
int refuseForeignOrigin(WebRequest *request);

// 1 when the request carries a valid user and password (the user goes to
// *user when given); otherwise the challenge for the realm and status 401
// are set and 0 returned. An address past the server's limit of failed
// authentications, or one without a place of its own while the overflow of
// failing addresses refuses them, gets 429 with Retry-After and a page that
// says which instead, its password unread (AuthThrottle).
int checkBasicAuth(WebRequest *request, const char *realm, std::string *user = nullptr);

int handleJsonRpc(WebRequest *request);
int handleSupportSave(WebRequest *request);
int handleWebStart(WebRequest *request);
int handleFileUpload(WebRequest *request);
int guardServedFiles(WebRequest *request);
