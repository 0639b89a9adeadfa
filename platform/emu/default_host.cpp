// The host a fresh agent sees without $KVX_EMU_HOST: a 2-port FC HBA with a
// few targets and LUNs and a 2-port CNA (FCoE and Ethernet on each port, the
// intermediate driver loaded). Read by the same loader as a description file,
// so it is checked like one.
#include "platform/emu.hpp"

namespace plat::emu {

// The rows refer to each other by number, so edits must keep them in step. An osDevices portNumber
// matches a scsiPort above, and targetId lines up with the position in that port's rports, from 0:
// Tape0 at port 2, target 1, LUN 0 is the second remote port's LUN of deviceType 1. The data also
// reaches special paths of the SCSI handler: LUN 2 with unitAttention fails its first command
// other than INQUIRY, the remote port with target false answers kStatusNoItn, and LUN numbers 0
// and 5 on one target show that a LUN's number is not its index.
const std::string &defaultHostJson() {
    // A raw string with the delimiter JSON: quotes and backslashes reach the JSON parser
    // unchanged, and the literal ends only at a closing parenthesis followed by JSON and a quote.
    // Backslashes are therefore doubled for JSON alone, so "\\Device\\Tape0" parses to
    // \Device\Tape0. JSON has no hexadecimal numbers, which is why values such as "0x1026" are
    // quoted. blocks is a count, not the last address: 209715200 blocks of 512 bytes are 100 GiB,
    // and READ CAPACITY reports 209715199 as the last block. The tape's 0 blocks are reported as
    // last block 0, since the handler does not subtract from zero.
    static const std::string text = R"JSON({
  "os": {
    "major": 6, "minor": 1, "build": 7601,
    "servicePackMajor": 1, "servicePackMinor": 0, "csdVersion": "Service Pack 1",
    "productType": 3, "suiteMask": "0x0110", "productInfo": 7,
    "architecture": 9, "processors": 8,
    "manufacturer": "Quillon Computing", "model": "QS-2200 G7",
    "hotfixes": ["KB2550978", "KB2685811"],
    "fileVersions": {"kvxd.sys": "3.2.0.0", "kvxdfcoe.sys": "3.2.0.0", "kvnd.sys": "3.2.0.0", "kvid.sys": "3.2.0.0",
                     "storport.sys": "6.1.7601.17514"},
    "dosDevices": ["C:", "D:"]
  },
  "drivers": {
    "kvxd": {"present": true, "interfaceVersion": "0x1026", "version": "3.2.0.0"},
    "kvxdfcoe": {"present": true, "interfaceVersion": "0x1026", "version": "3.2.0.0"},
    "KVND": {"present": true, "interfaceVersion": "0x1026", "version": "3.2.0.0"},
    "kvid": {"present": true, "loaded": true, "interfaceVersion": "0x1026", "version": "3.2.0.0"}
  },
  "adapters": [
    {
      "serial": "KVA1021C047", "name": "KV-825 HBA", "model": "16Gbps FC Host Bus Adapter, dual port",
      "manufacturer": "Corvane", "cardType": "0x13", "cardModel": 825, "kind": 1,
      "cna": false, "mezzanine": false, "hwPath": "0000:0a:00",
      "nodeSymbolicName": "KV-825 | 3.2.0.0 | host1",
      "driverName": "kvxd", "driverVersion": "3.2.0.0", "firmwareVersion": "3.2.0.0",
      "optionRomVersion": "3.2.0.0", "hardwareVersion": "Rev-C", "pciVendorId": "0x1A7E",
      "pciSubsystemId": "0x0825", "pciSubsystemVendorId": "0x1A7E", "chipRevision": "C1",
      "pcieGeneration": 2, "pcieLanes": 8, "pcieLanesInitial": 8, "maxSpeed": 16,
      "driverFirmwareVersion": "3.2.0.0", "biosVersion": "3.2.0.0", "efiVersion": "3.2.0.0",
      "openBootVersion": "3.2.0.0",
      "flashState": 0,
      "iocs": [
        {
          "number": 0, "pciPath": "0000:0a:00.0", "pciFunction": 0, "state": 6, "portMode": 1,
          "functions": [
            {
              "type": "FC", "scsiPort": 2,
              "pwwn": "10:00:00:0c:7e:a1:04:70", "nwwn": "20:00:00:0c:7e:a1:04:70",
              "portName": "port0", "portId": "0x010200", "state": 5, "speed": 8,
              "optics": {"present": true, "media": 1, "vendor": "OPTIVEX", "partNumber": "OPX-8G-SW", "serial": "OX1187432"},
              "rports": [
                {
                  "pwwn": "50:06:0e:80:10:3a:7b:00", "nwwn": "50:06:0e:80:10:3a:7b:01", "portId": "0x010400",
                  "state": 3, "speed": 8, "target": true, "symbolicName": "Halden ArrayOne 4100",
                  "luns": [
                    {"lun": 0, "vendor": "HALDEN", "product": "ArrayOne 4100", "revision": "5010", "blocks": 209715200, "blockSize": 512},
                    {"lun": 1, "vendor": "HALDEN", "product": "ArrayOne 4100", "revision": "5010", "blocks": 419430400, "blockSize": 512},
                    {"lun": 2, "vendor": "HALDEN", "product": "ArrayOne 4100", "revision": "5010", "blocks": 104857600, "blockSize": 512, "unitAttention": true}
                  ]
                },
                {
                  "pwwn": "21:00:00:24:ff:3d:52:10", "nwwn": "20:00:00:24:ff:3d:52:10", "portId": "0x010500",
                  "state": 3, "speed": 8, "target": true, "symbolicName": "Tessel TL-60 tape",
                  "luns": [
                    {"lun": 0, "deviceType": 1, "vendor": "TESSEL", "product": "TL-60 LTO5", "revision": "B170", "blocks": 0, "blockSize": 0}
                  ]
                },
                {
                  "pwwn": "10:00:00:0c:7e:c3:11:02", "nwwn": "20:00:00:0c:7e:c3:11:02", "portId": "0x010600",
                  "state": 3, "speed": 8, "target": false, "symbolicName": "initiator on host2"
                }
              ]
            }
          ]
        },
        {
          "number": 1, "pciPath": "0000:0a:00.1", "pciFunction": 1, "state": 6, "portMode": 1,
          "functions": [
            {
              "type": "FC", "scsiPort": 3,
              "pwwn": "10:00:00:0c:7e:a1:04:71", "nwwn": "20:00:00:0c:7e:a1:04:71",
              "portName": "port1", "portId": "0x020200", "state": 5, "speed": 8,
              "optics": {"present": true, "media": 1, "vendor": "OPTIVEX", "partNumber": "OPX-8G-SW", "serial": "OX1187433"},
              "rports": [
                {
                  "pwwn": "50:06:0e:80:10:3a:7b:10", "nwwn": "50:06:0e:80:10:3a:7b:01", "portId": "0x020400",
                  "state": 3, "speed": 8, "target": true, "symbolicName": "Halden ArrayOne 4100",
                  "luns": [
                    {"lun": 0, "vendor": "HALDEN", "product": "ArrayOne 4100", "revision": "5010", "blocks": 209715200, "blockSize": 512},
                    {"lun": 1, "vendor": "HALDEN", "product": "ArrayOne 4100", "revision": "5010", "blocks": 419430400, "blockSize": 512}
                  ]
                },
                {
                  "pwwn": "50:0a:09:81:88:4c:2e:6f", "nwwn": "50:0a:09:80:88:4c:2e:6f", "portId": "0x020500",
                  "state": 3, "speed": 4, "target": true, "symbolicName": "Marrow FS3020",
                  "luns": [
                    {"lun": 0, "vendor": "MARROW", "product": "FS3020 LUN", "revision": "7330", "blocks": 2147483648, "blockSize": 512},
                    {"lun": 5, "vendor": "MARROW", "product": "FS3020 LUN", "revision": "7330", "blocks": 1048576, "blockSize": 4096}
                  ]
                }
              ]
            }
          ]
        }
      ]
    },
    {
      "serial": "KVC2083E112", "name": "KV-1020 CNA", "model": "10Gbps Converged Network Adapter, dual port",
      "manufacturer": "Corvane", "cardType": "0x14", "cardModel": 1020, "kind": 2,
      "cna": true, "mezzanine": false, "hwPath": "0000:0c:00",
      "nodeSymbolicName": "KV-1020 | 3.2.0.0 | host1",
      "driverName": "kvxdfcoe", "driverVersion": "3.2.0.0", "firmwareVersion": "3.2.0.0",
      "optionRomVersion": "3.2.0.0", "hardwareVersion": "Rev-B", "pciVendorId": "0x1A7E",
      "pciSubsystemId": "0x1020", "pciSubsystemVendorId": "0x1A7E", "chipRevision": "B2",
      "pcieGeneration": 2, "pcieLanes": 8, "pcieLanesInitial": 8, "maxSpeed": 10,
      "driverFirmwareVersion": "3.2.0.0", "biosVersion": "3.2.0.0", "efiVersion": "3.2.0.0",
      "openBootVersion": "3.2.0.0",
      "flashState": 0,
      "iocs": [
        {
          "number": 0, "pciPath": "0000:0c:00.0", "pciFunction": 0, "state": 6, "portMode": 2, "portMode2": 2,
          "functions": [
            {
              "type": "FCoE", "scsiPort": 4,
              "pwwn": "10:00:00:0c:7e:b4:62:20", "nwwn": "20:00:00:0c:7e:b4:62:20",
              "mac": "00:0c:7e:b4:62:22", "portName": "fcoe0", "portId": "0x0a1100", "state": 5, "speed": 10,
              "pvid": 1002,
              "cee": {"state": 1, "version": 1, "fcoePriorityMap": "0x08", "priorityGroups": "32 44 00 00 00 00 00 24"},
              "lldp": {"present": true, "chassisIdSubtype": 4, "chassisId": "00:1f:9a:40:11:00", "portIdSubtype": 5, "portId": "Te1/0/11", "systemName": "dcb-switch-1"},
              "rports": [
                {
                  "pwwn": "50:06:0e:80:10:3a:7b:20", "nwwn": "50:06:0e:80:10:3a:7b:01", "portId": "0x0a1300",
                  "state": 3, "speed": 10, "target": true, "symbolicName": "Halden ArrayOne 4100",
                  "luns": [
                    {"lun": 0, "vendor": "HALDEN", "product": "ArrayOne 4100", "revision": "5010", "blocks": 83886080, "blockSize": 512}
                  ]
                }
              ]
            },
            {
              "type": "Ethernet", "ethFunction": 0, "mac": "00:0c:7e:b4:62:21",
              "guid": "{6F1B4E2A-93C0-4D1E-8A5B-2C7D11E40A01}", "connectionName": "Local Area Connection 2",
              "portName": "eth0", "state": 1, "speed": 10, "pvid": 0
            }
          ]
        },
        {
          "number": 1, "pciPath": "0000:0c:00.1", "pciFunction": 1, "state": 6, "portMode": 2, "portMode2": 2,
          "functions": [
            {
              "type": "FCoE", "scsiPort": 5,
              "pwwn": "10:00:00:0c:7e:b4:62:24", "nwwn": "20:00:00:0c:7e:b4:62:24",
              "mac": "00:0c:7e:b4:62:26", "portName": "fcoe1", "portId": "0x0b1100", "state": 5, "speed": 10,
              "pvid": 1003,
              "cee": {"state": 1, "version": 1, "fcoePriorityMap": "0x08", "priorityGroups": "32 44 00 00 00 00 00 24"},
              "rports": []
            },
            {
              "type": "Ethernet", "ethFunction": 1, "mac": "00:0c:7e:b4:62:25",
              "guid": "{6F1B4E2A-93C0-4D1E-8A5B-2C7D11E40A02}", "connectionName": "Local Area Connection 3",
              "portName": "eth1", "state": 1, "speed": 10, "pvid": 0
            }
          ]
        }
      ]
    }
  ],
  "osDevices": [
    {"name": "PhysicalDrive1", "target": "\\Device\\Harddisk1\\DR1", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "PhysicalDrive2", "target": "\\Device\\Harddisk2\\DR2", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 1},
    {"name": "Tape0", "target": "\\Device\\Tape0", "portNumber": 2, "pathId": 0, "targetId": 1, "lun": 0},
    {"name": "PhysicalDrive3", "target": "\\Device\\Harddisk3\\DR3", "portNumber": 3, "pathId": 0, "targetId": 0, "lun": 0}
  ]
})JSON";
    // Returns a reference to the one function-local static, so the text is built on the first call
    // and later calls cost no copy. C++ makes concurrent first calls wait until it is built, and
    // building it on demand also lets code that runs during static initialisation call this
    // function. The reference stays good until static destruction at program exit, so a caller may
    // keep it but must not use it from a destructor that runs later than that. The string is const
    // and shared by all callers; one that wants a variant has to change its own copy. Nothing here
    // parses the text, so a JSON mistake compiles and shows up only when the text is loaded.
    return text;
}

} // namespace plat::emu
