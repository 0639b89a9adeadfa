// Persistent binding: a remote port's WWN tied to a fixed SCSI bus and
// target number by the FC driver. A port missing from the cache gives 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _hbaPersistentBindingEntry {
    uint16_t targetID = 0;             // bits 0-6 of the driver's mapping word
    uint16_t bus = 0;                  // bits 7-14
    char remotePortWwn[24] = {};
    char lPortWwn[24] = {};
};

// id: a port WWN, or an FCoE MAC of 17 characters.
int hba_getPersistentBindingStatus(std::string id, bool &enabled);
// Host-wide; a failure appends "enablePersistentBinding:<status text>".
int hba_enablePersistentBinding(bool enable, std::vector<std::string> &messages);
// Binding off on the port: 0 with the list untouched. vfId is not used.
int hba_getPersistentBinding(const char *pwwn, const char *lpwwn, uint16_t vfId,
                             std::vector<_hbaPersistentBindingEntry> &out);
