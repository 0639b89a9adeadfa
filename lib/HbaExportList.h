// The names of the library's exported JSON functions about the host,
// adapters, IOCs, ports and targets, one line each, by unit. Kept free of
// includes so that a test that only loads the library by name can walk them.
#pragma once

// X(name): every export that takes a request, by unit.
#define HBA_ADAPTER_JSON_EXPORTS(X)                                                                              \
    X(getHost)                                                                                                   \
    X(getHbaByWwn)                                                                                               \
    X(getHbaByMac)                                                                                               \
    X(setAdapterAlias)                                                                                           \
    X(setAdapterState)                                                                                           \
    X(resetTrunkingStatistics)                                                                                   \
    X(setFcTrunkingState)                                                                                        \
    X(getDynamicTrunkingStatistics)

// X is the name of a macro with one parameter, and the list pastes its expansions side by side
// with nothing between them. X must therefore bring its own separator: HBA_DECLARE_JSON_EXPORT
// ends in a semicolon and HBA_EXPORT_ENTRY in a comma. The backslash on each line but the last
// joins the rows into one logical line. A row added at the end needs one put on the row before it,
// and a // comment between rows would swallow the rows that follow.
#define HBA_IOC_JSON_EXPORTS(X)                                                                                  \
    X(resetStatisticsForIoc)                                                                                     \
    X(getDynamicIocStatistics)

#define HBA_PORT_JSON_EXPORTS(X)                                                                                 \
    X(getPortByWwn)                                                                                              \
    X(getFcByFcWwn)                                                                                              \
    X(getAdvPortDataByPort)                                                                                      \
    X(setPortByWwn)                                                                                              \
    X(setFcByFcWwn)                                                                                              \
    X(setFcoeByFcoeMac)                                                                                          \
    X(setPortAlias)                                                                                              \
    X(getPortAuthentication)                                                                                     \
    X(setPortAuthentication)                                                                                     \
    X(resetPortAuthentication)                                                                                   \
    X(getPortStatistics)                                                                                         \
    X(getDynamicPortStatistics)                                                                                  \
    X(resetStatisticsForPort)                                                                                    \
    X(getDynamicFirmwareStatistics)                                                                              \
    X(resetFirmwareStatistics)                                                                                   \
    X(getDynamicQosStatistics)                                                                                   \
    X(resetStatisticsForQos)                                                                                     \
    X(getDynamicPortAuthStatistics)                                                                              \
    X(resetStatisticsForPortAuth)                                                                                \
    X(getDynamicFabricStatistics)                                                                                \
    X(resetStatisticsForFabric)                                                                                  \
    X(getDynamicLogicalPortStatistics)                                                                           \
    X(resetStatisticsForLPort)                                                                                   \
    X(getDynamicVPortStatistics)                                                                                 \
    X(resetStatisticsForVPort)                                                                                   \
    X(getDynamicvHBAStatistics)                                                                                  \
    X(resetvHBAStatistics)                                                                                       \
    X(getVPort)                                                                                                  \
    X(getAllVPorts)                                                                                              \
    X(createVport)                                                                                               \
    X(deleteVport)                                                                                               \
    X(getPersistentBindingStatus)                                                                                \
    X(setPersistentBindingStatus)                                                                                \
    X(getLunMaskData)                                                                                            \
    X(setLunMaskData)                                                                                            \
    X(getBootOverSanByPort)                                                                                      \
    X(clearLogsForPort)

// Row order here is table order in jsonExports. The lists expand as 8 adapter, 2 IOC, 37 port, 10
// target and 2 event names, so this group takes indexes 47 to 56 of 59. A row inserted in an
// earlier group moves all of these, so refer to an export by its name and not by its index. The
// count follows by itself, because jsonExports computes it from the size of the array.
#define HBA_TARGET_JSON_EXPORTS(X)                                                                               \
    X(getAllRemotePorts)                                                                                         \
    X(getCompleteRemotePort)                                                                                     \
    X(getAllLunsByRemotePort)                                                                                    \
    X(getPersistentBinding)                                                                                      \
    X(getDynamicRPortStatistics)                                                                                 \
    X(resetStatisticsForRPort)                                                                                   \
    X(getDynamicFcpimStatistics)                                                                                 \
    X(resetStatisticsForFcpim)                                                                                   \
    X(getDynamicFcpimModStatistics)                                                                              \
    X(resetStatisticsForFcpimMod)

// Some names are the beginning of others: getEvents of getEventsByTimestamp here, and
// getPersistentBinding in the target list of getPersistentBindingStatus in the port list. Code
// that looks an export up by name must compare the whole text, since a prefix match could stop at
// the wrong row.
#define HBA_EVENT_JSON_EXPORTS(X)                                                                                \
    X(getEvents)                                                                                                 \
    X(getEventsByTimestamp)

// Hands the same X on to each unit's list, so one expansion covers them all. X has to be defined
// where this macro is expanded, not where it is written, which is why users define their helper
// just before and undefine it just after. A new unit's list is neither declared nor put in the
// table until it is named here. Only functions that take a request and return a Json::Value fit,
// because the table stores each address in a pointer of that type; get_agt_version, getServerTime
// and getDriverUpdateStatus are declared apart for that reason.
#define HBA_JSON_EXPORTS(X)                                                                                      \
    HBA_ADAPTER_JSON_EXPORTS(X)                                                                                  \
    HBA_IOC_JSON_EXPORTS(X)                                                                                      \
    HBA_PORT_JSON_EXPORTS(X)                                                                                     \
    HBA_TARGET_JSON_EXPORTS(X)                                                                                   \
    HBA_EVENT_JSON_EXPORTS(X)
