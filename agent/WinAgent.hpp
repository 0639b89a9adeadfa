// The agent object: service installation and removal, the start-up that
// follows the web server's, the accept loop on the console or under the
// service dispatcher, and every way the program stops.
#pragma once

#include <string>

#include "web/WebServer.hpp"

class IAgent {
public:
    virtual ~IAgent() {}
    virtual int install() = 0;
    virtual int uninstall() = 0;
    virtual int run(WebServer *server, bool serviceMode) = 0;
};

class CWinAgent : public IAgent {
public:
    CWinAgent(const char *serviceName, const char *displayName);
    ~CWinAgent() override;

    int install() override;
    int uninstall() override;
    int run(WebServer *server, bool serviceMode) override;

    // Service thread body, run by the service dispatcher.
    static void serviceMain(uint32_t argc, char **argv);

    const std::string &serviceName() const { return serviceName_; }

private:
    std::string serviceName_;
    std::string displayName_;
};

// Installed at the start of main: until the agent runs its console loop, an
// INT, TERM, HUP or QUIT takes the signal stop path (exit code 1).
int onSignal(uint32_t consoleEvent);

// Option -r: writes the install root into the ServerRoot line of the
// install tree's conf/orvex.conf. Always 0.
int rewriteServerRoot(const std::string &programPath);
