// The browse plug-in's message style table.
#include "browse/browse.h"

namespace browseopt {

namespace {

// Icons combined with the button styles below.
constexpr ULONG kWarning = MB_ICONEXCLAMATION, kCritical = MB_ICONHAND, kInformation = MB_ICONASTERISK;

// Each entry has a message id, its icon and buttons, and two flags. 6716 and 6717 are Yes/No
// because validate_record goes on with the defaults only on Yes.
constexpr support::message_style kStyles[] = {
    {2050, kCritical | MB_OK, false, false},   {2051, kWarning | MB_OK, true, true},
    {2058, kWarning | MB_OK, false, true},     {2059, kWarning | MB_YESNO, true, true},
    {2061, kWarning | MB_OK, true, true},      {2063, kWarning | MB_OK, true, true},
    {2064, kWarning | MB_OK, true, true},      {2065, kWarning | MB_OK, true, true},
    {2076, kCritical | MB_ENTER, true, true},  {2077, kCritical | MB_ENTER, true, true},
    {2078, kCritical | MB_ENTER, true, true},  {2079, kCritical | MB_ENTER, true, true},
    {6702, kWarning | MB_OK, false, true},     {6706, kWarning | MB_YESNO, false, true},
    {6707, kWarning | MB_YESNO, false, true},  {6709, kInformation | MB_OK, false, true},
    {6716, kWarning | MB_YESNO, false, true},  {6717, kWarning | MB_YESNO, false, true},
    {6718, kWarning | MB_YESNO, false, true},  {6719, kWarning | MB_YESNO, true, true},
    {8001, kWarning | MB_OK, false, false},    {8002, kWarning | MB_OK, false, false},
    {8004, kWarning | MB_OK, false, false},    {8011, kCritical | MB_ENTER, false, true},
    {20003, kWarning | MB_OK, true, true},     {20004, kWarning | MB_OK, true, true},
    {20005, kWarning | MB_OK, true, true},     {20007, kWarning | MB_YESNO, true, true},
};

}  // namespace

// The span covers the whole table.
std::span<const support::message_style> browse_message_styles() { return kStyles; }

}  // namespace browseopt
