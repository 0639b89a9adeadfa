// The names of the library's exported JSON functions for the converged
// adapters' Ethernet and FCoE side, one line each, by the shape of their
// request. Kept free of includes so that a test that only loads the library
// by name can walk them.
#pragma once

// X(name): exports whose request is a JSON object.
#define CNA_OBJECT_JSON_EXPORTS(X)                                                                               \
    X(getDynamicEthernetPortStatistics)                                                                          \
    X(getDynamicIOCEthernetStatistics)                                                                           \
    X(getDynamicvNICStatistics)                                                                                  \
    X(getDynamicvNICStatisticsForGraph)                                                                          \
    X(resetIOCEthernetStatistics)                                                                                \
    X(resetEthernetPortStatistics)                                                                               \
    X(resetvNICStatistics)                                                                                       \
    X(setVlansForPort)                                                                                           \
    X(getDynamicVlanStatisticsForPort)                                                                           \
    X(getDynamicVlanStatisticsForTeam)                                                                           \
    X(setEthPort)                                                                                                \
    X(getEthPortByEthMac)                                                                                        \
    X(getAllEthPortByEthMac)                                                                                     \
    X(addTeam)                                                                                                   \
    X(modifyTeam)                                                                                                \
    X(getDynamicLldpStatistics)                                                                                  \
    X(resetLldpStatistics)                                                                                       \
    X(getCee)                                                                                                    \
    X(getLldp)                                                                                                   \
    X(getDynamicFcoeStatistics)                                                                                  \
    X(resetFcoeStatistics)                                                                                       \
    X(setFcoeByPort)                                                                                             \
    X(getFcoeByPort)

// Exports whose request is an array (of team names, or holding one).
#define CNA_ARRAY_JSON_EXPORTS(X)                                                                                \
    X(removeTeams)                                                                                               \
    X(getDynamicTeamStatistics)

// Exports that do not read their request.
#define CNA_UNREAD_JSON_EXPORTS(X)                                                                               \
    X(getAllTeamsOnHost)                                                                                         \
    X(OnRestoreVlanTeam)

// Applies X to each name of the three lists: 23 object, 2 array and 2 unread exports, 27 in all. A
// name belongs in exactly one list; in two it would be expanded twice here, and a name added to
// one list is picked up here without a further edit. The expansions follow one another with no
// separator, so X must bring its own comma or semicolon, for example by turning a name into a full
// declaration or into a quoted string with a trailing comma. Code that depends on the request's
// shape should walk the separate lists.
#define CNA_JSON_EXPORTS(X)                                                                                      \
    CNA_OBJECT_JSON_EXPORTS(X)                                                                                   \
    CNA_ARRAY_JSON_EXPORTS(X)                                                                                    \
    CNA_UNREAD_JSON_EXPORTS(X)
