// Shared pieces of the network configuration stand-in: the committed
// component store and the notify objects that Apply runs.
#pragma once

#include <string>
#include <vector>

namespace plat::emu::netcfg {

// A committed component of any class.
struct Component {
    int cls = 0;
    std::string instance;    // "{...}" instance id
    std::string componentId; // e.g. "crvnkvip", "pci\ven_1e7c&dev_0014&..."
    std::string device;      // class Net: the device instance id
};

std::string lower(std::string s);
std::vector<Component> components(int cls);
bool findById(const std::string &componentId, Component &out);
bool findByInstance(const std::string &instance, Component &out);

// Committed binding of a protocol or service (by instance) to an adapter.
bool isBound(const std::string &upper, const std::string &lower);
void setBound(const std::string &upper, const std::string &lower, bool bound);

// Committed install and removal.
// Commits a new component with the given instance id; false on failure.
bool installComponent(int cls, const std::string &componentId, const std::string &instance);
void removeComponent(const std::string &instance);

// Display name of an adapter (friendly name, else description).
std::string displayName(const Component &c);
void setDisplayName(const Component &c, const std::string &name);
// Parameter key path of a component.
std::string paramKeyPath(const Component &c);

// What Apply tells a notify object, one committed change at a time.
enum class Change { Bind, Unbind, Install, Remove };
struct Notification {
    Change change;
    Component upper; // Bind, Unbind: the protocol; Install, Remove: the component
    Component lower; // Bind, Unbind: the adapter
};

// The intermediate driver's notify object (netcfg_kvi_notify.cpp).
void kviNotify(const Notification &n);

// The Ethernet function's MAC of an adapter instance id (6 bytes), false if
// the host has none.
bool macOfAdapter(const std::string &instance, uint8_t mac[6]);

} // namespace plat::emu::netcfg
