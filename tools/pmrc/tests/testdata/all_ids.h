// Ids shared by the sample script and its program.
#pragma once
#define IDM_MAIN 4964
#define IDM_VIEW 5014
constexpr int IDD_QUERY_LEVELS = 5124;
enum {
  IDC_LEVEL = 5127,
  IDC_OK = 5128,
};
