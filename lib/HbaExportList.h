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

#define HBA_IOC_JSON_EXPORTS(X)                                                                                  \
    X(resetStatisticsForIoc)                                                                                     \
    X(getDynamicIocStatistics)

#define HBA_JSON_EXPORTS(X)                                                                                      \
    HBA_ADAPTER_JSON_EXPORTS(X)                                                                                  \
    HBA_IOC_JSON_EXPORTS(X)
