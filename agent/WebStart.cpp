// "/NXMWebStart": the launch document that starts the management console on
// the administrator's workstation, pointed back at this agent.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>

#include "UriHandlers.hpp"

namespace {

const char kWebStartPath[] = "/NXMWebStart";
// A launch form is a handful of short fields.
const size_t kMaxFormBytes = 64 * 1024;

// Settings of the document: the maker's product page and where the console
// gets a Java runtime.
const char kHomepageAddress[] = "https://www.corvane.com/products/conmira";
const char kJavaDownloadAddress[] = "https://java.com/download/";

// Every value the request supplies goes through this before it enters the
// document, which asks for all permissions on the workstation.
std::string xmlEscape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The host and port the console should call back: the Host header's (the
// port as the number it names, so "h:0080" calls back port 80), with the
// port this server listens on when the header names none (or when there is
// no header, the address the client reached).
void callbackAddress(WebRequest *request, std::string &host, std::string &port) {
    uint16_t named = 0;
    if (requestHost(request, host, named) && !host.empty()) {
        port = std::to_string(named != 0 ? named : NetSocket::localPort(&request->server->listener));
        return;
    }
    port = std::to_string(NetSocket::localPort(&request->server->listener));
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    char text[INET6_ADDRSTRLEN] = "";
    if (getsockname(request->connection->socket.fd, reinterpret_cast<sockaddr *>(&local), &size) == 0) {
        if (local.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&local)->sin_addr, text, sizeof text);
        else if (local.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&local)->sin6_addr, text, sizeof text);
    }
    host = local.ss_family == AF_INET6 ? std::string("[") + text + "]" : std::string(text);
}

std::string launchDocument(const std::string &scheme, const std::string &host, const std::string &port,
                           const std::string &path, const std::string &user, const std::string &password) {
    std::string d;
    d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    d += "<jnlp spec=\"1.0+\" codebase=\"" + scheme + "://" + xmlEscape(host) + ":" + xmlEscape(port) +
         xmlEscape(path) + "\">\n";
    d += "<information>\n";
    d += "<title>Conmira</title>\n";
    d += "<vendor>Corvane</vendor>\n";
    d += "<description>Conmira</description>\n";
    d += std::string("<homepage href=\"") + kHomepageAddress + "\"/>\n";
    d += "<description kind=\"short\">Conmira</description>\n";
    d += "<icon href=\"images/CorvaneIconLg.gif\"/>\n";
    d += "<offline-allowed/><shortcut online=\"false\"><menu submenu=\"Corvane\"/></shortcut></information>\n";
    d += "<security>\n<all-permissions/>\n</security>";
    d += "<resources>\n";
    d += "<jar href=\"hbamgmt-app-client.jar\"/>\n";
    d += "<jar href=\"nxm-dependencies.jar\"/>\n";
    d += std::string("<j2se version=\"1.6+\" href=\"") + kJavaDownloadAddress +
         "\" initial-heap-size=\"32m\" max-heap-size=\"128m\"/>\n";
    d += "</resources>\n";
    d += "<application-desc main-class=\"com.corvane.hba.gui.HBAApplication\">\n";
    for (const std::string *argument : {&host, &port, &user, &password})
        d += "<argument>" + xmlEscape(*argument) + "</argument>\n";
    d += "</application-desc>\n";
    d += "</jnlp>\n";
    return d;
}

} // namespace

int handleWebStart(WebRequest *request) {
    if (strcmp(request->uri, kWebStartPath) != 0)
        return 0;
    if (!checkBasicAuth(request, kAgentRealm))
        return 1;
    if (!WebRequest::readBody(request, kMaxFormBytes))
        return 1;
    std::string user, password;
    if (request->query) {
        std::string query(request->query);
        NameValueTable items;
        if (WebRequest::parseQuery(&query[0], &items)) {
            for (const NameValueTable::Entry &item : items.entries) {
                if (item.name.compare(0, 9, "agentUser") == 0)
                    user = item.value;
                else if (item.name.compare(0, 11, "agentPasswd") == 0)
                    password = item.value;
            }
        }
        NameValueTable::free(&items);
    }
    if (user.empty())
        user = "admin";
    std::string host, port;
    callbackAddress(request, host, port);
    const char *scheme = request->server->secureServer ? "https" : "http";
    std::string document = launchDocument(scheme, host, port, request->uri, user, password);
    WebRequest::beginBody(request);
    WebRequest::setContentType(request, "application/x-java-jnlp-file");
    // It carries the console's password: no cache may keep it.
    WebRequest::addHeader(request, "Cache-Control", "no-store");
    WebRequest::setStatus(request, 200);
    WebRequest::writeHead(request);
    if (request->method != METHOD_HEAD)
        WebRequest::writeText(request, document.c_str());
    WebRequest::endBody(request);
    return 1;
}
