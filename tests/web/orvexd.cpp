// orvexd: serves a folder with the embedded web server, configured the way
// the agent configures it. For trying the server by hand and for the
// benchmark.
//
//   orvexd [-c orvex.conf] [-p port] [-b bind-address] [-k keep-alive-max] FOLDER
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "web/FileHandler.hpp"
#include "web/WebServer.hpp"

int main(int argc, char **argv) {
    const char *config = nullptr;
    const char *bind = "127.0.0.1";
    long port = 8080;
    long keepAlive = 0;
    int option;
    while ((option = getopt(argc, argv, "c:p:b:k:")) != -1) {
        switch (option) {
        case 'c': config = optarg; break;
        case 'p': port = strtol(optarg, nullptr, 10); break;
        case 'b': bind = optarg; break;
        case 'k': keepAlive = strtol(optarg, nullptr, 10); break;
        default:
            fprintf(stderr, "usage: %s [-c orvex.conf] [-p port] [-b address] [-k keep-alive-max] FOLDER\n", argv[0]);
            return 2;
        }
    }
    if (optind != argc - 1) {
        fprintf(stderr, "usage: %s [-c orvex.conf] [-p port] [-b address] [-k keep-alive-max] FOLDER\n", argv[0]);
        return 2;
    }
    static WebServer server;
    MimeTable::init();
    MimeTable::add("text/html", "html");
    MimeTable::add("text/html", "htm");
    MimeTable::add("text/plain", "txt");
    MimeTable::add("application/octet-stream", "bin");
    WebServer::create(&server, "HTTPServer", static_cast<uint16_t>(port), argv[optind], nullptr, bind);
    if (config)
        WebServer::readConfig(config, &server);
    if (keepAlive > 0)
        server.keepAliveMax = static_cast<uint32_t>(keepAlive);
    WebServer::init(&server);
    printMessage("orvexd: serving %s on %s port %u", server.filesPath.c_str(), bind,
                 NetSocket::localPort(&server.listener));
    WebServer::run(&server);
    return 0;
}
