// Device contexts: memory contexts for bitmaps, queued printer contexts
// (the spooler), their forms, job properties and document escapes.
#pragma once
#include "os2def.h"
#include "pm_types.h"

typedef LHANDLE HMF;

// The spooler's directory; each print queue is a folder in it. Unset: the
// folder "spool" in the profile directory.
#define SPL_DIRECTORY_VARIABLE "OS2_SPOOL_DIR"
// Set to 1: each finished print job is also written as a PDF file beside it.
#define SPL_PDF_VARIABLE "OS2_SPOOL_PDF"

#define OD_QUEUED 2L
#define OD_DIRECT 5L
#define OD_INFO 6L
#define OD_METAFILE 7L
#define OD_MEMORY 8L
#define OD_METAFILE_NOQUERY 9L

#define DEV_ERROR 0L
#define DEV_OK 1L
#define DEV_BAD_PARAMETERS 2L
#define DEV_PROT_MODE 4L
#define DEVESC_ERROR (-1L)
#define DEVESC_NOTIMPLEMENTED 0L
#define DEVESC_QUERYESCSUPPORT 0L
#define DEVESC_STARTDOC 8150L
#define DEVESC_ENDDOC 8151L
#define DEVESC_NEWFRAME 16300L
#define DEVESC_ABORTDOC 8153L

#define DPDM_ERROR (-1L)
#define DPDM_NONE 0L
#define DPDM_POSTJOBPROP 0L
#define DPDM_CHANGEPROP 1L
#define DPDM_QUERYJOBPROP 2L

#define CAPS_WIDTH 3L
#define CAPS_HEIGHT 4L
#define CAPS_HORIZONTAL_RESOLUTION 8L
#define CAPS_VERTICAL_RESOLUTION 9L

#define HCAPS_CURRENT 1L
#define HCAPS_SELECTABLE 2L

typedef PSZ* PDEVOPENDATA;

typedef struct _DRIVDATA {
  LONG cb;
  LONG lVersion;
  CHAR szDeviceName[32];
  CHAR abGeneralData[1];
} DRIVDATA, *PDRIVDATA;

// The fields a queued context reads; a program passes the first 5 or more.
typedef struct _DEVOPENSTRUC {
  PSZ pszLogAddress;
  PSZ pszDriverName;
  PDRIVDATA pdriv;
  PSZ pszDataType;
  PSZ pszComment;
  PSZ pszQueueProcName;
  PSZ pszQueueProcParams;
  PSZ pszSpoolerParams;
  PSZ pszNetworkParams;
} DEVOPENSTRUC, *PDEVOPENSTRUC;

// A form: sizes in mm, the printable area (clip limits) in pels.
typedef struct _HCINFO {
  CHAR szFormname[32];
  LONG cx;
  LONG cy;
  LONG xLeftClip;
  LONG yBottomClip;
  LONG xRightClip;
  LONG yTopClip;
  LONG xPels;
  LONG yPels;
  LONG flAttributes;
} HCINFO, *PHCINFO;

OS2API HDC DevOpenDC(HAB hab, LONG lType, PCSZ pszToken, LONG lCount, PDEVOPENDATA pdopData, HDC hdcComp);
OS2API HMF DevCloseDC(HDC hdc);
OS2API LONG DevEscape(HDC hdc, LONG lCode, LONG lInCount, PBYTE pbInData, PLONG plOutCount, PBYTE pbOutData);
OS2API LONG DevPostDeviceModes(HAB hab, PDRIVDATA pdrivDriverData, PCSZ pszDriverName, PCSZ pszDeviceName,
                               PCSZ pszName, ULONG flOptions);
// lCount 0 answers the number of forms; otherwise fills up to lCount of them
// from index lStartForm and answers how many it filled. DQHC_ERROR on failure.
#define DQHC_ERROR (-1L)
OS2API LONG DevQueryHardcopyCaps(HDC hdc, LONG lStartForm, LONG lForms, PHCINFO phciHcInfo);
OS2API BOOL DevQueryCaps(HDC hdc, LONG lStart, LONG lCount, PLONG alArray);
