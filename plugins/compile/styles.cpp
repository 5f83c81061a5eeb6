// The compile plug-in's message style table: icon, buttons, inserts and
// whether a Help button may appear, per string id.
#include "compile/compile.h"

namespace compile {

namespace {

// The three icon styles; every row below ORs exactly one of them with one button style (MB_OK,
// MB_YESNO or MB_ENTER).
constexpr ULONG kWarning = MB_ICONEXCLAMATION, kError = MB_ICONHAND, kInformation = MB_ICONASTERISK;

// Ids appear once each and in ascending order. Several are shown from target.cpp: 2050 when the
// path-length query fails, 6709 (the only information-style row) when memory runs out, 8001 when
// no help instance can be made, 8002 on a help error, and 8011 for a missing parameter.
constexpr support::message_style kStyles[] = {
    {2050, kError | MB_OK, false, false},
    {2051, kWarning | MB_OK, true, true},
    {2052, kWarning | MB_OK, false, true},
    {2053, kWarning | MB_OK, false, true},
    {2054, kWarning | MB_OK, false, true},
    {2055, kWarning | MB_OK, false, true},
    {2056, kWarning | MB_OK, false, true},
    {2057, kWarning | MB_OK, false, true},
    {2058, kWarning | MB_OK, false, true},
    {2059, kWarning | MB_YESNO, true, true},
    {2060, kWarning | MB_OK, false, true},
    {2061, kWarning | MB_OK, true, true},
    {2062, kWarning | MB_OK, false, false},
    {2063, kWarning | MB_OK, true, true},
    {2064, kWarning | MB_OK, true, true},
    {2076, kError | MB_ENTER, true, true},
    {2077, kError | MB_ENTER, true, true},
    {2078, kError | MB_ENTER, true, true},
    {2079, kError | MB_ENTER, true, true},
    {6702, kWarning | MB_OK, false, true},
    {6706, kWarning | MB_YESNO, false, true},
    {6707, kWarning | MB_YESNO, false, true},
    {6709, kInformation | MB_OK, false, true},
    {6716, kWarning | MB_YESNO, false, true},
    {6717, kWarning | MB_YESNO, false, true},
    {6718, kWarning | MB_YESNO, false, true},
    {6719, kWarning | MB_YESNO, true, true},
    {8001, kWarning | MB_OK, false, false},
    {8002, kWarning | MB_OK, false, false},
    {8011, kError | MB_ENTER, false, true},
    {20003, kWarning | MB_OK, true, true},
    {20004, kWarning | MB_OK, true, true},
    {20005, kWarning | MB_OK, true, true},
    {20007, kWarning | MB_YESNO, true, true},
};

}  // namespace

// The span views the static array itself, so it stays valid for the life of the program and costs
// nothing to return on each message.
std::span<const support::message_style> compile_message_styles() { return kStyles; }

}  // namespace compile
