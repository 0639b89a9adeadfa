// Statistics of one IOC (the adapter function behind a port).
#pragma once

#include <json/value.h>

// Appends the 11 IOC driver counters. 0, 1 when the cache has no handle for
// the port WWN, else the kvx_status of the statistics command.
int hba_getIocStatistics(const char *portWwn, Json::Value &out);
// 0, -4 when the cache has no handle for the port WWN, else the kvx_status.
int hba_resetStatisticsForIoc(const char *portWwn);
// As hba_getIocStatistics for the function owning the MAC; -4 when none.
int cna_getEthIocStatistics(const char *mac, Json::Value &out);
