// Pieces of the emulated host shared between its source files (not part of
// the control interface).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "command.hpp"
#include "platform/emu.hpp"

namespace plat::emu {

// The emulator of the current state root. Never destroyed: driver threads of
// other libraries may still reach it while the process ends.
struct Emu {
    std::mutex startLock;           // start, reset, host replacement
    std::mutex hostLock;            // the model; held while a handler runs
    std::condition_variable changed;
    // Null until started. Requests hold their own reference: a handler that
    // waits with the lock released must not see its host freed under it.
    std::shared_ptr<Host> host;
    std::atomic<bool> started{false};
    std::atomic<bool> log{false};
    std::string root;               // state root at start
};
Emu &emu();

// A description problem at a JSON path; the loader prefixes the source name.
struct DescriptionError : std::runtime_error {
    DescriptionError(const std::string &p, const std::string &m) : std::runtime_error(m), path(p) {}
    std::string path;
};

// An event addressed by port text in a control document.
struct PortEvent {
    std::string port; // WWN or MAC text; empty or "kvid": the intermediate driver
    Event event;
};

// A creation (or deletion) of a virtual port through the standard interface.
struct StandardVportOp {
    std::string port; // the base port's WWN text
    std::string vwwn, nwwn;
    bool remove = false;
};

struct ControlDoc {
    std::vector<PortEvent> events;
    std::vector<StandardVportOp> standardVports; // applied in order, after the events
    std::vector<Fault> faults;
    std::string host;       // path of a host description
    Json::Value hostJson;   // or the description itself
    std::string kvid;       // "remove" | "add" | ""
};
ControlDoc parseControl(const std::string &jsonText, const std::string &sourceName);

// Applies immediate fault kinds to the host and keeps the others armed.
// Host locked by the caller.
void armFaultLocked(Host &host, const Fault &fault);
// "deny-open" for this device armed? Takes one count.
bool openDenied(Host &host, const std::string &device);
// Milliseconds the next open of the device waits before it completes (0: none).
uint64_t openDelayMs(Host &host, const std::string &device);

// Registry content of the host (device map, connection names, service keys).
void seedRegistry(const Host &host);
// A starting storage driver takes the parameters the library persisted in
// its "Parameters\Device" key, so settings outlive the process.
void applyDriverParameters(Host &host);
// ... among them its list of virtual ports, which it creates again
// (cmd_mod.cpp).
void restorePersistedVports(Function &f, const std::vector<uint8_t> &value);
// standardVport with the host locked by the caller (cmd_mod.cpp).
void standardVportLocked(Host &h, const std::string &port, const std::string &vwwn, const std::string &nwwn,
                         bool remove);

// The drivers' adapter and port name fields: 63 characters and a terminator.
constexpr size_t kNameFieldLen = 64;

// The device set and network components of the host (seed_devices.cpp).
void seedDeviceSet(const Host &host);
// Drivers the driver store has installed are present (driver_store.cpp).
void applyDriverStore(Host &host);
// The OS version values of the registry (seed_os.cpp).
void seedOsValues(const Host &host);

// Devices of the host: registered from the model, dropped on reset.
void registerDevices(const Host &host);
// The OS devices of the host (answer the SCSI address query).
void registerOsDevices(const Host &host);
void syncIntermediateDevice(bool loaded);

// Command log (<root>/emu/commands.log), one JSON object per line.
void writeLogLine(const Json::Value &line);

// Inbox poller.
void startInbox(const std::string &root);
void stopInbox();

// Case-insensitive equality of ASCII names.
bool sameName(const std::string &a, const std::string &b);
std::string hex32(uint32_t v);

} // namespace plat::emu
